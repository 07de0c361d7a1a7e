// The main window's lists that follow the modules: the frequent list with the public
// accounts the user administers before the frequent contacts and rooms, and the "@"
// label of a recent-conversation line. Headless; the session, frequent list, rooms and
// public accounts are played by the test, the profile is a real config.ini in a
// temporary home.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/sqlite/DbManager.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/CStorage_Im.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/group/ICtrl_Group.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/SkinSpareItems.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/UiSingletons.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

namespace {

// Each round handles the events already waiting and returns without sleeping. An event handled in
// one round can post another, such as a layout or repaint request, hence several rounds. A timer
// not yet due does not fire here: tests that depend on one send its WM_TIMER themselves or loop
// against a clock.
void PanelsPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// The window reads `items` through GetTopList. The add and delete calls do nothing and never call
// their delegate, so the list changes only when a test assigns `items`.
class Frequent : public ICtrl_CmnConversation, public ModuleBase<Frequent> {
 public:
  std::vector<TopItem> items;
  void GetTopList(std::vector<TopItem>& out) override { out = items; }
  void AddTopContact(const CString&, const ResultDelegate&) override {}
  void AddTopChatRoom(const CString&, const ResultDelegate&) override {}
  void DeleteTopContact(const CString&, const ResultDelegate&) override {}
  void DeleteTopChatRoom(const CString&, const ResultDelegate&) override {}
};

class Rooms : public ICtrl_Group, public ModuleBase<Rooms> {
 public:
  std::map<CString, GroupInfo> rooms;
  void CreateChatRoom(const CString&, const CString&, const std::vector<CString>&, bool) override {}
  void UpdateChatRoom(const ChatRoomUpdate&) override {}
  void ExitChatRoom(const CString&) override {}
  void DelChatRoom(const CString&) override {}
  void ApplyAdmin(const CString&) override {}
  void GiveUpAdmin(const CString&) override {}
  // Answers at once from `rooms` with 1, or with 0 for an unknown id, leaving `out` as it was. The
  // delegate is never called. The context belongs to this call, so it is deleted before the lookup
  // and both ways out are covered.
  int GetGroup(const CString& r, GroupInfo& out, const ResultDelegate&, AsyContext* c) override {
    delete c;
    auto it = rooms.find(r);
    if (it == rooms.end()) return 0;
    out = it->second;
    return 1;
  }
  // No answer comes, but the context handed over still has to be deleted, here and in
  // RefreshGroup.
  void GetGroups(const std::vector<CString>&, const ResultDelegate&, AsyContext* c) override { delete c; }
  void RefreshGroup(const CString&, const ResultDelegate&, AsyContext* c) override { delete c; }
};

// Both getters copy out of `all` at the time of the call. A test therefore changes `all` first and
// fires the signal afterwards, so a handler that asks back gets the new state.
class Accounts : public ICtrl_PublicAccount, public ModuleBase<Accounts> {
 public:
  std::vector<PublicAccountInfo> all;
  void GetPublicAccounts(std::vector<PublicAccountInfo>& out) override { out = all; }
  int GetPublicAccount(const CString& jid, PublicAccountInfo& out) override {
    for (const PublicAccountInfo& a : all) {
      if (a.Jid == jid) {
        out = a;
        return 1;
      }
    }
    return 0;
  }
};

// `admins` decides whether the account is listed: the fixture logs in as alice@x, and an account
// without that id among its admins stays out of the frequent list.
PublicAccountInfo Account(const char16_t* jid, const char16_t* name, std::vector<CString> admins) {
  PublicAccountInfo a;
  a.Jid = jid;
  a.Name = name;
  a.Admins = std::move(admins);
  return a;
}

GroupInfo Room(const char16_t* jid, const char16_t* subject, std::vector<CString> members) {
  GroupInfo g;
  g.Id = jid;
  g.Subject = subject;
  g.Members = std::move(members);
  return g;
}

// The id doubles as the name.
TopItem PanelsTop(const char16_t* id, int kind = kTopContact) {
  TopItem item;
  item.Id = id;
  item.Name = id;
  item.Kind = kind;
  return item;
}

// Builds the whole main window over the fakes for each test. SetUp goes from environment to skin,
// modules, session data, list contents and finally the window, since each step reads what the
// earlier ones left. Derived fixtures join in through RegisterMore and AfterInit.
class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Set before the config singleton is made further down, so that its user directories and
    // config.ini land in the temporary home and not in that of whoever runs the tests.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Static, so the skin is opened once per process and shared by the later tests. The check
    // below still runs for each test, so a failed opening fails them all.
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_CmnConversation, Frequent>();
    RegisterModule<ICtrl_Group, Rooms>();
    RegisterModule<ICtrl_PublicAccount, Accounts>();
    // Has to come before InitAllModules, so that a derived fixture's modules are initialised with
    // the others. AfterInit then finds them ready for use.
    RegisterMore();
    InitAllModules();
    AfterInit();
    frequent = Frequent::Instance();
    rooms = Rooms::Instance();
    accounts = Accounts::Instance();
    // The id that room members and account administrators are compared with. It is set before the
    // window is created, because the window's first fill already needs it.
    GetModule<IData_UserSession>()->GetLoginInfo().BareJid = u"alice@x";
    // Drops an instance left by an earlier test. The next Instance() call then starts afresh in
    // this test's home, and the session globals are reset for the same reason.
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    // Answers the login form with IDOK as soon as it is shown, as no user is there to do it. The
    // hook has to be in place before the window is created.
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
    // Alice administers only help@pub and is a member only of in@rooms. With the three frequent
    // items below, the expected list is help@pub, bob@x, in@rooms: news@pub and left@rooms fall
    // out.
    accounts->all = {Account(u"news@pub", u"公司新闻", {u"carol@x"}),
                     Account(u"help@pub", u"IT 服务台", {u"carol@x", u"alice@x"})};
    rooms->rooms[u"in@rooms"] = Room(u"in@rooms", u"项目组", {u"alice@x", u"bob@x"});
    rooms->rooms[u"left@rooms"] = Room(u"left@rooms", u"旧项目", {u"bob@x"});
    frequent->items = {PanelsTop(u"bob@x"), PanelsTop(u"left@rooms", kTopChatRoom), PanelsTop(u"in@rooms", kTopChatRoom)};
    // Created last: the fakes above are filled without firing a signal, so the window has to find
    // their contents when it first asks.
    main = new CDovraDlg;
    ASSERT_TRUE(main->Create());
    PanelsPump();
  }
  // Also runs when an ASSERT stopped SetUp early; `main` may then still be null, and deleting null
  // does nothing. The window goes first, while the modules and UI singletons it uses still exist,
  // then the singletons, then the modules. The registry is emptied so the next test can register
  // its own set.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    delete main;
    main = nullptr;
    PanelsPump();
    DestroyUiSingletons();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // Overridden to register further modules before they are initialised, or to replace this with
  // nothing more than the base set.
  virtual void RegisterMore() {}
  // Overridden for work that needs initialised modules but must be done before the window exists,
  // such as opening a store.
  virtual void AfterInit() {}

  // The keys of the frequent list, in order.
  std::vector<std::string> TopKeys() {
    std::vector<std::string> keys;
    ISkinObjResBase* list = main->Element(u"LisTopContacts");
    for (int i = 0; i < DuiGetCount(list); ++i) keys.push_back(CStringToUtf8(DuiGetItemName(DuiGetItem(list, i))));
    return keys;
  }
  std::string TopName(const char16_t* key) {
    ISkinObjResBase* item = DuiFindItem(main->Element(u"LisTopContacts"), key);
    return item ? CStringToUtf8(DuiGetText(DuiFindChild(item, u"StaName", true))) : std::string("<none>");
  }

  // A new fixture object, and with it a new directory, is made for each test. The directory is
  // removed when the object is destroyed, which is after TearDown.
  QTemporaryDir home;
  // The three fakes are borrowed from their modules and not deleted here; `main` is the one
  // pointer the fixture owns.
  Frequent* frequent = nullptr;
  Rooms* rooms = nullptr;
  Accounts* accounts = nullptr;
  CDovraDlg* main = nullptr;
};

