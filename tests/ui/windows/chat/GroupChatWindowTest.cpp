// The chat-room window in its container, over the real chat-room controller, protocol
// layer and store and the real presence controller: the member list and its pages,
// the rights, sending to the room, room pushes and presence changes reaching the
// window, the member panel and the invitation of new members.
#include <tinyxml.h>

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <limits>

#include "ChatWindowFixture.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CProto_Group.h"
#include "org/group/CStorage_Group.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "org/subscribe/CProto_Subscribe.h"
#include "platform/skin/internal/SkinInternals.h"
#include "session/proto/StanzaHeader.h"
#include "tests/org/search/SearchFakes.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/windows/chat/GroupChatForm.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace {

constexpr char16_t kRoom[] = u"team@riduzezezozo.example.test";
const std::string kRoomNs = "http://zalvo.invalid/ruv/chatRoom";

CString Member(int i) { return CString::Formatted(u"m%02d@example.test", i); }

class GroupChatWindowTest : public ChatWindowTest {
 protected:
  void RegisterMoreModules() override {
    RegisterModule<ICtrl_Group, CCtrl_Group>();
    RegisterModule<IProto_Group, CProto_Group>();
    RegisterModule<IStorage_Group, CStorage_Group>();
    RegisterModule<ICtrl_Subscribe, CCtrl_Subscribe>();
    RegisterModule<IProto_Subscribe, CProto_Subscribe>();
  }

  void SetUp() override {
    ChatWindowTest::SetUp();
    const CString folder = Utf8ToCString(home.filePath("user/").toStdString());
    CStorage_Group::Instance()->SetUserFolder([folder] { return folder; });
    ASSERT_EQ(CStorage_Group::Instance()->Open(), 1);
    session->OnDataPrepared.Fire(0, 1);  // presence changes are reported from now on
    GroupAgent::Instance();
    OrgAgent::Instance();
    SubscribeAgent::Instance();
    CGroupChatForm::ConnectSignals();
    // Standing in for the main window: a local message goes to the open chat.
    GroupAgent::Windows().showMessage = [](const ImMsg& msg) {
      if (CChatModule_IM* chat = FindChatModule(msg.SessionId)) chat->ShowIM(msg);
    };
  }

  void TearDown() override {
    CGroupChatForm::DisconnectSignals();
    GroupAgent::Windows() = GroupWindowHooks();
    GroupAgent::DestroyInstance();
    OrgAgent::DestroyInstance();
    SubscribeAgent::DestroyInstance();
    ChatWindowTest::TearDown();
  }

  // A stored room of the user, `admin` and `others` members named m00, m01, ...
  void StoreRoom(int others, const CString& admin, int canInvite = 1, bool withSelf = true) {
    GroupInfo room;
    room.Id = kRoom;
    room.Subject = u"Release team";
    room.Desc = u"ship it on friday";
    room.AdminId = admin;
    room.CanInvite = canInvite;
    room.CanExit = 1;
    room.ModifyDate = 100;
    if (withSelf) room.Members.push_back(kSelf);
    for (int i = 0; i < others; ++i) room.Members.push_back(Member(i));
    CStorage_Group::Instance()->SaveRoom(room);
  }

  CGroupChatForm* OpenRoom() {
    CGroupChatForm* form = CGroupChatForm::ShowGroupChatForm(kRoom);
    EXPECT_TRUE(PumpUntil([&] { return form->Module()->IsReadyState() == 1; }));
    return form;
  }

  static std::vector<CString> Rows(CGroupChatForm* form) {
    std::vector<CString> out;
    ISkinObjResBase* list = form->Element(u"LisUser");
    for (int i = 0; i < DuiGetCount(list); ++i) out.push_back(DuiGetItemName(DuiGetItem(list, i)));
    return out;
  }

