// The calls tab as a user meets it, headless through the kit's messages: the dial pad's
// keys, clear and call, the directory matches as digits are typed, the call list's
// lines with their missed marks, the delete command, the tab mark after a missed call,
// and the call-detail window with its call-back and chat.
#include <climits>
#include <ctime>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/ui/shell/mainwindow/TabPagesFixture.h"
#include "ui/windows/call/CallRecordForm.h"

namespace tabs {
namespace {

class CallsPageTest : public TabPagesTest {};

TEST_F(CallsPageTest, DialPad_KeysTypeClearDeletesLongPressesAndCallDials) {
  OpenWindow();
  Click(E(u"RdbCall"));
  ASSERT_TRUE(DuiIsVisible(C(u"UifDialPanel"))) << "the voice gateway opens the pad with the tab";
  EXPECT_EQ(DuiGetCheckState(C(u"CkbCall")), 1);
  EXPECT_EQ(U(DuiGetCaption(C(u"CkbCall"))), "收起拨号");
  for (const char16_t* key : {u"BtnDialNum8", u"BtnDialNum0", u"BtnDialNum0", u"BtnDialNum2", u"BtnDialNum#"})
    Click(C(key));
  EXPECT_EQ(DialText(), "8002#");
  Click(C(u"BtnDialNumClear"));
  EXPECT_EQ(DialText(), "8002") << "a short press of the clear key deletes one character";
  // Holding "0" a second types "+"; the release then types nothing more.
  Post(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(C(u"BtnDialNum0")));
  Post(WM_TIMER, CallsPage::kZeroTimer);
  Post(DUISM_LBUTTONUP, reinterpret_cast<WPARAM>(C(u"BtnDialNum0")));
  EXPECT_EQ(DialText(), "8002+");
  // Holding "*" types the pause ","; holding the clear key empties the field.
  Post(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(C(u"BtnDialNum*")));
  Post(WM_TIMER, CallsPage::kStarTimer);
  Post(DUISM_LBUTTONUP, reinterpret_cast<WPARAM>(C(u"BtnDialNum*")));
  EXPECT_EQ(DialText(), "8002+,");
  Post(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(C(u"BtnDialNumClear")));
  Post(WM_TIMER, CallsPage::kClearTimer);
  EXPECT_EQ(DialText(), "");
  // Typed text passes the number filter; the call key dials the number and clears it.
  DuiSimulateTyping(C(u"EdtDialNum"), u"8003");
  Pump();
  EXPECT_EQ(DialText(), "8003");
  Click(C(u"BtnCall"));
  EXPECT_EQ(calls->dialled, std::vector<std::string>{"8003"});
  EXPECT_EQ(DialText(), "");
  EXPECT_FALSE(DuiIsVisible(C(u"UifDialPanel"))) << "a call closes the pad";
  // The toggle opens it again; the close button closes it and empties the number.
  Click(C(u"CkbCall"));
  EXPECT_TRUE(DuiIsVisible(C(u"UifDialPanel")));
  Click(C(u"BtnDialNum5"));
  Click(C(u"BtnDialHide"));
  EXPECT_FALSE(DuiIsVisible(C(u"UifDialPanel")));
  EXPECT_EQ(DialText(), "");
  EXPECT_EQ(U(DuiGetCaption(C(u"CkbCall"))), "展开拨号");
}

TEST_F(CallsPageTest, KeypadSearch_ShowsTheSameMembersAsTheSearchModule_AndTheNoMatchNotice) {
  OpenWindow();
  Click(E(u"RdbCall"));
  struct Case {
    const char16_t* typed;
    bool matches;
  } cases[] = {{u"800", true}, {u"8002", true}, {u"03", true}, {u"99999", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.typed));
    DuiSetText(C(u"EdtDialNum"), u"");
    DuiSimulateTyping(C(u"EdtDialNum"), c.typed);
    Pump();
    Post(WM_TIMER, CallsPage::kDialSearchTimer);
    std::vector<SearchHit> hits;
    CSearch::Instance()->SearchMembers(c.typed, hits, 10, kMemberByKeypad | kMemberByNumberPart,
                                       kSourceOrganization);
    std::vector<std::string> expected;
    for (const SearchHit& hit : hits) expected.push_back(U(hit.Member()->Id()));
    EXPECT_EQ(Keys(C(u"LisDialResult")), expected);
    EXPECT_EQ(!expected.empty(), c.matches);
    EXPECT_TRUE(DuiIsVisible(C(u"UifDialResult")));
    EXPECT_FALSE(DuiIsVisible(C(u"UifCallContent")));
    EXPECT_EQ(DuiIsVisible(C(u"UifNoMatch")), !c.matches);
  }
  // A click on a match whose text is a number puts it into the field.
  DuiSetText(C(u"EdtDialNum"), u"");
  DuiSimulateTyping(C(u"EdtDialNum"), u"8002");
  Pump();
  Post(WM_TIMER, CallsPage::kDialSearchTimer);
  ISkinObjResBase* bob = DuiFindItem(C(u"LisDialResult"), kBob);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(Text(DuiFindChild(bob, u"StaName", false)), "Bob");
  Notify(C(u"LisDialResult"), bob, DUILIST_CLICK);
  EXPECT_EQ(DialText(), "8002");
  Notify(C(u"LisDialResult"), bob, DUILIST_DBLCLICK);
  EXPECT_EQ(chats, std::vector<std::string>{"bob@x"});
  // An emptied field shows the call list again.
  Click(C(u"BtnDialHide"));
  EXPECT_FALSE(DuiIsVisible(C(u"UifDialResult")));
  EXPECT_TRUE(DuiIsVisible(C(u"UifCallContent")));
}

TEST_F(CallsPageTest, CallList_OneLinePerPartyNewestFirst_MissedMarked_ConferencesLeftOut) {
  const int64_t now = std::time(nullptr);
  AddCall(u"b1", u"8002", kBob, now - 500, 2, 65);
  AddCall(u"b2", u"8002", kBob, now - 300, 0, 10);
  AddCall(u"b3", u"8002", kBob, now - 100, 1, 0);  // the newest: missed
  AddCall(u"n1", u"13912345678", u"", now - 200, 3, 0);
  AddCall(u"m1", u"met0001", u"", now - 50, 0, 30);
  AddCall(u"c1", u"8003", kCarol, now - 400, 0, 20);
  OpenWindow();
  Click(E(u"RdbCall"));
  ISkinObjResBase* list = C(u"LisCall");
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"bob@x", "13912345678", "carol@x"}));
  ISkinObjResBase* bob = DuiFindItem(list, kBob);
  EXPECT_EQ(Text(DuiFindChild(bob, u"StaName", false)), "Bob（3）");
  EXPECT_EQ(Text(DuiFindChild(bob, u"StaDescribe", false)), "8002");
  EXPECT_EQ(W(DuiFindChild(bob, u"StaName", false))->property("duiStyle").toString(), "lis_item_name_16px_red");
  EXPECT_EQ(W(DuiFindChild(bob, u"LgoCallState", false))->property("duiImageName").toString(),
            "lgo_main_callrecord_inmissed");
  EXPECT_EQ(DuiGetItemTag(bob), 0);
  ISkinObjResBase* number = DuiFindItem(list, u"13912345678");
  EXPECT_EQ(Text(DuiFindChild(number, u"StaName", false)), "13912345678");
  EXPECT_EQ(DuiGetItemTag(number), 1);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(number, u"LgoState", true)));
  EXPECT_EQ(W(DuiFindChild(number, u"LgoCallState", false))->property("duiImageName").toString(),
            "lgo_main_callrecord_outnormal");
  ISkinObjResBase* carol = DuiFindItem(list, kCarol);
  EXPECT_EQ(Text(DuiFindChild(carol, u"StaName", false)), "Carol");
  EXPECT_NE(W(DuiFindChild(carol, u"StaName", false))->property("duiStyle").toString(), "lis_item_name_16px_red");

  // A new call: the call module's event rebuilds the list at once.
  AddCall(u"c2", u"8003", kCarol, now, 2, 5);
  UIAgentImpl::Instance()->OnEvent(0);
  Pump();
  EXPECT_EQ(Keys(list).front(), "carol@x");
  EXPECT_EQ(Text(DuiFindChild(DuiFindItem(list, kCarol), u"StaName", false)), "Carol（2）");

  // Hovering a line shows its call-back button, which dials the line's number.
  Notify(list, DuiFindItem(list, kBob), DUILIST_HOVER);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(DuiFindItem(list, kBob), u"BtnReCall", true)));
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(DuiFindItem(list, kBob), u"StaTime", true)));
  Notify(list, DuiFindItem(list, kBob), DUILIST_CHILDCLICK, u"BtnReCall");
  EXPECT_EQ(calls->dialled, std::vector<std::string>{"8002"});
}