TEST_F(PanelsTest, FrequentList_AdministeredAccountsFirst_RoomsTheUserLeftLeftOut) {
  EXPECT_EQ(TopKeys(), (std::vector<std::string>{"help@pub", "bob@x", "in@rooms"}));
  ISkinObjResBase* account = DuiFindItem(main->Element(u"LisTopContacts"), u"help@pub");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(DuiGetItemTag(account), 2);
  EXPECT_EQ(TopName(u"help@pub"), "IT 服务台");
  // An account has no presence, so the state picture of its line is hidden.
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(account, u"LgoState", true)));
}

// The cases run in order on one window and build on each other: the account made listed in the
// third is the one deleted in the fifth. Reordering them, or taking one out, changes the expected
// keys of those after it.
TEST_F(PanelsTest, FrequentList_FollowsThePublicAccountSignals) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> keys;
    std::string helpName;
  };
  const std::vector<Case> cases = {
      {"renamed account refilled",
       [&] {
         accounts->all[1].Name = u"服务台";
         accounts->OnModify.Fire(accounts->all[1]);
       },
       {"help@pub", "bob@x", "in@rooms"}, "服务台"},
      {"a change to an account not listed adds nothing",
       [&] {
         // Index 0 is news@pub, whose only administrator is still carol@x. The signal must refill
         // a line that exists, not add one.
         accounts->all[0].Name = u"新闻";
         accounts->OnModify.Fire(accounts->all[0]);
       },
       {"help@pub", "bob@x", "in@rooms"}, "服务台"},
      {"made administrator: listed",
       [&] {
         // The administrator is added to the data before the signal, which carries just the id.
         // The account then stands before help@pub, as it does in `all`.
         accounts->all[0].Admins.push_back(u"alice@x");
         accounts->OnGetAdmin.Fire(u"news@pub");
       },
       {"news@pub", "help@pub", "bob@x", "in@rooms"}, "服务台"},
      {"no longer administrator: gone",
       [&] {
         // Replaces the whole list of administrators, which takes alice@x out. The account itself
         // stays in `all`, so it is the lost role that removes the line.
         accounts->all[1].Admins = {u"carol@x"};
         accounts->OnLoseAdmin.Fire(u"help@pub");
       },
       {"news@pub", "bob@x", "in@rooms"}, "<none>"},
      {"account deleted: gone",
       [&] {
         // The first entry is news@pub. What remains is help@pub, no longer administered by
         // alice@x, so the list ends with no account at all.
         accounts->all.erase(accounts->all.begin());
         accounts->OnDelete.Fire(u"news@pub");
       },
       {"bob@x", "in@rooms"}, "<none>"},
  };
  for (const Case& c : cases) {
    c.act();
    PanelsPump();
    EXPECT_EQ(TopKeys(), c.keys) << c.what;
    // Checked in each case, so a signal about news@pub that disturbed the other account's line
    // would show up too.
    EXPECT_EQ(TopName(u"help@pub"), c.helpName) << c.what;
  }
}