  void RoomPush(const std::string& event) {
    const std::string xml =
        "<message type='normal' from='riduzezezozo.example.test' "
        "to='alice@example.test/uc'><wyEvent xmlns='" +
        kRoomNs + "'>" + event + "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }

  void Presence(const CString& jid, uint8_t show) {
    const CString resource = u"uc", status;
    client->OnPresence.Fire(&jid, &resource, show, &status);
  }
};

TEST_F(GroupChatWindowTest,
       ShowGroupChatForm_ShowsTheRoomAndListsTheAdministratorFirstWithItsMark) {
  StoreRoom(5, Member(3));
  CGroupChatForm* form = OpenRoom();
  EXPECT_EQ(CGroupChatForm::FindGroupChatForm(kRoom), form);
  EXPECT_EQ(CGroupChatForm::GetRoomJid(form), kRoom);
  EXPECT_EQ(CGroupChatForm::ShowGroupChatForm(kRoom), form);  // only selects its tab
  EXPECT_EQ(CChatFoundation::Containers().front()->TabCount(), 1);
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Release team");
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaDescribe"))), "ship it on friday");
  const std::vector<CString> rows = Rows(form);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], Member(3));
  ISkinObjResBase* list = form->Element(u"LisUser");
  for (int i = 0; i < 6; ++i) {
    ISkinObjResBase* item = DuiGetItem(list, i);
    EXPECT_EQ(DuiIsVisible(DuiFindChild(item, u"LgoAdminState", true)), i == 0) << i;
    // Members the directory does not know show their JID's user part.
    EXPECT_EQ(DuiGetText(DuiFindChild(item, u"StaName", false)), rows[i].Left(rows[i].Find(u'@')));
  }
  // The panel starts open with its box checked.
  EXPECT_EQ(form->IsExpanded(), 1);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbLisUserCtrl")), 1);
  EXPECT_TRUE(DuiIsVisible(list));
}

TEST_F(GroupChatWindowTest, MemberList_LoadsPagesOf20AsTheListScrollsToItsEnd) {
  StoreRoom(44, Member(0));  // 45 members with the user
  CGroupChatForm* form = OpenRoom();
  ISkinObjResBase* list = form->Element(u"LisUser");
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(DuiGetCount(list), 20);
  // Half way down nothing more comes.
  PumpUntil([&] { return DuiGetRangeMax(bar) > 0; }, 3000);
  ASSERT_GT(DuiGetRangeMax(bar), 0);
  DuiSetIntValue(bar, DuiGetRangeMax(bar) / 2);
  PumpFor(100);
  EXPECT_EQ(DuiGetCount(list), 20);
  for (int expected : {40, 45, 45}) {
    PumpUntil([&] { return DuiGetRangeMax(bar) > DuiGetIntValue(bar); }, 2000);
    DuiSetIntValue(bar, DuiGetRangeMax(bar));
    PumpUntil([&] { return DuiGetCount(list) == expected; }, 3000);
    EXPECT_EQ(DuiGetCount(list), expected);
  }
  // Every member once, the administrator first.
  std::vector<CString> rows = Rows(form);
  EXPECT_EQ(rows.front(), Member(0));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(std::unique(rows.begin(), rows.end()), rows.end());
}

TEST_F(GroupChatWindowTest, Rights_DecideWhoMayTypeAndAddMembers) {
  struct Case {
    bool member;
    int canInvite;
    bool admin;
    bool input;
    bool add;
  } cases[] = {
      {true, 1, false, true, true},    {true, 0, false, true, false},  {true, 0, true, true, true},
      {false, 1, false, false, false}, {false, 1, true, false, false},
  };
  for (const Case& c : cases) {
    StoreRoom(3, c.admin ? CString(kSelf) : Member(1), c.canInvite, c.member);
    CGroupChatForm* form = OpenRoom();
    EXPECT_EQ(form->Module()->InputEnabled(), c.input ? 1 : 0)
        << c.member << c.canInvite << c.admin;
    EXPECT_EQ(DuiIsEnabled(form->Element(u"BtnAdd")), c.add) << c.member << c.canInvite << c.admin;
    form->CloseForm();
    PumpUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
  }
}

