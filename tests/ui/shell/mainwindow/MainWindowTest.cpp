// The main window's frame as a user meets it, headless through the kit's messages:
// the exit question during a call (close button, tray command, WM_CLOSE), the settings
// popup inside the window, the always-on-top setting, the frequent list after a
// reconnection and the notices of a session the server ended. The session, the call
// module and the frequent list are played by the test; the profile is a real
// config.ini in a temporary home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/DbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinEditMenu.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/UiSingletons.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/mainwindow/StoreProblemsText.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

// Several rounds, because handling one event may post another: a click can post a message whose
// handler posts a repaint. It doesn't wait for timers that are not yet due.
void MainWindowPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// A call module without calls. The tests set calling to play a running call and read
// enableSipCalls to see whether somebody tried to bind the soft phone; the other methods do
// nothing.
class CallState : public ICtrl_Call, public ModuleBase<CallState> {
 public:
  bool calling = false;
  void Init(VmtCtiListenerImpl*) override {}
  int enableSipCalls = 0;
  void EnableSip(int, int) override { ++enableSipCalls; }
  int MakeCall(const CString&, bool) override { return 0; }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int&) override {}
  void CallEnd(const int&) override {}
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int&, bool) override { return 0; }
  bool IsCalling() override { return calling; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
};

// Plays the server's list of frequent contacts. GetTopList hands out whatever items holds at that
// moment, so a test changes the answer by assigning items before the next load.
class FrequentList : public ICtrl_CmnConversation, public ModuleBase<FrequentList> {
 public:
  std::vector<TopItem> items;
  void GetTopList(std::vector<TopItem>& out) override { out = items; }
  void AddTopContact(const CString&, const ResultDelegate&) override {}
  void AddTopChatRoom(const CString&, const ResultDelegate&) override {}
  void DeleteTopContact(const CString&, const ResultDelegate&) override {}
  void DeleteTopChatRoom(const CString&, const ResultDelegate&) override {}
};

// The id doubles as the shown name. Tests find the line by this id, as in DuiFindItem(list,
// u"carol@x").
TopItem Top(const char16_t* id, int kind = kTopContact) {
  TopItem item;
  item.Id = id;
  item.Name = id;
  item.Kind = kind;
  return item;
}

// Each message box: its text and buttons are noted, then the planned button is pressed.
struct MainWindowBoxes {
  std::vector<std::string> texts;
  std::vector<bool> twoButtons;
  // Read at the moment a box shows, so a test sets it before the action that brings the box up.
  // BtnCancel fits both sorts of box, as one with a single button hides BtnOK.
  const char16_t* press = u"BtnCancel";
};
// Global because AnswerBox is a plain function and can't capture the fixture. SetUp gives it a
// fresh value, so boxes from one test don't count in the next.
MainWindowBoxes g_boxes;

// Runs from the hook when a box shows and presses a button at once; without it the box would wait
// for a user. Text and buttons are noted before the press, while the elements are still there to
// be read.
void AnswerBox(CMessageBoxForm* box) {
  g_boxes.texts.push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
  g_boxes.twoButtons.push_back(DuiIsVisible(box->Element(u"BtnOK")));
  DuiSimulateClick(box->Element(g_boxes.press));
}

// The main window's top-level widget (the test looks at what the window manager gets).
QWidget* TopLevelOf(ISkinObjResBase* root) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // A skin element is a Qt widget behind its interface, hence the cast. isAncestorOf is true for
    // a widget that contains the root, so the result is the outer window and not the root itself.
    if (w->isAncestorOf(reinterpret_cast<QWidget*>(root))) return w;
  }
  return nullptr;
}

class MainWindowTest : public ::testing::Test {
 protected:
  // The order matters: home folder first, as the configuration paths follow from it, then the
  // skin, the modules and the configuration, and the window last, since it reads them while being
  // made. A failed ASSERT ends SetUp and the test body doesn't run.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Static, so the skin is opened once and shared by the tests of this process.
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    // Starts from an empty registry, whatever an earlier test registered. InitAllModules follows
    // after the last registration, so a module can find the others while it starts.
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_Call, CallState>();
    RegisterModule<ICtrl_CmnConversation, FrequentList>();
    RegisterModule<IDbManager, DbManager>();
    InitAllModules();
    // Borrowed pointers: the registry keeps the modules, and the pointers are good until TearDown
    // resets it. The fixture doesn't delete them.
    session = FakeUserSession::Instance();
    calls = CallState::Instance();
    frequent = FrequentList::Instance();
    GetModule<IData_UserSession>()->GetLoginInfo().BareJid = u"alice@x";
    // The instance left from an earlier test would still hold paths under that test's home, so it
    // is dropped and made anew once HOME has changed.
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    // A 1000-pixel-high screen, as the report had it.
    const RECT screen{0, 0, 1280, 1000};
    DuiSetScreenForTests(&screen, &screen);
    g_boxes = MainWindowBoxes();
    SetMessageBoxShownHook(&AnswerBox);
    // Ends the login dialog with OK as soon as it shows, so that Create() below gets past the
    // login without a user.
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
    // Filled before the window exists, because the window loads the list while it comes up; the
    // reconnection test counts on this one entry.
    frequent->items = {Top(u"bob@x")};
    main = new CDovraDlg;
    ASSERT_TRUE(main->Create());
    MainWindowPump();
    ASSERT_TRUE(main->IsWindowVisible());
  }
  // Takes down in the reverse order: the window goes while the modules it uses still exist, the
  // pump handles what its end has posted, and the singletons, the modules and the registry follow.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    SetMessageBoxShownHook(nullptr);
    delete main;
    main = nullptr;
    MainWindowPump();
    DuiSetScreenForTests(nullptr, nullptr);
    DestroyUiSingletons();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  void Click(const char16_t* name) {
    DuiSimulateClick(main->Element(name));
    MainWindowPump();
  }
  // Sends through the message queue, as the tray or the window manager would, and lets the window
  // handle it before returning.
  void Post(UINT msg, WPARAM wParam) {
    EXPECT_TRUE(::PostMessage(main->GetSafeHwnd(), msg, wParam, 0));
    MainWindowPump();
  }

  QTemporaryDir home;
  FakeUserSession* session = nullptr;
  CallState* calls = nullptr;
  FrequentList* frequent = nullptr;
  CDovraDlg* main = nullptr;
};