TEST_F(PanelsTest, ConversationAtLabel_StandsBeforeTheSummary_ShownAndHiddenOnce) {
  DuiSimulateClick(main->Element(u"RdbConversation"));
  ISkinObjResBase* list = main->Element(u"LisConversation");
  // The insertion returns the index of the new line, which is then used to fetch it.
  ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, u"in@rooms"));
  ASSERT_NE(item, nullptr);
  ISkinObjResBase* label = DuiFindChild(item, u"StaAtReminder", true);
  ISkinObjResBase* describe = DuiFindChild(item, u"StaDescribe", true);
  ASSERT_NE(label, nullptr);
  DuiSetText(describe, u"bob：看一下");
  // Called twice on purpose: a second call must not move the summary again or otherwise upset the
  // line. The same holds for the two HideAtReminder calls below.
  CDovraDlg::ShowAtReminder(item);
  CDovraDlg::ShowAtReminder(item);
  // The rectangles are compared below, so the list has to be laid out again first; otherwise they
  // would be those from before the change.
  DuiRefresh(list);
  PanelsPump();
  EXPECT_TRUE(DuiIsVisible(label));
  EXPECT_GE(DuiGetRect(describe).left, DuiGetRect(label).right);
  CDovraDlg::HideAtReminder(item);
  CDovraDlg::HideAtReminder(item);
  DuiRefresh(list);
  PanelsPump();
  EXPECT_FALSE(DuiIsVisible(label));
  // Hiding the label is not enough: the summary must also move back into the space it took.
  EXPECT_LT(DuiGetRect(describe).left, DuiGetRect(label).right);
}