// A long history: bob has more calls than the list reads, a bare number's calls lie among
// his, and carol's are the newest. A line refreshed on its own counts the calls the whole
// list counted for it: those among the newest the list reads.
TEST_F(CallsPageTest, LongHistory_ALineRefreshedCountsWhatTheReloadCounted) {
  constexpr int kBobCalls = CallsPage::kListRecords + 200;
  {
    CppSQLite3DB db;
    db.open(CString(reinterpret_cast<const char16_t*>((home.path() + "/Call.db").utf16())).GetString());
    db.execDML(u"BEGIN");
    CppSQLite3Statement st = db.compileStatement(u"INSERT INTO CallRecord VALUES(?, ?, ?, ?, 0, 10)");
    auto add = [&](const CString& id, const char16_t* number, const char16_t* contact, int64_t start) {
      st.bind(1, id.GetString());
      st.bind(2, number);
      st.bind(3, contact);
      st.bind(4, static_cast<long long>(start));
      st.execDML();
      st.reset();
    };
    for (int i = 0; i < kBobCalls; ++i) add(CString::Formatted(u"b%d", i), u"8002", kBob, 1000000 + 2 * i);
    for (int i = 0; i < 400; ++i) add(CString::Formatted(u"n%d", i), u"13912345678", u"", 1000001 + 50 * i);
    for (int i = 0; i < 300; ++i) add(CString::Formatted(u"c%d", i), u"8003", kCarol, 2000000 + i);
    st.finalize();
    db.execDML(u"COMMIT");
  }
  OpenWindow();
  Click(E(u"RdbCall"));
  ISkinObjResBase* list = C(u"LisCall");
  struct Line {
    const char16_t* key;
    const char* name;
  } lines[] = {{kBob, "Bob"}, {u"13912345678", "13912345678"}};
  std::vector<std::string> reloaded;
  for (const Line& line : lines) {
    ISkinObjResBase* item = DuiFindItem(list, line.key);
    ASSERT_NE(item, nullptr) << line.name;
    reloaded.push_back(Text(DuiFindChild(item, u"StaName", false)));
  }
  // Each party has calls beyond the newest the list reads: the count is of those within.
  const std::string bobAll = "Bob（" + std::to_string(kBobCalls) + "）";
  EXPECT_NE(reloaded[0], bobAll);
  EXPECT_NE(reloaded[1], "13912345678（400）");
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].name);
    main->Calls()->RefreshCallItem(lines[i].key);
    EXPECT_EQ(Text(DuiFindChild(DuiFindItem(list, lines[i].key), u"StaName", false)), reloaded[i]);
  }
  // A party's own read takes no more than the list reads.
  std::vector<CallStateInfo> bob;
  store->GetByContact(kBob, bob);
  EXPECT_LT(static_cast<int>(bob.size()), CallsPage::kListRecords);
  EXPECT_EQ(reloaded[0], "Bob（" + std::to_string(bob.size()) + "）");
}