TEST_F(GroupChatWindowTest, Send_GoesToTheRoomAndIncomingRoomMessagesAreShown) {
  StoreRoom(3, Member(0));
  CGroupChatForm* form = OpenRoom();
  CChatModule_IM* chat = form->Module();
  Write(chat, u"hello_room");
  KeyInEditor(chat, Qt::Key_Return, Qt::NoModifier, "\r");
  ASSERT_TRUE(PumpUntil([&] { return SentChats("hello_room") == 1; }, 5000));
  const std::string sent = client->SentContaining("hello_room").front();
  EXPECT_NE(sent.find(U(kRoom)), std::string::npos) << sent;
  EXPECT_GE(ViewerHtml(chat, u"hello_room").Find(u"hello_room"), 0);

  ImMsg in;
  in.Id = u"room-in-1";
  in.From = Member(2);
  in.To = kRoom;
  in.FromAs = kRoom;
  in.SessionId = kRoom;
  in.DateTime = Poco::LocalDateTime();
  in.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"welcome_from_m02"}});
  chat->ShowIM(in);
  EXPECT_GE(ViewerHtml(chat, u"welcome_from_m02").Find(u"welcome_from_m02"), 0);
}

TEST_F(GroupChatWindowTest, RoomPush_RenamedOrChangedRefreshesTitleTabAndMembers) {
  StoreRoom(2, Member(0));
  CGroupChatForm* form = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  RoomPush("<updateChatRoom><operator jid='m00@example.test/uc'/><chatRoom jid='" + U(kRoom) +
           "'><subject>Launch crew</subject><description>new plan</description>"
           "<inviteUsers><user jid='m07@example.test'/></inviteUsers>"
           "<removeUsers><user jid='m01@example.test'/></removeUsers></chatRoom>"
           "</updateChatRoom>");
  ASSERT_TRUE(
      PumpUntil([&] { return DuiGetText(form->Element(u"BtnName")) == u"Launch crew"; }, 3000));
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaDescribe"))), "new plan");
  EXPECT_EQ(U(container->Caption()), "Launch crew");
  std::vector<CString> rows = Rows(form);
  EXPECT_NE(std::find(rows.begin(), rows.end(), CString(u"m07@example.test")), rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), Member(1)), rows.end());
  // Removed from the room, the user can no longer type.
  RoomPush("<updateChatRoom><operator jid='m00@example.test/uc'/><chatRoom jid='" + U(kRoom) +
           "'><subject>Launch crew</subject><removeUsers><user jid='alice@example.test'/>"
           "</removeUsers></chatRoom></updateChatRoom>");
  ASSERT_TRUE(PumpUntil([&] { return form->Module()->InputEnabled() == 0; }, 3000));
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnAdd")));
}

TEST_F(GroupChatWindowTest, RoomPush_NoticesAreShownAsSystemLinesAndKeptInTheHistory) {
  StoreRoom(3, Member(0));
  CGroupChatForm* form = OpenRoom();
  CChatModule_IM* chat = form->Module();
  RoomPush("<updateChatRoom><operator jid='m00@example.test/uc'/><chatRoom jid='" + U(kRoom) +
           "'><subject>Launch crew</subject><description>ship it on friday</description>"
           "<inviteUsers><user jid='m07@example.test'/></inviteUsers></chatRoom>"
           "</updateChatRoom>");
  const CString html = ViewerHtml(chat, u"m00邀请m07加入了群组");
  const int renamed = html.Find(u"m00修改群组名称为");
  const int invited = html.Find(u"m00邀请m07加入了群组");
  ASSERT_GE(renamed, 0) << U(html);
  EXPECT_GT(invited, renamed);
  EXPECT_EQ(html.Find(u"修改群组签名"), -1);  // the description did not change
  EXPECT_GE(html.Find(u"\"Launch&nbsp;crew\"", renamed), 0) << U(html.Mid(renamed, 200));
  // A system line: no sender's name or head picture.
  const int line = html.Find(u"system_massage");
  EXPECT_TRUE(line >= 0 && line < renamed) << U(html);
  // Stored: a reopened window shows them again from the history.
  std::vector<ImMsg> history;
  store->GetPage(kRoom, Poco::LocalDateTime(2000, 1, 1), history, 0,
                 std::numeric_limits<int>::max(), 0);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].MsgType, 3);
  form->CloseForm();
  ASSERT_TRUE(PumpUntil([] { return CGroupChatForm::FindGroupChatForm(kRoom) == nullptr; }));
  form = OpenRoom();
  EXPECT_GE(ViewerHtml(form->Module(), u"m00邀请m07加入了群组").Find(u"m00修改群组名称为"), 0);
}