TEST_F(PanelsTest, SearchBox_LeftEmpty_ClosesTheSearch_WithTextStaysOpen) {
  ISkinObjResBase* edit = main->Element(u"EdtSearch");
  // Sends the skin's focus message straight to the window, with the edit as WPARAM. The test thus
  // does not depend on the platform really moving the keyboard focus, which a headless run may not
  // do.
  auto focus = [&](UINT msg) {
    ::SendMessage(main->GetSafeHwnd(), msg, reinterpret_cast<WPARAM>(edit), 0);
    PanelsPump();
  };
  DuiSimulateClick(main->Element(u"BtnSearch"));
  PanelsPump();
  // A hint is put in so that its removal on focus can be seen; with an empty hint the check below
  // would pass without proving anything.
  DuiSetHintText(edit, u"搜索");
  focus(DUISM_EDITSETFOCUS);
  EXPECT_TRUE(DuiIsVisible(main->Element(u"BtnSearchClose")));
  EXPECT_TRUE(DuiGetHintText(edit).IsEmpty());
  // Some text: leaving the box keeps the search.
  DuiSetText(edit, u"bob");
  focus(DUISM_EDITKILLFOCUS);
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifSearch")));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifTab")));
  // Emptied and left: closed, the tabs again.
  DuiSetText(edit, u"");
  focus(DUISM_EDITKILLFOCUS);
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifSearch")));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UIFormSearch")));
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifTab")));
}

// The taskbar is the part of the screen that the work area leaves out. For "bottom" the area ends
// at 960 of 1000, so the tip's bottom edge must be at 960 and its right edge at 1280. For "left"
// the area starts at 60, so the tip's left edge is there and its bottom edge at 1000.
TEST_F(PanelsTest, TipInTheCorner_FollowsTheTaskbar) {
  struct Case {
    const char* where;
    RECT area;
    bool left;  // else right
    bool top;   // else bottom
  };
  const Case cases[] = {{"bottom", {0, 0, 1280, 960}, false, false},
                        {"top", {0, 40, 1280, 1000}, false, true},
                        {"left", {60, 0, 1280, 1000}, true, false},
                        {"right", {0, 0, 1220, 1000}, false, false}};
  const RECT screen{0, 0, 1280, 1000};
  CMessageTipForm* tip = main->MessageTip();
  ASSERT_NE(tip, nullptr);
  for (const Case& c : cases) {
    DuiSetScreenForTests(&screen, &c.area);
    // Hidden first, so each case shows the tip anew and does not just find it where the previous
    // case left it.
    tip->ShowWindow(SW_HIDE);
    tip->AddTipMessage(u"bob@x");
    main->ShowTipInCorner();
    PanelsPump();
    const RECT r = tip->GetWindowRect();
    // The tip's own size is read back, not assumed: on the right its left edge is the area's right
    // edge less its width, so for "right" it is 1220 less the width.
    EXPECT_EQ(r.left, c.left ? c.area.left : c.area.right - r.Width()) << c.where;
    EXPECT_EQ(r.top, c.top ? c.area.top : c.area.bottom - r.Height()) << c.where;
  }
  // Back to the real screen, so that the made-up one does not reach later tests in the same
  // process.
  DuiSetScreenForTests(nullptr, nullptr);
}