TEST_F(CallsPageTest, DeleteCommand_RemovesOnlyTheLinesOwnRecords) {
  const int64_t now = std::time(nullptr);
  AddCall(u"b1", u"8002", kBob, now - 300, 0, 10);
  AddCall(u"b2", u"8002", kBob, now - 200, 2, 10);
  AddCall(u"n1", u"8002", u"", now - 100, 1, 0);  // the same number, no contact: another line
  AddCall(u"c1", u"8003", kCarol, now - 50, 0, 20);
  OpenWindow();
  ISkinObjResBase* list = C(u"LisCall");
  ASSERT_EQ(Keys(list), (std::vector<std::string>{"carol@x", "8002", "bob@x"}));
  DuiSelectItem(DuiFindItem(list, kBob), false);
  Post(DUISM_MENUCOMMAND, 16);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"carol@x", "8002"}));
  std::vector<CallStateInfo> rest;
  store->GetPage(rest, 0, INT_MAX);
  std::vector<std::string> ids;
  for (const CallStateInfo& r : rest) ids.push_back(U(r.Id));
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "n1"}));
  // The bare number's line goes with its own row only.
  DuiSelectItem(DuiFindItem(list, u"8002"), false);
  Post(DUISM_MENUCOMMAND, 16);
  EXPECT_EQ(Keys(list), std::vector<std::string>{"carol@x"});
}