TEST_F(GroupChatWindowTest, Presence_MovesAMemberAmongTheOnlineAndRefreshesItsRow) {
  StoreRoom(4, Member(0));  // rows: m00 (admin), alice, m01, m02, m03 by JID, all offline
  CGroupChatForm* form = OpenRoom();
  ASSERT_EQ(Rows(form), (std::vector<CString>{Member(0), kSelf, Member(1), Member(2), Member(3)}));
  Presence(Member(3), 1);  // available
  ASSERT_TRUE(PumpUntil([&] { return Rows(form)[1] == Member(3); }, 3000));
  EXPECT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(3), kSelf, Member(1), Member(2)}));
  // Online members among themselves by their key: m01 before m03.
  Presence(Member(1), 1);
  ASSERT_TRUE(PumpUntil([&] { return Rows(form)[1] == Member(1); }, 3000));
  EXPECT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(1), Member(3), kSelf, Member(2)}));
  // The administrator stays first whatever its presence.
  Presence(Member(0), 1);
  PumpFor(100);
  EXPECT_EQ(Rows(form).front(), Member(0));
  Presence(Member(3), 5);  // unavailable: back among the offline
  ASSERT_TRUE(PumpUntil([&] { return Rows(form).back() == Member(3); }, 3000));
  EXPECT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(1), kSelf, Member(2), Member(3)}));
}

TEST_F(GroupChatWindowTest, Presence_OfAMemberBeyondTheLoadedPagesKeepsTheRowCount) {
  StoreRoom(44, Member(0));
  CGroupChatForm* form = OpenRoom();
  ASSERT_EQ(DuiGetCount(form->Element(u"LisUser")), 20);
  const CString far = Member(40);  // sorted at index 41, not loaded
  Presence(far, 1);
  ASSERT_TRUE(PumpUntil([&] { return Rows(form)[1] == far; }, 3000));
  EXPECT_EQ(DuiGetCount(form->Element(u"LisUser")), 20);
  std::vector<CString> rows = Rows(form);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), far), 1);
  // Back offline it leaves the loaded rows, and the member now at the page's end comes.
  Presence(far, 5);
  ASSERT_TRUE(PumpUntil([&] { return Rows(form)[1] != far; }, 3000));
  rows = Rows(form);
  EXPECT_EQ(rows.size(), 20u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), far), 0);
  EXPECT_EQ(rows.back(), form->Members()[19]);
}

TEST_F(GroupChatWindowTest, MemberPanel_TheUsersChoiceSurvivesTheChatHidingIt) {
  StoreRoom(2, Member(0));
  CGroupChatForm* form = OpenRoom();
  ISkinObjResBase* check = form->Element(u"CkbLisUserCtrl");
  ISkinObjResBase* list = form->Element(u"LisUser");
  ISkinObjResBase* show = form->Element(u"UifShow");
  const int openWidth = DuiGetRect(show).Width();
  // The pictures tab hides the panel; the messages tab brings it back.
  DuiSimulateClick(form->Element(u"RdbImage"));
  ASSERT_TRUE(PumpUntil([&] { return form->IsHiddenByChat() == 1; }, 2000));
  EXPECT_FALSE(DuiIsVisible(list));
  EXPECT_FALSE(DuiIsVisible(check));
  EXPECT_EQ(form->IsExpanded(), 1);
  PumpUntil([&] { return DuiGetRect(show).Width() == openWidth + CGroupChatForm::kPanelWidth; },
            1000);
  EXPECT_EQ(DuiGetRect(show).Width(), openWidth + CGroupChatForm::kPanelWidth);
  DuiSimulateClick(form->Element(u"RdbAll"));
  ASSERT_TRUE(PumpUntil([&] { return form->IsHiddenByChat() == 0; }, 2000));
  EXPECT_TRUE(DuiIsVisible(list));
  EXPECT_EQ(DuiGetCheckState(check), 1);
  // Closed by the user, it stays closed across the chat's hiding and showing.
  DuiSimulateClick(check);
  ASSERT_TRUE(PumpUntil([&] { return form->IsExpanded() == 0; }, 2000));
  EXPECT_FALSE(DuiIsVisible(list));
  CGroupChatForm::HideSidePanel(form);
  CGroupChatForm::ShowSidePanel(form);
  EXPECT_EQ(form->IsExpanded(), 0);
  EXPECT_FALSE(DuiIsVisible(list));
  EXPECT_TRUE(DuiIsVisible(check));
  DuiSimulateClick(check);
  ASSERT_TRUE(PumpUntil([&] { return form->IsExpanded() == 1; }, 2000));
  EXPECT_TRUE(DuiIsVisible(list));
  PumpUntil([&] { return DuiGetRect(show).Width() == openWidth; }, 1000);
  EXPECT_EQ(DuiGetRect(show).Width(), openWidth);
}