// The message history is a real SQLite store in the temporary home.
class SearchPanelTest : public PanelsTest {
 protected:
  void RegisterMore() override {
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IDbManager, DbManager>();
    RegisterModule<IStorage_Im, CStorage_Im>();
  }
  void AfterInit() override {
    // The cast relies on RegisterMore above having registered CStorage_Im for this interface. The
    // file is opened here because the window, created later in SetUp, may already use the store.
    auto* store = static_cast<CStorage_Im*>(GetModule<IStorage_Im>());
    ASSERT_EQ(store->OpenFile(Utf8ToCString((home.path() + "/ImMsg.db").toStdString())), 1);
  }
  // A text message to alice@x. `session` is the conversation, `from` the sender: they differ for a
  // room and are equal for a single contact. The time is the same for all messages, so tests
  // cannot tell them apart by it. The one item gets its id from the message's, "m1" giving "m1-0".
  static ImMsg Msg(const char16_t* session, const char16_t* from, const char16_t* id, const char16_t* text) {
    ImMsg msg;
    msg.Id = id;
    msg.From = from;
    msg.To = u"alice@x";
    msg.SessionId = session;
    msg.DateTime = TimestampToLocalDateTime(1700000000000000);
    msg.CItems.push_back(ImMsgItem{{kAttrId, CString(id) + u"-0"}, {kAttrType, kItemText}, {kAttrText, text}});
    return msg;
  }
};

TEST_F(SearchPanelTest, MessageLines_RoomLinesNameTheSender_PresenceOnlyForMembers) {
  const CString room = u"dev@riduzezezozo.x";
  ASSERT_EQ(GetModule<IStorage_Im>()->SaveList({Msg(room.GetString(), u"bob@x", u"m1", u"看一下报告"),
                                                Msg(u"dave@y", u"dave@y", u"m2", u"报告在哪里")}, 0), 1);
  DuiSimulateClick(main->Element(u"BtnSearch"));
  PanelsPump();
  // Setting the text is followed by the search timer's message, sent by hand, so that the search
  // runs now and the test need not wait for the delay.
  DuiSetText(main->Element(u"EdtSearch"), u"报告");
  ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchTimer, 0);
  PanelsPump();
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  // A result line carries the conversation's id as its name, so the room's line is found under the
  // room and not under bob@x, who sent the message. Null when no line matches.
  auto line = [&](const CString& key) {
    for (int i = 0; i < DuiGetCount(list); ++i) {
      ISkinObjResBase* item = DuiGetItem(list, i);
      if (DuiGetItemName(item) == key) return item;
    }
    return static_cast<ISkinObjResBase*>(nullptr);
  };
  ISkinObjResBase* roomLine = line(room);
  ISkinObjResBase* peerLine = line(u"dave@y");
  ASSERT_NE(roomLine, nullptr);
  ASSERT_NE(peerLine, nullptr);
  // The sender's name is taken from GetDisplayName, not written out, so the check covers the
  // "name：text" form whatever name bob@x gets. The contact's line below must show the bare text.
  EXPECT_EQ(CStringToUtf8(DuiGetText(DuiFindChild(roomLine, u"StaDescribe", true))),
            CStringToUtf8(GetDisplayName(u"bob@x")) + "：看一下报告");
  EXPECT_EQ(CStringToUtf8(DuiGetText(DuiFindChild(peerLine, u"StaDescribe", true))), "报告在哪里");
  // dave is no member of the organisation: no presence picture.
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(peerLine, u"LgoState", true)));
}