TEST_F(CallsPageTest, MissedCall_MarksTheCallsTab_UntilItIsOpened) {
  OpenWindow();
  EXPECT_FALSE(DuiIsVisible(E(u"LgoCall")));
  SipCallEvent answered;
  answered.DlgId = 1;
  answered.State = 3;
  answered.Phone = u"8002";
  answered.RecordState = 1;  // an answered call leaves the tab alone
  UIAgentImpl::Instance()->RouteCallState(&answered);
  EXPECT_FALSE(DuiIsVisible(E(u"LgoCall")));
  SipCallEvent missed = answered;
  missed.DlgId = 2;
  missed.RecordState = 0;
  UIAgentImpl::Instance()->RouteCallState(&missed);
  EXPECT_TRUE(DuiIsVisible(E(u"LgoCall")));
  Click(E(u"RdbCall"));
  EXPECT_FALSE(DuiIsVisible(E(u"LgoCall")));
  // While the tab is open a missed call does not mark it.
  UIAgentImpl::Instance()->RouteCallState(&missed);
  EXPECT_FALSE(DuiIsVisible(E(u"LgoCall")));
}

// A conference call that rings while another tab shows marks the conferences tab, as a
// missed call marks the calls tab; opening the tab takes the mark away.
TEST_F(CallsPageTest, ConferenceCallRinging_MarksTheConferencesTab_UntilItIsOpened) {
  OpenWindow();
  EXPECT_FALSE(DuiIsVisible(E(u"LgoConf")));
  SipCallEvent ring;
  ring.DlgId = 4;
  ring.State = 7;
  ring.Phone = u"met8001";
  UCAgentListener::Instance()->ShowConferenceCallNotice(u"c1", ring);
  EXPECT_TRUE(DuiIsVisible(E(u"LgoConf")));
  Click(E(u"RdbConf"));
  EXPECT_FALSE(DuiIsVisible(E(u"LgoConf")));
  // While the tab is open a ringing conference call does not mark it.
  ring.DlgId = 5;
  UCAgentListener::Instance()->ShowConferenceCallNotice(u"c1", ring);
  EXPECT_FALSE(DuiIsVisible(E(u"LgoConf")));
  Click(E(u"RdbConversation"));
  UCAgentListener::Instance()->ShowConferenceCallNotice(u"c1", ring);
  EXPECT_TRUE(DuiIsVisible(E(u"LgoConf")));
}

// Opening the pad readies the key tone on a thread of its own: the first key press finds
// it ready instead of reading the file and loading the sound library itself.
TEST_F(CallsPageTest, OpeningThePad_ReadiesTheKeyTone_BeforeAnyKeyIsPressed) {
  OpenWindow();
  CallsPage* page = main->Calls();
  ASSERT_NE(page, nullptr);
  Click(E(u"RdbCall"));
  ASSERT_TRUE(DuiIsVisible(C(u"UifDialPanel")));
  EXPECT_TRUE(WaitUntil([&] { return page->KeyToneReady(); }, 10000))
      << "the key tone was not made ready when the pad opened";
  EXPECT_EQ(DialText(), "");
}

// A call that could not be placed leaves a line saying why in the chat with the callee,
// as a line of the system's; a bare number without a contact has no chat to take it.
TEST_F(CallsPageTest, CallThatCouldNotBePlaced_SaysWhyInTheChat) {
  OpenWindow();
  SipCallEvent ended;
  ended.DlgId = -100;
  ended.State = 3;
  ended.Phone = u"8002";
  ended.RecordState = 3;
  ended.Extra = u"呼叫失败：网络电话注册失败，无法呼出";
  UIAgentImpl::Instance()->RouteCallState(&ended);
  std::vector<ImMsg> lines;
  main->TakeUnreadMessages(kBob, lines, false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].From.IsEmpty());
  EXPECT_EQ(lines[0].GetTextOnly(), ended.Extra);
  ended.DlgId = -101;
  ended.Phone = u"13912345678";
  UIAgentImpl::Instance()->RouteCallState(&ended);
  std::vector<ImMsg> none;
  main->TakeUnreadMessages(u"13912345678", none, false);
  EXPECT_TRUE(none.empty());
}

TEST_F(CallsPageTest, WithoutTheVoiceGateway_OnlyExtensionsAreListed_AndThePadIsHidden) {
  GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 0;
  const int64_t now = std::time(nullptr);
  AddCall(u"b1", u"8002", kBob, now - 300, 0, 10);
  AddCall(u"n1", u"13912345678", u"", now - 100, 1, 0);
  OpenWindow();
  EXPECT_EQ(Keys(C(u"LisCall")), std::vector<std::string>{"bob@x"});
  Click(E(u"RdbCall"));
  EXPECT_FALSE(DuiIsVisible(C(u"UifDialPanel")));
  EXPECT_FALSE(DuiIsVisible(C(u"BtnDial")));
  EXPECT_FALSE(DuiIsVisible(C(u"CkbCall")));
}