TEST_F(GroupChatWindowTest, InviteChosen_InvitesOnlyColleaguesNotInTheRoom) {
  StoreRoom(44, Member(0));
  CGroupChatForm* form = OpenRoom();
  ASSERT_EQ(DuiGetCount(form->Element(u"LisUser")), 20);
  std::vector<CString> chosen = form->Members();  // the picker's fixed members
  chosen.push_back(u"newbie@example.test");
  const size_t before = client->iqs.size();
  form->InviteChosen(chosen);
  ASSERT_EQ(client->iqs.size(), before + 1);
  const std::string& iq = client->iqs.back().xml;
  EXPECT_NE(iq.find("newbie@example.test"), std::string::npos) << iq;
  EXPECT_EQ(iq.find("m30@example.test"), std::string::npos) << iq;  // a member not loaded
  EXPECT_NE(iq.find("Release team"), std::string::npos) << iq;
  // Nobody new: nothing is sent.
  form->InviteChosen(form->Members());
  EXPECT_EQ(client->iqs.size(), before + 1);
}

TEST_F(GroupChatWindowTest, ConferenceButton_OpensThePreparationWithTheUserAsHostFirst) {
  StoreRoom(3, Member(0));
  CGroupChatForm* form = OpenRoom();
  DuiSimulateClick(form->Element(u"BtnConf"));
  ASSERT_TRUE(PumpUntil([] { return CConfPrepareForm::Existing() != nullptr; }));
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  EXPECT_EQ(prepare->Mode(), 0);
  // Members the directory does not know are left out; the user leads as host.
  const ConfMemberList members = prepare->Collect();
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.front().kind, 2);
  EXPECT_EQ(prepare->HostJid(), kSelf);
  for (const ConfMemberEntry& m : members) EXPECT_NE(m.jid, Member(1));
  prepare->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(CConfPrepareForm::Existing(), nullptr);
}

// The window drawn with a conversation and its member list, saved for a person to look
// at (build/screenshots/group_chat_window.png); the pages are drawn only through X.
TEST_F(GroupChatWindowTest, Screenshot_ConversationAndMemberList) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  }
  StoreRoom(11, Member(2));
  struct Line {
    CString from;
    int minutesAgo;
    const char16_t* text;
  };
  const Line lines[] = {
      {Member(2), 30, u"各位早，今天下午三点发布，请大家确认各自的检查项。"},
      {Member(5), 24, u"后端已经准备好了 /微笑"},
      {kSelf, 20, u"客户端的安装包已经上传，回归测试也跑完了。"},
      {Member(7), 6, u"文档还差最后一节，十二点前补上。"},
  };
  std::vector<ImMsg> batch;
  int n = 0;
  for (const Line& l : lines) {
    ImMsg m;
    m.Id = CString::Formatted(u"room-%d", n++);
    m.From = l.from;
    m.To = kRoom;
    m.FromAs = kRoom;
    m.SessionId = kRoom;
    m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, l.minutesAgo, 0, 0);
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, l.text}});
    batch.push_back(m);
  }
  store->SaveList(batch, 0);
  Presence(Member(5), 1);
  Presence(Member(7), 1);
  CGroupChatForm* form = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 900, 640);
  ViewerHtml(form->Module(), u"十二点前补上");
  Write(form->Module(), u"收到，我三点前在线");
  PumpFor(1500);
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = container->GetWindowRect();
  const QString path = ZALVO_BUILD_DIR "/screenshots/group_chat_window.png";
  ASSERT_TRUE(QGuiApplication::primaryScreen()
                  ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
                  .save(path));
  EXPECT_EQ(DuiGetCount(form->Element(u"LisUser")), 12);
}

}  // namespace