// The first search of a run, with more lines than the list shows: it shows from its top,
// the heading in view, and its first line is chosen. Scrolling that line into view before
// the list was laid out hid the heading.
TEST_F(SearchPanelTest, FirstSearch_MoreLinesThanShown_ShowsFromTheHeadingWithTheFirstLineChosen) {
  std::vector<ImMsg> msgs;
  // Forty messages from forty peers, p0@y to p39@y, so that each hit belongs to a conversation of
  // its own and they are not gathered into one line.
  for (int i = 0; i < 40; ++i) {
    const std::string peer = "p" + std::to_string(i) + "@y";
    // The GetString() pointers belong to temporaries that live until the end of this statement.
    // Msg copies the texts before that; keeping such a pointer for a later statement would leave
    // it dangling.
    msgs.push_back(Msg(Utf8ToCString(peer).GetString(), Utf8ToCString(peer).GetString(),
                       Utf8ToCString("m" + std::to_string(i)).GetString(), u"报告"));
  }
  ASSERT_EQ(GetModule<IStorage_Im>()->SaveList(msgs, 0), 1);
  // A short window, so the lines do not all fit.
  const RECT rect = main->GetWindowRect();
  main->MoveWindow(rect.left, rect.top, rect.Width(), 360, TRUE);
  PanelsPump();
  DuiSimulateClick(main->Element(u"BtnSearch"));
  PanelsPump();
  DuiSetText(main->Element(u"EdtSearch"), u"报告");
  ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchTimer, 0);
  PanelsPump(50);
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  ASSERT_GT(DuiGetCount(list), 5);
  // Index 0 is the heading, so the first line that can be chosen is index 1.
  EXPECT_EQ(DuiGetSelectedItem(list), DuiGetItem(list, 1));
  // The skin's list handle is in fact a Qt widget; qobject_cast gives null if it is not a scroll
  // area, and the scroll bar can then not be asked.
  auto* area = qobject_cast<QScrollArea*>(reinterpret_cast<QWidget*>(list));
  ASSERT_NE(area, nullptr);
  // Guards the next check: if everything fitted, the scroll position would be 0 in any case.
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the lines fit: nothing to show";
  EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the heading is scrolled away";
}

// The search's result lines are made ahead once the search is entered, not at login:
// a user who never searches holds none of them.
TEST_F(SearchPanelTest, SearchLinesAhead_MadeOnceTheSearchIsEntered_NotAtLogin) {
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  // Asked for no further lines, the call makes none and its result serves as the number of spare
  // lines now held.
  auto spare = [&] { return DuiMakeSpareItems(list, 0, 0); };
  // A tick of the lines' timer before the search is entered makes none.
  ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchLinesTimer, 0);
  PanelsPump();
  EXPECT_EQ(spare(), 0) << "lines made before the search was entered";
  DuiSimulateClick(main->Element(u"BtnSearch"));
  QElapsedTimer waited;
  waited.start();
  const int all = 4 * 11;  // four headings, each with up to ten lines
  // The lines come bit by bit from the event loop, so it has to be kept running. The loop stops at
  // 44 or after 10 s, and the exact comparison after it fails for too few as well as too many.
  while (spare() < all && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(spare(), all) << "the search's lines were not all made within 10 s of entering it";
  // A search takes its lines from them.
  ASSERT_EQ(
      GetModule<IStorage_Im>()->SaveList({Msg(u"dave@y", u"dave@y", u"m1", u"报告在哪里")}, 0), 1);
  DuiSetText(main->Element(u"EdtSearch"), u"报告");
  ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchTimer, 0);
  PanelsPump();
  // Needed for the next line to mean anything: with an empty result, 44 spare lines would equal 44
  // - 0 although none was taken.
  EXPECT_GT(DuiGetCount(list), 0);
  // Lines are moved from the spares to the list, not made on top of them: a heading and one hit in
  // the list would leave 42.
  EXPECT_EQ(spare(), all - DuiGetCount(list));
}