TEST_F(CallsPageTest, CallRecordWindow_ListsThePartysCalls_CallsBackAndOpensTheChat) {
  const int64_t now = std::time(nullptr);
  AddCall(u"b1", u"8002", kBob, now - 7200, 2, 3600);
  AddCall(u"b2", u"8002", kBob, now - 3600, 0, 3599);
  AddCall(u"b3", u"8002", kBob, now - 60, 1, 0);
  AddCall(u"c1", u"8003", kCarol, now - 30, 0, 20);
  OpenWindow();
  ISkinObjResBase* list = C(u"LisCall");
  Notify(list, DuiFindItem(list, kBob), DUILIST_DBLCLICK);
  CCallRecordForm* form = CCallRecordForm::FindCallRecordForm(kBob);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetWindowText(), CString(u"通话详情"));
  EXPECT_EQ(Text(form->Element(u"StaName")), "Bob（8002）");
  ISkinObjResBase* rows = form->Element(u"LisRecord");
  EXPECT_EQ(Keys(rows), (std::vector<std::string>{"b3", "b2", "b1"}));
  EXPECT_EQ(Text(DuiFindChild(DuiFindItem(rows, u"b2"), u"StaDescribe", true)), "时长 : 59分59秒");
  EXPECT_EQ(Text(DuiFindChild(DuiFindItem(rows, u"b1"), u"StaDescribe", true)), "时长 : 01时00分00秒");
  EXPECT_EQ(Text(DuiFindChild(DuiFindItem(rows, u"b3"), u"StaNumber", true)), "8002");
  EXPECT_NE(Text(DuiFindChild(DuiFindItem(rows, u"b3"), u"StaTime", true)).find("星期"), std::string::npos);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnConversation")));
  // Opening it again brings the same window.
  EXPECT_EQ(CCallRecordForm::ShowCallRecordForm(kBob), form);
  // Hover, then the row's call button dials its number. The pointer is on the hovered
  // row: the window takes the hover away once the pointer has left the row.
  struct PointerBack {
    ~PointerBack() { DuiSetCursorPosForTests(nullptr); }
  } pointerBack;
  auto notify = [&](ISkinObjResBase* item, int code, const CString& child) {
    if (code == DUILIST_HOVER) {
      const RECT r = DuiGetScreenRect(item);
      const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      DuiSetCursorPosForTests(&middle);
    }
    auto* n = new DUINotify;
    n->eDuiMsgId = code;
    n->pList = rows;
    n->pItem = item;
    n->childName = child;
    form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
    Pump();
  };
  notify(DuiFindItem(rows, u"b2"), DUILIST_HOVER, CString());
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(DuiFindItem(rows, u"b2"), u"BtnCall", true)));
  EXPECT_EQ(form->HoverRow(), DuiFindItem(rows, u"b2"));
  notify(DuiFindItem(rows, u"b3"), DUILIST_HOVER, CString());
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(DuiFindItem(rows, u"b2"), u"BtnCall", true)));
  notify(DuiFindItem(rows, u"b3"), DUILIST_CHILDCLICK, u"BtnCall");
  EXPECT_EQ(calls->dialled, std::vector<std::string>{"8002"});
  // The chat button opens bob's chat and closes the window.
  DuiSimulateClick(form->Element(u"BtnConversation"));
  Pump();
  EXPECT_EQ(chats, std::vector<std::string>{"bob@x"});
  EXPECT_EQ(CCallRecordForm::FindCallRecordForm(kBob), nullptr);
}

TEST_F(CallsPageTest, CallRecordWindow_ForABareNumber_HasNoChatButton_AndClosesAtLogout) {
  const int64_t now = std::time(nullptr);
  AddCall(u"n1", u"13912345678", u"", now - 100, 3, 0);
  OpenWindow();
  CCallRecordForm* form = CCallRecordForm::ShowCallRecordForm(u"13912345678");
  ASSERT_NE(form, nullptr);
  Pump();
  EXPECT_EQ(Text(form->Element(u"StaName")), "13912345678");
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnConversation")));
  EXPECT_EQ(DuiGetCount(form->Element(u"LisRecord")), 1);
  session->OnLogout.Fire(0);
  Pump();
  EXPECT_EQ(CCallRecordForm::FindCallRecordForm(u"13912345678"), nullptr);
}

}  // namespace
}  // namespace tabs