namespace {

// The room's notices among its messages (build/screenshots/group_chat_notices.png).
TEST_F(GroupChatWindowTest, Screenshot_RoomNotices) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  }
  StoreRoom(5, Member(0));
  ImMsg m;
  m.Id = u"room-before";
  m.From = Member(1);
  m.To = kRoom;
  m.FromAs = kRoom;
  m.SessionId = kRoom;
  m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 2, 0, 0);
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"发布前请再确认一次安装包。"}});
  store->Set(m);
  CGroupChatForm* form = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 900, 640);
  RoomPush("<updateChatRoom><operator jid='m00@example.test/uc'/><chatRoom jid='" + U(kRoom) +
           "'><subject>发布小组</subject><description>周五晚上发布</description>"
           "<inviteUsers><user jid='m07@example.test'/><user jid='m08@example.test'/>"
           "<user jid='m09@example.test'/><user jid='m10@example.test'/></inviteUsers>"
           "<removeUsers><user jid='m04@example.test'/></removeUsers></chatRoom>"
           "</updateChatRoom>");
  RoomPush("<exitChatRoom><operator jid='m03@example.test/uc'/><chatRoom jid='" + U(kRoom) +
           "'><modificationDate>2026-01-01 00:00:00</modificationDate></chatRoom></exitChatRoom>");
  ViewerHtml(form->Module(), u"m03退出了群组");
  PumpFor(1500);
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = container->GetWindowRect();
  const QString path = ZALVO_BUILD_DIR "/screenshots/group_chat_notices.png";
  ASSERT_TRUE(QGuiApplication::primaryScreen()
                  ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
                  .save(path));
}

}  // namespace

namespace {

// The forms of the container's tabs that are shown now.
std::vector<CDialog*> ShownForms() {
  std::vector<CDialog*> shown;
  for (CChatFoundation* container : CChatFoundation::Containers()) {
    for (const CString& key : {CString(u"bob@example.test"), CString(kRoom)}) {
      CDialog* window = container->TabWindow(key);
      if (window && window->IsWindowVisible()) shown.push_back(window);
    }
  }
  return shown;
}

// The tab's radio pressed and released through the kit, as the user's click.
void ClickTab(const CString& key) {
  CChatFoundation* container = CChatFoundation::Containers().front();
  DuiSimulateClick(DuiFindChild(DuiFindItem(container->TabList(), key), u"RdbName", true));
  PumpFor(100);
}

// The chat's input box as the user sees it: the input pane and the editor's page shown.
bool InputShown(CChatModule_IM* chat, CDialog* form) {
  QWidget* editor = chat->Editor().GetBrowser() ? chat->Editor().GetBrowser()->View() : nullptr;
  return form->IsWindowVisible() && DuiIsVisible(chat->Element(u"UifEdit")) && editor &&
         editor->isVisible() && editor->height() > 20;
}

// A room made from a one-to-one chat ("+人") joins its container; each tab shows only
// its own form at every switch, close and re-open, with its input box.
TEST_F(GroupChatWindowTest, Tabs_EachShowsExactlyItsOwnFormAtEverySwitchCloseAndReopen) {
  StoreRoom(3, Member(0));
  CSingleChatForm* chat = Open(kPeer);
  CGroupChatForm* room = OpenRoom();
  ASSERT_EQ(CChatFoundation::Containers().size(), 1u);
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{room});
  // The tabs in either order, twice.
  for (int round = 0; round < 2; ++round) {
    ClickTab(kPeer);
    EXPECT_EQ(ShownForms(), std::vector<CDialog*>{chat}) << round;
    EXPECT_EQ(CChatFoundation::Containers().front()->CurrentKey(), kPeer);
    ClickTab(kRoom);
    EXPECT_EQ(ShownForms(), std::vector<CDialog*>{room}) << round;
    EXPECT_EQ(CChatFoundation::Containers().front()->CurrentKey(), kRoom);
  }
  // The one-to-one chat closes from its tab's close button: the room stays, with its input.
  ClickTab(kPeer);
  (void)chat->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 5000));
  PumpFor(100);
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{room});
  EXPECT_TRUE(InputShown(room->Module(), room));
  // Opened again: only it is shown, and the room comes back whole on its tab.
  chat = Open(kPeer);
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{chat});
  EXPECT_TRUE(InputShown(chat->Module(), chat));
  ClickTab(kRoom);
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{room});
  EXPECT_TRUE(InputShown(room->Module(), room));
}