TEST_F(MainWindowTest, ExitDuringACall_EachWay_AsksFirst_CancelKeepsTheProgram) {
  const std::string question = "您当前正在通话当中，是否确定退出Zalvo并挂断所有通话？";
  // Without these two values the close button might hide the window or ask its own question first,
  // and the box counted below would not be the one about the call.
  GetSessionGlobals().CloseAction = 1;  // the close button exits
  GetSessionGlobals().CloseTips = 0;
  calls->calling = true;
  struct Way {
    const char* what;
    std::function<void()> act;
  } ways[] = {
      {"close button", [&] { Click(u"BtnClose"); }},
      {"tray exit command", [&] { Post(DUISM_MENUCOMMAND, 4); }},
      {"WM_CLOSE", [&] { Post(WM_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    // Emptied for each way, so that a size of 1 means exactly one question for this way of
    // leaving.
    g_boxes.texts.clear();
    g_boxes.press = u"BtnCancel";
    way.act();
    ASSERT_EQ(g_boxes.texts.size(), 1u) << way.what;
    EXPECT_EQ(g_boxes.texts[0], question) << way.what;
    EXPECT_TRUE(g_boxes.twoButtons[0]) << way.what;
    EXPECT_TRUE(main->IsWindowVisible()) << way.what << ": cancelled, the program goes on";
  }
  // OK ends the program (here: the window's loop, as no application object runs).
  g_boxes.texts.clear();
  g_boxes.press = u"BtnOK";
  // The same message as the third way, but answered with OK: one question again, and this time the
  // window goes.
  Post(WM_CLOSE, 0);
  EXPECT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_FALSE(main->IsWindowVisible());
}

TEST_F(MainWindowTest, FileForwardedToAPublicAccountOrConsultation_OpensThatChat) {
  std::vector<std::string> opened;
  ChatHooks& chats = GetChatHooks();
  chats.showPublicChat = [&](const CString& jid) { opened.push_back("public " + CStringToUtf8(jid)); };
  chats.showConsultChat = [&](const CString& id) { opened.push_back("consult " + CStringToUtf8(id)); };
  // The hook must have been filled by the main window; the test did not set it. Calling an empty
  // one would throw.
  ASSERT_TRUE(GetFileForwardHooks().openOtherChat);
  // The second argument picks the chat: 2 goes to the public account, 3 to the consultation. The
  // id arrives unchanged, with the "~carol" part in the second case.
  GetFileForwardHooks().openOtherChat(u"news@wypublic.example.test", 2);
  GetFileForwardHooks().openOtherChat(u"news@wypublic.example.test~carol", 3);
  EXPECT_EQ(opened, (std::vector<std::string>{"public news@wypublic.example.test",
                                              "consult news@wypublic.example.test~carol"}));
}

TEST_F(MainWindowTest, ExitWithoutACall_AsksNothing) {
  calls->calling = false;
  // The same message asks a question while a call runs; here no box may appear and the window
  // closes at once.
  Post(WM_CLOSE, 0);
  EXPECT_TRUE(g_boxes.texts.empty());
  EXPECT_FALSE(main->IsWindowVisible());
}

TEST_F(MainWindowTest, LogoutCommandDuringACall_AsksFirst) {
  calls->calling = true;
  Post(DUISM_MENUCOMMAND, 5);
  ASSERT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_EQ(g_boxes.texts[0], "您当前正在通话当中，是否确定注销Zalvo并挂断所有通话？");
  // Cancel leaves the session alone. The second command is answered with OK and adds the single
  // entry 0, so the list at the end proves that just one of the two commands logged out.
  EXPECT_TRUE(session->logouts.empty());
  g_boxes.press = u"BtnOK";
  Post(DUISM_MENUCOMMAND, 5);
  EXPECT_EQ(session->logouts, std::vector<int>{0});
}

TEST_F(MainWindowTest, SettingsPopup_FitsInsideTheWindow_WhichKeepsItsSize) {
  // A desktop with a tray: the popup offers the tray's choice too.
  TrayIcon::SetAvailableForTests(1);
  // Its destructor hands the question back to the real desktop on every way out, also when a
  // failed ASSERT returns early. Otherwise the forced answer would reach later tests.
  struct AskTheDesktopAgain {
    ~AskTheDesktopAgain() { TrayIcon::SetAvailableForTests(-1); }
  } again;
  const RECT before = main->GetWindowRect();
  const RECT screen{0, 0, 1280, 1000};
  // Twice, so that a window which grows a little with each opening, or a popup that opens just
  // once, would be noticed.
  for (int round = 0; round < 2; ++round) {
    Click(u"ButtonSetUp");
    ISkinObjResBase* popup = main->Element(u"UIFormSteUp");
    ASSERT_TRUE(DuiIsVisible(popup));
    const RECT open = main->GetWindowRect();
    EXPECT_EQ(open.Height(), before.Height());
    EXPECT_EQ(open.Width(), before.Width());
    EXPECT_LE(open.bottom, screen.bottom);
    // Without administrator buttons the popup is 200 pixels high, above the settings bar.
    const RECT p = DuiGetScreenRect(popup);
    const RECT bar = DuiGetScreenRect(main->Element(u"UifSetUp"));
    const RECT window = main->GetWindowRect();
    // The popup must end above the settings bar and stay within the window's top, left and right
    // edges, which together keep it from covering the button that closes it.
    EXPECT_EQ(p.Height(), 200);
    EXPECT_LE(p.bottom, bar.top);
    EXPECT_GE(p.top, window.top);
    EXPECT_GE(p.left, window.left);
    EXPECT_LE(p.right, window.right);
    // Its own elements are inside it, and "设置" stays on the screen.
    for (const char16_t* name : {u"SetUpCkbTopMost", u"SetUpBtnHotkey", u"BtnFeedBack", u"AetUpRdbFlashHead"}) {
      const RECT e = DuiGetScreenRect(main->Element(name));
      EXPECT_TRUE(DuiIsVisible(main->Element(name))) << CStringToUtf8(name);
      EXPECT_GE(e.top, p.top) << CStringToUtf8(name);
      EXPECT_LE(e.bottom, p.bottom) << CStringToUtf8(name);
      // Being visible and inside the popup isn't enough: a layout short of room could press an
      // element flat, so a height above 12 pixels is asked for.
      EXPECT_GT(e.Height(), 12) << CStringToUtf8(name);
    }
    const RECT setUp = DuiGetScreenRect(main->Element(u"ButtonSetUp"));
    EXPECT_LE(setUp.bottom, screen.bottom);
    EXPECT_LE(setUp.bottom, window.bottom);
    Click(u"ButtonSetUp");
    EXPECT_FALSE(DuiIsVisible(popup));
    EXPECT_EQ(main->GetWindowRect().Height(), before.Height());
  }
}

// Esc closes the settings popup; the window stays, and a second Esc does nothing.
TEST_F(MainWindowTest, SettingsPopup_EscClosesIt) {
  Click(u"ButtonSetUp");
  ISkinObjResBase* popup = main->Element(u"UIFormSteUp");
  ASSERT_TRUE(DuiIsVisible(popup));
  // The key goes to the window, not to the popup, so this also covers how the window passes Esc
  // on. The second Esc finds no popup and must not close the window in its place.
  DuiSimulateKey(main->GetSafeHwnd(), VK_ESCAPE);
  MainWindowPump();
  EXPECT_FALSE(DuiIsVisible(popup)) << "Esc left the settings popup open";
  DuiSimulateKey(main->GetSafeHwnd(), VK_ESCAPE);
  MainWindowPump();
  EXPECT_TRUE(main->IsWindowVisible());
}

// A tab's mark (a missed call, a conference, unread messages, schedules) takes no room
// the window lacks: the window keeps its size when any shows.
TEST_F(MainWindowTest, TabMarks_ShownOrNot_TheWindowKeepsItsSize) {
  const RECT before = main->GetWindowRect();
  // The marks stay on from one turn to the next, so by the last turn all four show together, which
  // is the tightest case for the width.
  for (const char16_t* mark : {u"LgoCall", u"LgoConf", u"LgoConversation", u"LgoSchedule"}) {
    DuiSetVisible(main->Element(mark), true);
    MainWindowPump();
    EXPECT_EQ(main->GetWindowRect().Width(), before.Width()) << CStringToUtf8(mark);
    EXPECT_EQ(main->GetWindowRect().Height(), before.Height()) << CStringToUtf8(mark);
  }
  for (const char16_t* mark : {u"LgoCall", u"LgoConf", u"LgoConversation", u"LgoSchedule"})
    DuiSetVisible(main->Element(mark), false);
  MainWindowPump();
  EXPECT_EQ(main->GetWindowRect().Width(), before.Width());
}

TEST_F(MainWindowTest, AlwaysOnTop_OffByDefault_TheCheckBoxTurnsItOnAndSavesIt) {
  // The always-on-top state is read from the Qt flags of the outer window, as that is what the
  // window manager is told.
  QWidget* window = TopLevelOf(main->Root());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(DuiGetCheckState(main->Element(u"SetUpCkbTopMost")), 0);
  Click(u"ButtonSetUp");
  Click(u"SetUpCkbTopMost");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt hides a widget when its window flags change, so the program has to show the window again;
  // this line fails if it doesn't.
  EXPECT_TRUE(main->IsWindowVisible());
  EXPECT_EQ(GetSessionGlobals().TopMost, 1);
  const CString publicConfig = DataModule_IniConfig::Instance()->PublicConfigPath();
  // The default is the opposite of the expected value, 0 here and 1 further down, so a key that
  // was not written fails in both places.
  EXPECT_EQ(GetPrivateProfileInt(u"Options", u"m_iTopMost", 0, publicConfig), 1);
  Click(u"SetUpCkbTopMost");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(GetPrivateProfileInt(u"Options", u"m_iTopMost", 1, publicConfig), 0);
}

TEST_F(MainWindowTest, Reconnection_RebuildsTheTopContactsList) {
  ISkinObjResBase* list = main->Element(u"LisTopContacts");
  // The one entry SetUp provided. Stopping here keeps the later count of 2 from meaning something
  // else.
  ASSERT_EQ(DuiGetCount(list), 1);
  // The reconnection loads the list from the server again: now two entries.
  frequent->items = {Top(u"bob@x"), Top(u"carol@x")};
  // The list alone changes nothing in the window; this event, with the reconnection value, is what
  // makes it ask GetTopList again.
  session->OnDataPrepared.Fire(kReconnectGraph, 1);
  MainWindowPump();
  EXPECT_EQ(DuiGetCount(list), 2);
  EXPECT_NE(DuiFindItem(list, u"carol@x"), nullptr);
}

TEST_F(MainWindowTest, SessionEndedByTheServer_ShowsItsNotice) {
  // Logged in elsewhere: OK and Cancel; Cancel stays offline and logged in.
  g_boxes.press = u"BtnCancel";
  session->connected = 0;
  // Reason 4 is the login elsewhere. The box offers two buttons, and Cancel must not lead to a
  // logout.
  session->OnDisConnect.Fire(4);
  MainWindowPump();
  ASSERT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_NE(g_boxes.texts[0].find("其他地方登录"), std::string::npos) << g_boxes.texts[0];
  EXPECT_TRUE(g_boxes.twoButtons[0]);
  EXPECT_TRUE(session->logouts.empty());
  // A locked account: one button, then the logout.
  session->OnDisConnect.Fire(5);
  MainWindowPump();
  ASSERT_EQ(g_boxes.texts.size(), 2u);
  EXPECT_EQ(g_boxes.texts[1], "您的账号已被锁定，如有疑问，请联系管理员");
  EXPECT_FALSE(g_boxes.twoButtons[1]);
  // The planned button is still BtnCancel, yet the logout follows: with one button the box merely
  // informs, and closing it doesn't prevent anything.
  EXPECT_EQ(session->logouts, std::vector<int>{0});
}

// While a logged-in session has no connection the window says so, and not that the
// connection is unencrypted; the connection back clears it.
TEST_F(MainWindowTest, ConnectionLost_OutageNoticeWhileItLasts_ClearedOnReconnection) {
  ISkinObjResBase* outage = main->Element(u"StaConnectionLost");
  ISkinObjResBase* plain = main->Element(u"StaUnencrypted");
  ASSERT_NE(outage, nullptr);
  // An unencrypted session, so that the plain notice has a reason to show and the test can see it
  // give way to the outage notice.
  session->encrypted = 0;
  session->StartReconnect();
  MainWindowPump();
  EXPECT_FALSE(DuiIsVisible(outage));
  EXPECT_TRUE(DuiIsVisible(plain));
  // The reason decides the words: 2 says that the program is reconnecting, 0 that the user is
  // off-line. Both must show the outage strip and hide the other one.
  struct Case {
    const char* name;
    int reason;
    const char* says;
  } cases[] = {{"the link lost", 2, "正在重新连接"}, {"gone off-line", 0, "已离线"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->connected = 0;
    session->OnDisConnect.Fire(c.reason);
    MainWindowPump();
    EXPECT_TRUE(DuiIsVisible(outage));
    EXPECT_NE(CStringToUtf8(DuiGetText(outage)).find(c.says), std::string::npos)
        << CStringToUtf8(DuiGetText(outage));
    EXPECT_FALSE(DuiIsVisible(plain)) << "the unencrypted strip stays while off-line";
    if (c.reason == 2) {
      // The folder must exist before the picture is saved into it.
      QDir().mkpath(ZALVO_SCREENSHOT_DIR);
      EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                       CString(ZALVO_SCREENSHOT_DIR "/main_connection_lost.png")));
    }
    // Brings the session back, which also gives the next row the connected window it starts from.
    session->StartReconnect();
    MainWindowPump();
    EXPECT_FALSE(DuiIsVisible(outage)) << "still told after the reconnection";
    EXPECT_TRUE(DuiIsVisible(plain));
  }
}

// A store that could not open, or received messages that could not be stored, are
// told in the window (until now only the headless client said so): what went wrong
// before the window was made as well as later, and the line goes once it is mended.
TEST_F(MainWindowTest, StoreProblems_TheWindowSaysSo_FromTheLoginOn_GoneWhenMended) {
  using Kind = IDbManager::StoreProblemKind;
  IDbManager* stores = GetModule<IDbManager>();
  ISkinObjResBase* strip = main->Element(u"StaStoreProblem");
  ASSERT_NE(strip, nullptr);
  EXPECT_FALSE(DuiIsVisible(strip));
  // Captures strip by reference. The window is made anew further down and strip then points to the
  // new element, so the same lambda reads the new window's text.
  auto shown = [&] { return CStringToUtf8(DuiGetText(strip)); };

  // Nobody tells the window to refresh: the report goes to the store manager, and the strip has to
  // follow by itself once the messages are pumped.
  ReportStoreNotOpen(u"/home/u/13800000001/Conv.db", u"unable to open database file");
  MainWindowPump();
  EXPECT_TRUE(DuiIsVisible(strip));
  EXPECT_NE(shown().find("Conv.db 无法打开，本次登录不保存其中的记录（unable to open database file）"), std::string::npos)
      << shown();
  EXPECT_EQ(shown().find("/home/u"), std::string::npos) << "the file's name, not its path";

  // The bare name ImMsg.db with kWriteFailed stands for received messages that could not be
  // stored. It outranks the Conv.db line, and SQLITE_READONLY is told as "文件只读".
  stores->NoteStoreProblem({u"ImMsg.db", u"SQLITE_READONLY", Kind::kWriteFailed});
  MainWindowPump();
  EXPECT_NE(shown().find("收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（文件只读）"),
            std::string::npos)
      << "messages the user misses come first: " << shown();
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/main_store_problem.png")));
  // File and kind together name the entry to remove. Conv.db was merely outranked, so its line
  // comes back.
  stores->ClearStoreProblem(u"ImMsg.db", Kind::kWriteFailed);
  MainWindowPump();
  EXPECT_NE(shown().find("Conv.db 无法打开"), std::string::npos) << shown();

  // A window made after the stores were opened reads what it missed.
  delete main;
  main = nullptr;
  MainWindowPump();
  main = new CDovraDlg;
  ASSERT_TRUE(main->Create());
  MainWindowPump();
  strip = main->Element(u"StaStoreProblem");
  EXPECT_TRUE(DuiIsVisible(strip));
  EXPECT_NE(shown().find("Conv.db 无法打开"), std::string::npos) << shown();
  for (const char16_t* file : {u"/h/ImMsg.db", u"/h/Schedule.db", u"/h/FileTransfer.db"})
    ReportStoreNotOpen(file, u"unable to open database file");
  MainWindowPump();
  EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/main_stores_not_open.png")));
  // A read-only account folder: every store says so at the login.
  stores->ForgetStoreProblems();
  // Reported as not open, but with a read-only reason; such a file does open, so the text speaks
  // of writing. The names appear in the order of the reports, three of the nine, followed by the
  // count.
  for (const char16_t* file :
       {u"/h/Group.db", u"/h/UcMsgNotify.db", u"/h/Org.db", u"/h/Call.db", u"/h/FileTransfer.db",
        u"/h/ImMsg.db", u"/h/Conv.db", u"/h/CmnConv.db", u"/h/Schedule.db"})
    ReportStoreNotOpen(file, u"attempt to write a readonly database");
  MainWindowPump();
  // They opened: not written, the reason before the names, all of them in the tooltip.
  EXPECT_EQ(
      shown(),
      "本机记录文件无法写入，新的记录未能保存（文件只读）：Group.db、UcMsgNotify.db、Org.db 等 "
      "9 个");
  // A tooltip is set when the strip has to cut its text, so an empty one shows that the whole line
  // fits.
  EXPECT_TRUE(DuiGetToolTipText(strip).IsEmpty()) << "cut: " << shown();
  EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/main_stores_read_only.png")));
  // Received messages then come, with the message file among them: both lines.
  stores->NoteStoreProblem({u"ImMsg.db", u"本机记录文件未能打开", Kind::kWriteFailed});
  MainWindowPump();
  EXPECT_EQ(shown(),
            "收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（文件只读）\n"
            "另有 9 个记录文件无法写入：Group.db、UcMsgNotify.db、Org.db 等");
  const std::string tip = CStringToUtf8(DuiGetToolTipText(strip));
  EXPECT_TRUE(tip.empty() || tip == shown()) << "the tooltip is the whole text: " << tip;
  EXPECT_TRUE(DuiSaveWindowPicture(
      main->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/main_stores_read_only_received.png")));
  stores->ClearStoreProblem(u"ImMsg.db", Kind::kWriteFailed);
  // One read-only file, as SQLite's exception words it.
  stores->ForgetStoreProblems();
  ReportStoreNotOpen(u"/h/Conv.db", u"SQLITE_READONLY[8]: attempt to write a readonly database");
  MainWindowPump();
  EXPECT_EQ(shown(), "本机记录文件 Conv.db 无法写入，新的记录未能保存（文件只读）");
  EXPECT_TRUE(DuiGetToolTipText(strip).IsEmpty()) << "cut: " << shown();
  EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/main_store_read_only_one.png")));
  stores->ForgetStoreProblems();
  // A code that may also keep a file from opening: a file that opens is not written.
  QTemporaryDir folder;
  const CString real = Utf8ToCString(folder.filePath("Call.db").toStdString());
  {
    CppSQLite3DB db;
    db.open(real.GetString());
    db.execDML(u"CREATE TABLE t(a)");
  }
  for (const CString& file : {real, CString(u"/h/Missing.db")})
    ReportStoreNotOpen(file, u"SQLITE_IOERR[10]: disk I/O error");
  // The same I/O error for both files: Call.db exists and opens, so it is told as not writable,
  // while Missing.db can't be opened. The first outranks the second.
  MainWindowPump();
  EXPECT_NE(shown().find("Call.db 无法写入"), std::string::npos) << shown();
  // Cleared as kWriteFailed although it was reported as not open: the report was filed under the
  // kind that the attempt to open the file showed. Then Missing.db is what remains.
  stores->ClearStoreProblem(real, Kind::kWriteFailed);
  MainWindowPump();
  EXPECT_NE(shown().find("Missing.db 无法打开"), std::string::npos) << shown();
  stores->ForgetStoreProblems();
  for (const char16_t* file :
       {u"/h/Group.db", u"/h/UcMsgNotify.db", u"/h/Org.db", u"/h/Call.db", u"/h/FileTransfer.db",
        u"/h/ImMsg.db", u"/h/Conv.db", u"/h/CmnConv.db", u"/h/Schedule.db"})
    ReportStoreNotOpen(file, u"attempt to write a readonly database");
  // Later writes failing on files that opened.
  for (const char16_t* file : {u"/h/Conv.db", u"/h/Group.db", u"/h/Call.db", u"/h/Org.db"})
    stores->NoteStoreProblem({file, u"SQLITE_FULL", Kind::kWriteFailed});
  // Four of the nine files now have a newer reason, the full disk. A file noted again moves to the
  // end of the list: Group.db, first before, goes behind UcMsgNotify.db, which now opens the
  // names. The reason comes from the latest entry, hence "磁盘已满" for the whole line.
  MainWindowPump();
  EXPECT_NE(shown().find("本机记录文件无法写入，新的记录未能保存（磁盘已满）：UcMsgNotify.db、"),
            std::string::npos)
      << shown();
  EXPECT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/main_stores_write_failed.png")));

  stores->ForgetStoreProblems();  // the next opening, or the logout
  MainWindowPump();
  EXPECT_FALSE(DuiIsVisible(strip));
}

// Checks the wording alone, without a window or a manager. The rows also fix the rank: received
// messages first, then failed writes, files not open, and files set aside. A line names up to
// three files and then gives the count; with A to D not open it reads "A.db、B.db、C.db 等 4 个" and
// takes its reason, e4, from the last.
TEST(StoreProblemsTextTest, EachKindSaysItsOwnAndNamesAtMostThreeFiles) {
  using Kind = IDbManager::StoreProblemKind;
  using P = IDbManager::StoreProblem;
  // A reason is recognised by SQLite's code or by its words. 1032 is 4 * 256 + 8, an extended form
  // of code 8, read-only. SQLITE_FULL_SOMETHING counts as a full disk because an underscore
  // follows the code, while SQLITE_FULLER is another word and is shown as it came. With received
  // messages the files get a second line, which repeats a reason only if it differs from the
  // first.
  const struct Case {
    const char* name;
    std::vector<P> problems;
    // A part of the text is enough here, so a row can check just the words it is about.
    const char* says;  // empty: nothing to say
  } cases[] = {
      {"nothing", {}, ""},
      {"a full disk", {{u"ImMsg.db", u"SQLITE_FULL", Kind::kWriteFailed}}, "（磁盘已满）"},
      // SQLite's long words last, so the strip's cut takes them and not the sense.
      {"a long reason",
       {{u"/f/A.db", Utf8ToCString(std::string(300, 'x')), Kind::kNotOpen}},
       "A.db 无法打开，本次登录不保存其中的记录（xxx"},
      {"not open, named by file",
       {{u"/a/b/Call.db", u"disk I/O error", Kind::kNotOpen}},
       "本机记录文件 Call.db 无法打开，本次登录不保存其中的记录（disk I/O error）"},
      {"four not open",
       {{u"/f/A.db", u"e1", Kind::kNotOpen},
        {u"/f/B.db", u"e2", Kind::kNotOpen},
        {u"/f/C.db", u"e3", Kind::kNotOpen},
        {u"/f/D.db", u"e4", Kind::kNotOpen}},
       "本机记录文件无法打开，本次登录不保存其中的记录（e4）：A.db、B.db、C.db 等 4 个"},
      // SQLite's code whatever words follow it.
      {"read-only, as the exception words it",
       {{u"/f/Conv.db", u"SQLITE_READONLY[8]: attempt to write a readonly database",
         Kind::kWriteFailed}},
       "本机记录文件 Conv.db 无法写入，新的记录未能保存（文件只读）"},
      {"read-only, an extended code",
       {{u"/f/Conv.db", u"UNKNOWN_ERROR[1032]: attempt to write a readonly database",
         Kind::kWriteFailed}},
       "（文件只读）"},
      {"a full disk in SQLite's words",
       {{u"/f/Call.db", u"database or disk is full", Kind::kWriteFailed}},
       "本机记录文件 Call.db 无法写入，新的记录未能保存（磁盘已满）"},
      {"a full disk, the code's extended name",
       {{u"/f/Call.db", u"SQLITE_FULL_SOMETHING: more", Kind::kNotOpen}},
       "（磁盘已满）"},
      {"a name that only begins like a code's",
       {{u"/f/Call.db", u"SQLITE_FULLER", Kind::kNotOpen}},
       "（SQLITE_FULLER）"},
      {"nine read-only files, the message file among them, and received messages",
       {{u"/h/Group.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/UcMsgNotify.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/CmnConv.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/Org.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/Call.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/FileTransfer.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/ImMsg.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/Conv.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"/h/Schedule.db", u"SQLITE_READONLY[8]: x", Kind::kWriteFailed},
        {u"ImMsg.db", u"本机记录文件未能打开", Kind::kWriteFailed}},
       "收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（文件只读）\n"
       "另有 9 个记录文件无法写入：Group.db、UcMsgNotify.db、CmnConv.db 等"},
      {"one file and received messages",
       {{u"ImMsg.db", u"SQLITE_FULL", Kind::kWriteFailed},
        {u"/h/Conv.db", u"SQLITE_FULL", Kind::kNotOpen}},
       "获取（磁盘已满）\n另有 1 个记录文件无法打开：Conv.db"},
      {"received messages and files with another reason",
       {{u"ImMsg.db", u"SQLITE_FULL", Kind::kWriteFailed},
        {u"/h/Conv.db", u"SQLITE_READONLY", Kind::kWriteFailed},
        {u"/h/Call.db", u"SQLITE_READONLY", Kind::kWriteFailed}},
       "获取（磁盘已满）\n另有 2 个记录文件无法写入（文件只读）：Conv.db、Call.db"},
      {"set aside", {{u"/f/Org.db", u"/f/Org.db.damaged-1", Kind::kSetAside}}, "Org.db 已损坏"},
      {"another file's write failed",
       {{u"/f/Call.db", u"SQLITE_READONLY", Kind::kWriteFailed}},
       "本机记录文件 Call.db 无法写入，新的记录未能保存（文件只读）"},
      {"received messages before other writes",
       {{u"/f/Call.db", u"SQLITE_FULL", Kind::kWriteFailed},
        {u"ImMsg.db", u"SQLITE_IOERR", Kind::kWriteFailed}},
       "收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（SQLITE_IOERR）"},
      {"a write failed before not open",
       {{u"/f/Conv.db", u"x", Kind::kNotOpen},
        {u"/f/Group.db", u"SQLITE_FULL", Kind::kWriteFailed}},
       "本机记录文件 Group.db 无法写入，新的记录未能保存（磁盘已满）"},
      {"not open before set aside",
       {{u"/f/Org.db", u"x", Kind::kSetAside}, {u"/f/Conv.db", u"y", Kind::kNotOpen}},
       "Conv.db 无法打开"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = CStringToUtf8(StoreProblemsText(c.problems));
    // Needs its own branch: searching for an empty string succeeds in any text, so the check below
    // would pass whatever was said.
    if (!*c.says) {
      EXPECT_TRUE(text.empty()) << text;
    } else {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
}

// One line per file and kind, the latest kept; the list is bounded.
TEST(StoreProblemsTextTest, TheManagerKeepsOnePerFileAndKind_AndAtMostItsBound) {
  using Kind = IDbManager::StoreProblemKind;
  // A manager of the test's own, apart from the registry, so it starts with no problems noted.
  DbManager manager;
  manager.NoteStoreProblem({u"/f/A.db", u"first", Kind::kNotOpen});
  manager.NoteStoreProblem({u"/f/A.db", u"second", Kind::kNotOpen});
  manager.NoteStoreProblem({u"/f/A.db", u"aside", Kind::kSetAside});
  // Three notes leave two entries: the second "not open" replaces the first, while the set-aside
  // note is of another kind and stands beside it.
  ASSERT_EQ(manager.StoreProblems().size(), 2u);
  EXPECT_EQ(CStringToUtf8(manager.StoreProblems()[0].detail), "second");
  // A hundred different files, each a new entry, to push the list past its bound. The newest,
  // /f/99, must still be there at the end, so what gives way is older.
  for (int i = 0; i < 100; ++i)
    manager.NoteStoreProblem({Utf8ToCString("/f/" + std::to_string(i)), u"e", Kind::kNotOpen});
  EXPECT_EQ(manager.StoreProblems().size(), IDbManager::kMaxProblems);
  EXPECT_EQ(CStringToUtf8(manager.StoreProblems().back().file), "/f/99");
}

}  // namespace

namespace {

TEST_F(MainWindowTest, EmptySearchBox_TheTitleKeepsItsHeight_ThePanelTakesTheRest) {
  // Measured before the search opens, to compare with the title's height while the box is shown.
  const int titleBefore = DuiGetRect(main->Element(u"UIFTitle")).Height();
  Click(u"BtnSearch");
  MainWindowPump();
  ASSERT_TRUE(DuiIsVisible(main->Element(u"EdtSearch")));
  EXPECT_TRUE(DuiGetText(main->Element(u"EdtSearch")).IsEmpty());
  const RECT title = DuiGetRect(main->Element(u"UIFTitle"));
  // Four pixels of play for borders. A title that stretched to fill the room the empty results
  // leave would be far beyond that.
  EXPECT_LE(title.Height(), titleBefore + 4);
  EXPECT_EQ(DuiGetRect(main->Element(u"EdtSearch")).Height(), 28);
  const RECT panel = DuiGetRect(main->Element(u"UIFormSearch"));
  // The panel takes what the title leaves, with the same play: in a window 600 high with a title
  // of 100 it must be at least 496.
  EXPECT_GE(panel.Height(), main->GetWindowRect().Height() - title.Height() - 4);
}

}  // namespace

namespace {

// Buttons whose windows are not part of this program (their hooks unset) are disabled;
// pressing every control of every page leaves the window usable: its size, its tabs
// and the way back to the conversations.
TEST_F(MainWindowTest, UnbuiltButtons_AreDisabled_AndNothingTrapsTheUser) {
  const RECT before = main->GetWindowRect();
  // SetUp installs no hook for these two, and the page disables a button that would open nothing.
  for (const char16_t* name : {u"SetUpBtnHotkey", u"BtnCreateTenement"}) {
    EXPECT_FALSE(DuiIsEnabled(main->Element(name))) << CStringToUtf8(name);
  }
  // Feedback opens the customer-service chat, which the main window's chats provide.
  for (const char16_t* name : {u"BtnFeedBack", u"SetUpCkbTopMost", u"SetUpBtnUpdateOrganization", u"BtnDial", u"BtnConf",
                               u"SetUpBtnUpdateVersion", u"SetUpBtnCallLength", u"SetUpCkbAutoRun"}) {
    EXPECT_TRUE(DuiIsEnabled(main->Element(name))) << CStringToUtf8(name);
  }
  // The conversations tab comes last, so the check after the loop finds the conversation list in
  // front again.
  const char16_t* tabs[] = {u"RdbCall", u"RdbConf", u"RdbMore", u"RdbCommunication", u"RdbConversation"};
  const char16_t* controls[] = {u"BtnDial", u"BtnDialHide", u"BtnCall", u"BtnConf", u"BtnReGet",
                                u"BtnGetData", u"BtnCreateTenement", u"CkbCall"};
  for (const char16_t* tab : tabs) {
    SCOPED_TRACE(CStringToUtf8(tab));
    Click(tab);
    for (const char16_t* control : controls) {
      // Pressed as a user could: a control that is hidden on this tab or disabled is passed over.
      // Message boxes that come up are answered by AnswerBox and don't hold the test up.
      if (DuiIsVisible(main->Element(control)) && DuiIsEnabled(main->Element(control))) Click(control);
    }
    // Opens the popup, and the same button closes it after the presses. Whatever those did, the
    // popup must be gone, the window must have its old size and the tabs must still be in reach.
    Click(u"ButtonSetUp");
    for (const char16_t* control : {u"SetUpBtnHotkey", u"SetUpBtnUpdateVersion", u"SetUpCkbAutoLogin"}) {
      if (DuiIsEnabled(main->Element(control))) Click(control);
    }
    Click(u"ButtonSetUp");
    EXPECT_FALSE(DuiIsVisible(main->Element(u"UIFormSteUp")));
    EXPECT_TRUE(main->IsWindowVisible());
    const RECT now = main->GetWindowRect();
    EXPECT_EQ(now.Height(), before.Height());
    EXPECT_EQ(now.Width(), before.Width());
    for (const char16_t* t : tabs) EXPECT_TRUE(DuiIsVisible(main->Element(t))) << CStringToUtf8(t);
  }
  EXPECT_TRUE(DuiIsVisible(main->Element(u"LisConversation")));
}

TEST_F(MainWindowTest, EditContextMenus_SpeakTheProgramsLanguage_AndAct) {
  // The program's text table is read before its main window is made.
  LoadStringResourceFrom(CString(ZALVO_BUILD_DIR "/language/stringResource.ini"));
  // The window from SetUp was made before the texts were loaded, so its menus still have the
  // earlier ones. A new window takes them from the table.
  delete main;
  MainWindowPump();
  main = new CDovraDlg;
  ASSERT_TRUE(main->Create());
  MainWindowPump();
  for (const char16_t* name : {u"EdtSearch", u"EdtSignature", u"EdtDialNum"}) {
    SCOPED_TRACE(CStringToUtf8(name));
    ISkinMenu* menu = DuiGetEditMenu(main->Element(name));
    ASSERT_NE(menu, nullptr);
    // The menu's order is fixed as copy, paste, delete, cut, and the choices 3 and 1 further down
    // rely on it.
    EXPECT_EQ(DuiGetMenuItemText(menu, 0), StringTable::UICommon::Copy);
    EXPECT_EQ(DuiGetMenuItemText(menu, 1), StringTable::UICommon::Paste);
    EXPECT_EQ(DuiGetMenuItemText(menu, 2), StringTable::UICommon::Delete);
    EXPECT_EQ(DuiGetMenuItemText(menu, 3), StringTable::UICommon::Cut);
    // The lines above compare the menu with the table and would also hold if both were empty; this
    // one shows that the file's texts were really loaded.
    EXPECT_EQ(CStringToUtf8(StringTable::UICommon::Cut), "剪切");
  }
  // The search box's cut and paste work on its text.
  ISkinObjResBase* edit = main->Element(u"EdtSearch");
  ISkinMenu* menu = DuiGetEditMenu(edit);
  Click(u"BtnSearch");
  DuiSetText(edit, u"abc");
  // The kit's interface offers no way to select text here, so the test goes to the Qt line edit
  // behind it.
  auto* line = qobject_cast<QLineEdit*>(reinterpret_cast<QObject*>(edit));
  ASSERT_NE(line, nullptr);
  line->selectAll();
  // Cut takes the selected "abc" out of the box, and paste (1) brings it back, so the text went by
  // way of the clipboard.
  DuiSimulateMenuChoice(menu, 3);
  MainWindowPump();
  EXPECT_EQ(DuiGetText(edit), CString());
  DuiSimulateMenuChoice(menu, 1);
  MainWindowPump();
  EXPECT_EQ(DuiGetText(edit), CString(u"abc"));
  EXPECT_EQ(DuiGetEditMenu(main->Element(u"BtnSearch")), nullptr);  // not an edit
  // The texts are static and outlive this test, so the table is loaded again from another file
  // before it ends.
  LoadStringResourceFrom(CString(ZALVO_BUILD_DIR "/language/none.ini"));
}

TEST_F(MainWindowTest, SoftPhoneBinding_FailureToldOnTheWindow_StateShownInTheCombo) {
  UIAgentImpl* ui = UIAgentImpl::Instance();
  ui->ShowBindFailure();
  ASSERT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_EQ(g_boxes.texts[0], "绑定软电话失败，可能是系统没有音频输入输出设备");
  EXPECT_FALSE(g_boxes.twoButtons[0]);
  // While the login dialog is open nothing is told.
  ui->RegisterForm(kFormLogin, main);
  ui->ShowBindFailure();
  ui->UnregisterForm(kFormLogin);
  EXPECT_EQ(g_boxes.texts.size(), 1u);
  // A bind notification shows the state in the combo without binding anything.
  ISkinObjResBase* combo = main->Element(u"CmbBind");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(DuiGetCount(combo), 2);
  // BindType and the combo's index run opposite ways: 1 selects item 0, and 0 selects item 1.
  GetSessionGlobals().BindType = 1;
  ui->OnBindPhoneNtyUI(0);
  MainWindowPump();
  EXPECT_EQ(DuiGetComboSel(combo), 0);
  GetSessionGlobals().BindType = 0;
  // BindType already says 0, which would select item 1, but with the flag set the combo must stay
  // at item 0. The next call, without the flag, makes the change.
  ui->OnBindPhoneNtyUI(1);  // the notice's flag set: left as it is
  MainWindowPump();
  EXPECT_EQ(DuiGetComboSel(combo), 0);
  ui->OnBindPhoneNtyUI(0);
  MainWindowPump();
  EXPECT_EQ(DuiGetComboSel(combo), 1);
  ui->OnBindState(2, CString());  // the combo has no third item: unchanged
  MainWindowPump();
  EXPECT_EQ(DuiGetComboSel(combo), 1);
  // Changing the combo from code must not act like a choice by the user, which would bind the
  // phone; EnableSip was not called once in the whole test.
  EXPECT_EQ(calls->enableSipCalls, 0);
}

}  // namespace