// Pictures under X of the frequent list with the accounts and of the search's lines.
TEST_F(SearchPanelTest, Screenshots_FrequentListAndSearchLines) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs X (xvfb-run with QT_QPA_PLATFORM=xcb)";
  // The top-level window is not reached through CDovraDlg but found as the one that contains its
  // root element. grab() on it gives the whole window.
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isAncestorOf(reinterpret_cast<QWidget*>(main->Root()))) window = w;
  }
  ASSERT_NE(window, nullptr);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  DuiSimulateClick(main->Element(u"RdbTopContacts"));
  PanelsPump(50);
  ASSERT_TRUE(window->grab().save(ZALVO_SCREENSHOT_DIR "/main_frequent_with_accounts.png"));
  ASSERT_EQ(GetModule<IStorage_Im>()->SaveList({Msg(u"dev@riduzezezozo.x", u"bob@x", u"m1", u"看一下报告"),
                                                Msg(u"dave@y", u"dave@y", u"m2", u"报告在哪里")}, 0), 1);
  DuiSimulateClick(main->Element(u"BtnSearch"));
  PanelsPump(20);
  DuiSetText(main->Element(u"EdtSearch"), u"报告");
  ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchTimer, 0);
  PanelsPump(50);
  // With results to show, the search's own form must give way to them, or the picture would not be
  // of the lines.
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UIFormSearch")));
  ASSERT_TRUE(window->grab().save(ZALVO_SCREENSHOT_DIR "/main_search_message_lines.png"));
  // Long names and texts, then a short key's lines refilled into those lines.
  ASSERT_EQ(GetModule<IStorage_Im>()->SaveList(
                {Msg(u"quarterly-report-review-of-the-whole-east-china-sales-region@riduzezezozo.x",
                     u"bob@x", u"m3",
                     u"季度报告的第二版已经上传到共享目录，请在周五下班之前把各自负责部分的修改意见"
                     u"整理好发给我"),
                 Msg(u"dave@y", u"dave@y", u"m4", u"报告")},
                0),
            1);
  // The order matters. The first key finds the long texts; the second finds only "报告在哪里", so its
  // line follows on lines that held long names and texts, and leftovers of their layout would show
  // in the picture.
  const struct {
    const char16_t* key;
    const char* picture;
  } keys[] = {{u"报告", "/main_search_long_lines.png"},
              {u"哪里", "/main_search_short_after_long.png"}};
  for (const auto& k : keys) {
    DuiSetText(main->Element(u"EdtSearch"), k.key);
    ::SendMessage(main->GetSafeHwnd(), WM_TIMER, CDovraDlg::kSearchTimer, 0);
    PanelsPump(50);
    ASSERT_TRUE(window->grab().save(QString(ZALVO_SCREENSHOT_DIR) + k.picture));
  }
}

// The recent conversations come from a store the test fills.
class RecentStore : public IStorage_LastConv, public ModuleBase<RecentStore> {
 public:
  std::vector<CString> ids;
  // Clears `out` first, so records the caller already had there do not mix with the test's. Each
  // record carries only an id; the other fields keep their defaults.
  void LoadRecent(std::vector<NormalRecord>& out) override {
    out.clear();
    for (const CString& id : ids) {
      NormalRecord r;
      r.id = id;
      out.push_back(r);
    }
  }
  // The writing calls report success but store nothing, which leaves `ids` as the only source of
  // rows.
  int SetRecords(const std::vector<ImMsg>&) override { return 1; }
  int SetMsgRecord(const ImMsg&) override { return 1; }
  int SetRecord(const NormalRecord&) override { return 1; }
  void Delete(const CString&) override {}
  int SetTop(const CString&) override { return 1; }
  void UnsetTop(const CString&) override {}
  int IsTop(const CString&) override { return 0; }
};

class RecentListTest : public PanelsTest {
 protected:
  // Registered before the window is created. `ids` is empty at that time, so the store adds no row
  // until the test names one and fires OnChanged.
  void RegisterMore() override { RegisterModule<IStorage_LastConv, RecentStore>(); }
};

// Changes every 20 ms, as a burst of messages makes them: the list still follows within
// moments, not only once the burst is over.
TEST_F(RecentListTest, ChangesComingFasterThanTheListRefreshes_StillShowTheNewRow) {
  DuiSimulateClick(main->Element(u"RdbConversation"));
  PanelsPump();
  ISkinObjResBase* list = main->Element(u"LisConversation");
  RecentStore* store = RecentStore::Instance();
  store->ids = {u"carol@x"};
  QElapsedTimer clock;
  clock.start();
  bool shown = false;
  // A refresh timer that was restarted by each change, with a delay above the 20 ms between them,
  // would never come due in this loop, and the row would stay away for the full 3 s. The loop ends
  // as soon as the row is there.
  while (!shown && clock.elapsed() < 3000) {
    store->OnChanged.Fire();
    // Spends the 20 ms between two changes handling events, not sleeping, so that a refresh timer
    // that does come due can fire.
    QElapsedTimer step;
    step.start();
    while (step.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    shown = DuiFindItem(list, u"carol@x") != nullptr;
  }
  EXPECT_TRUE(shown) << "the new conversation's row did not come while changes went on for 3 s";
}

}  // namespace