// Names and subjects with "&" are drawn as text, not as a keyboard-shortcut mark.
TEST_F(GroupChatWindowTest, Ampersand_InTheRoomsNameAndSubjectIsDrawnAsText) {
  GroupInfo room;
  room.Id = kRoom;
  room.Subject = u"R&D A&B";
  room.Desc = u"Q&A & more";
  room.AdminId = Member(0);
  room.Members = {kSelf, Member(0)};
  CStorage_Group::Instance()->SaveRoom(room);
  CGroupChatForm* form = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  ISkinObjResBase* tab = DuiFindChild(DuiFindItem(container->TabList(), kRoom), u"RdbName", true);
  for (ISkinObjResBase* element : {form->Element(u"BtnName"), tab}) {
    QWidget* widget = skin::W(element);
    ASSERT_NE(widget, nullptr);
    // What the screen reader reads is what is drawn (a shortcut mark is left out).
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(QAccessible::Name).toStdString(), "R&D A&B");
    EXPECT_EQ(U(DuiGetText(element)), "R&D A&B");
  }
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaDescribe"))), "Q&A & more");
}

}  // namespace

namespace {

// Two conversations in one container, switched and one closed
// (build/screenshots/chat_tabs_*.png): each picture shows one form with its input box.
TEST_F(GroupChatWindowTest, Screenshot_TabsSwitchedAndClosed) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  }
  StoreRoom(4, Member(1));
  StoreHistory(3);
  ImMsg said;
  said.Id = u"room-said";
  said.From = Member(1);
  said.To = kRoom;
  said.FromAs = kRoom;
  said.SessionId = kRoom;
  said.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 2, 0, 0);
  said.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"新群已经建好，大家在这里讨论 A&B 方案。"}});
  store->SaveList({said}, 0);
  CSingleChatForm* chat = Open(kPeer);
  CGroupChatForm* room = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 900, 640);
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  auto shoot = [&](const char* name) {
    PumpFor(1500);
    const RECT r = container->GetWindowRect();
    const QString path = QString(ZALVO_BUILD_DIR "/screenshots/") + name + ".png";
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height()).save(path));
  };
  ViewerHtml(room->Module(), u"A&amp;B");
  shoot("chat_tabs_room");
  ClickTab(kPeer);
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{chat});
  Write(chat->Module(), u"两边的输入框都在");
  shoot("chat_tabs_switched");
  // The typed text makes the close ask first: the user closes anyway.
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  (void)chat->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(u"bob@example.test") == nullptr; }, 5000));
  EXPECT_EQ(ShownForms(), std::vector<CDialog*>{room});
  EXPECT_TRUE(InputShown(room->Module(), room));
  shoot("chat_tabs_one_closed");
}

}  // namespace

namespace {

// Members the directory names, their records changing while the room is open.
class GroupChatNamedMembersTest : public GroupChatWindowTest {
 protected:
  void RegisterMoreModules() override {
    GroupChatWindowTest::RegisterMoreModules();
    RegisterModule<ICtrl_Org, FakeOrg>();
  }
  void Name(const CString& jid, const CString& pinyin) {
    OrgMember m;
    m.SetId(jid);
    m.Kind = 1;
    m.SetNickName(pinyin);
    m.SetPyFull({pinyin});
    Organization& tree = FakeOrg::Instance()->tree;
    if (!tree.AddMember(m).second) tree.UpdateMember(m);
  }
};

// A member renamed in the directory takes its new place in the panel at once, and
// later presences of the others land where a sort of the room puts them.
TEST_F(GroupChatNamedMembersTest, MemberRenamed_MovesToItsPlaceAndLaterPresencesStillSort) {
  StoreRoom(4, Member(0), 1, false);
  Name(Member(1), u"bai");
  Name(Member(2), u"chen");
  Name(Member(3), u"deng");
  CGroupChatForm* form = OpenRoom();
  ASSERT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(1), Member(2), Member(3)}));
  Name(Member(1), u"zhou");
  FakeOrg::Instance()->OnMemberUpdated.Fire(CString(Member(1)));
  ASSERT_TRUE(PumpUntil([&] { return Rows(form).back() == Member(1); }, 3000))
      << "the renamed member kept its place";
  EXPECT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(2), Member(3), Member(1)}));
  Presence(Member(3), 1);
  ASSERT_TRUE(PumpUntil([&] { return Rows(form)[1] == Member(3); }, 3000));
  EXPECT_EQ(Rows(form), (std::vector<CString>{Member(0), Member(3), Member(2), Member(1)}));
  EXPECT_EQ(form->Members(), Rows(form));
}

// A message from someone the directory did not know when it came shows the account
// name in its header; once the directory learns the name, the header shows it, as the
// title, tab and row do.
TEST_F(GroupChatNamedMembersTest, MessageHeader_FollowsTheDirectoryWhenItLearnsTheName) {
  CSingleChatForm::ConnectAgents();  // as the main window wires the chats
  StoreRoom(3, Member(0));
  CGroupChatForm* form = OpenRoom();
  CChatModule_IM* chat = form->Module();
  const CString wu = u"wu@example.test";
  ImMsg in;
  in.Id = u"room-in-wu";
  in.From = wu;
  in.To = kRoom;
  in.FromAs = kRoom;
  in.SessionId = kRoom;
  in.DateTime = Poco::LocalDateTime();
  in.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"hello_from_wu"}});
  chat->ShowIM(in);
  EXPECT_GE(ViewerHtml(chat, u"hello_from_wu").Find(u"example.test\">wu<"), 0);

  OrgMember m;
  m.SetId(wu);
  m.Kind = 1;
  m.WorkInfo.Edit().FullName = u"吴刚";
  FakeOrg::Instance()->tree.AddMember(m);
  FakeOrg::Instance()->OnMemberUpdated.Fire(wu);
  const CString html = ViewerHtml(chat, u"example.test\">吴刚<");
  CSingleChatForm::DisconnectAgents();
  EXPECT_GE(html.Find(u"example.test\">吴刚<"), 0) << U(html);
  EXPECT_LT(html.Find(u"example.test\">wu<"), 0) << U(html);
}

// A burst of presences and a rename while the room is open, as a user sees the panel
// after it (build/screenshots/group_chat_members_moved.png); drawn only through X.
TEST_F(GroupChatNamedMembersTest, Screenshot_MembersMovedByPresenceAndRename) {
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreRoom(30, Member(0), 1, false);
  for (int i = 1; i < 30; ++i) Name(Member(i), CString::Formatted(u"name%02d", 30 - i));
  CGroupChatForm* form = OpenRoom();
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 900, 640);
  for (int i = 1; i < 30; i += 3) Presence(Member(i), 1);
  Name(Member(2), u"aaa");
  FakeOrg::Instance()->OnMemberUpdated.Fire(CString(Member(2)));
  Presence(Member(4), 5);
  ASSERT_TRUE(PumpUntil([&] { return Rows(form) == std::vector<CString>(form->Members().begin(),
                                                                        form->Members().begin() +
                                                                            static_cast<long>(Rows(form).size())); },
                        3000));
  PumpFor(800);
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = container->GetWindowRect();
  ASSERT_TRUE(QGuiApplication::primaryScreen()
                  ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
                  .save(ZALVO_BUILD_DIR "/screenshots/group_chat_members_moved.png"));
  const std::vector<CString> rows = Rows(form);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], Member(0));
  EXPECT_EQ(rows[1], Member(28));  // online, name02: the first of the online by name
}

}  // namespace
