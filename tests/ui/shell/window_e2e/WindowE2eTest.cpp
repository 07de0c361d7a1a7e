// The windowed client as a person uses it, against a live development server: the
// login dialog (a wrong password, then the right one), the main window filled with the
// directory, and a message from bob arriving in the recent list, the unread list, the
// tray and the message tip. Screenshots land in build/screenshots/ (run under xvfb-run
// with QT_QPA_PLATFORM=xcb to draw through X).
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/app/CMyApp.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "org/group/IStorage_Group.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/GroupInfo.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/dialogs/quit/CQuitNotifyForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/tray/TrayIcon.h"
#include "ui/shell/uiagents/SessionNoticeAgent.h"

namespace {

DevServer* g_server = nullptr;

CString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

void WindowPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Lets layouts settle before a picture is taken.
// What the login dialog's hook does: the typed account and a click, then (for a wrong
// password) the answer, and the right password.
struct LoginScript {
  std::string password = "alice123";
  bool wrongFirst = false;
  CString wrongText;
  bool shot = false;
};
LoginScript g_script;

void TypeAndLogin(CLoginForm* form, const std::string& password) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  WindowPump();  // the typed account is looked up first: an unknown one empties the password
  DuiSetText(form->Element(u"EdtUserPsd"), Utf8ToCString(password));
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

void WindowOnLoginShown(CLoginForm* form) {
  if (g_script.shot) {
    DuiSetText(form->Element(u"EdtUserNo"), u"13800000001");
    WindowPump();
    DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
    DuiSetCheckState(form->Element(u"CkBAutoLogin"), 1);
    WindowPump();
    DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("login_dialog"));
    DuiSimulateClick(form->Element(u"BtnSetServer"));
    WindowPump();
    DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("login_server_settings"));
    DuiSimulateClick(DuiFindChild(form->Element(u"UifSetServer"), u"BtnReturnLogin", false));
    WindowPump();
  }
  if (g_script.wrongFirst) {
    TypeAndLogin(form, "not-the-password");
    WaitUntil([&] { return !DuiGetText(form->Element(u"StaErrorCode")).IsEmpty(); }, 20000);
    g_script.wrongText = DuiGetText(form->Element(u"StaErrorCode"));
  }
  TypeAndLogin(form, g_script.password);
}

class WindowE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"}, SeedNames::kHan);
    g_server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    g_server->Reset();
    ASSERT_TRUE(StartWindowedProgram(*g_server, home));
    CLoginForm::SetShownHook(&WindowOnLoginShown);
    g_script = LoginScript();
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    WindowPump();
    StopProgramModules();
  }

  // The main window, made as the program makes it: its initialisation runs the login.
  bool OpenMain() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    return main->Create();
  }

  // bob, as a separate headless client, sends alice texts.
  bool BobSends(const std::vector<std::string>& texts) {
    QTemporaryDir bobHome;
    QProcess bob;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", bobHome.path());
    env.insert("XDG_DOCUMENTS_DIR", bobHome.path());
    env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(g_server->CertFile()));
    bob.setProcessEnvironment(env);
    bob.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {"--server", QString::fromStdString(g_server->Host() + ":" + std::to_string(g_server->C2sPort())),
                        "--user", "13800000002", "--password", "bob123", "--send-to", "alice", "--exit-when-ready"};
    for (const std::string& t : texts) args << "--text" << QString::fromStdString(t);
    bob.start(ZALVO_PROGRAM, args);
    if (!bob.waitForStarted(10000)) return false;
    const bool done = WaitUntil([&] { return bob.state() == QProcess::NotRunning; }, 30000);
    if (!done) bob.kill();
    return done && bob.exitCode() == 0;
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
};

TEST_F(WindowE2eTest, WrongPasswordThenRight_ShowsTheTextThenTheFilledMainWindow) {
  g_script.wrongFirst = true;
  g_script.shot = true;
  ASSERT_TRUE(OpenMain());
  EXPECT_EQ(g_script.wrongText, CString(u"密码错误，请重新输入"));
  ASSERT_TRUE(main->IsWindowVisible());
  EXPECT_EQ(TrayIcon::Existing()->State(), TrayIcon::kOnline);
  // The directory: the seed tenant's departments, the first selected with its members.
  ISkinObjResBase* tree = main->Element(u"LisDepartment");
  ASSERT_GT(DuiGetCount(tree), 0);
  EXPECT_FALSE(main->CurrentDepartment().IsEmpty());
  EXPECT_GT(DuiGetCount(main->Element(u"LisMembers")), 0);
  EXPECT_EQ(DuiGetCount(main->Element(u"LisMembers")),
            static_cast<int>(std::min<size_t>(main->MemberQueue().size(), CDovraDlg::kMemberBatch)));
  // The own card.
  EXPECT_FALSE(DuiGetText(main->Element(u"BtnCircle")).IsEmpty());
  // The account and its choices are remembered for the next start.
  const SessionGlobals& g = GetSessionGlobals();
  EXPECT_EQ(g.RecentUser, CString(u"13800000001"));
  EXPECT_EQ(g.UsersDir.count(u"13800000001"), 1u);
}

TEST_F(WindowE2eTest, MessageFromBob_EntersTheRecentListWithABadgeAndTheUnreadList) {
  ASSERT_TRUE(OpenMain());
  ASSERT_TRUE(main->IsWindowVisible());
  const CString bob = Utf8ToCString(g_server->UserJid("bob"));
  ASSERT_TRUE(BobSends({"你好 Alice", "在吗？"}));
  ASSERT_TRUE(WaitUntil([&] { return main->Unread().CountOf(bob) == 2; }, 20000)) << main->Unread().CountOf(bob);
  // The recent list is rebuilt from its store within 100 ms of the change.
  ISkinObjResBase* list = main->Element(u"LisConversation");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(list, bob) != nullptr; }, 5000));
  ISkinObjResBase* item = DuiFindItem(list, bob);
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(DuiFindChild(item = DuiFindItem(list, bob), u"StaCount", true)) == u"2"; }, 5000));
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(item, u"StaCount", true)));
  EXPECT_EQ(DuiGetText(DuiFindChild(item, u"StaDescribe", true)), CString(u"在吗？"));
  EXPECT_TRUE(DuiIsVisible(main->Element(u"LgoConversation")));
  // Notification type 2: the tray flashes bob's picture and the tip lists him.
  ASSERT_EQ(TrayIcon::Existing()->Senders().size(), 1u);
  EXPECT_EQ(TrayIcon::Existing()->Senders()[0], bob);
  EXPECT_TRUE(TrayIcon::Existing()->IsFlashing());
  EXPECT_EQ(main->MessageTip()->NewestTipKey(), bob);

  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_conversations")))
      << "main_conversations did not settle";
  // The badge and the time are drawn whole inside their line.
  for (const char16_t* name : {u"StaCount", u"StaTime", u"StaName", u"StaDescribe"}) {
    const RECT inner = DuiGetScreenRect(DuiFindChild(item, name, true));
    const RECT line = DuiGetScreenRect(item);
    EXPECT_GE(inner.top, line.top) << CStringToUtf8(name);
    EXPECT_LE(inner.bottom, line.bottom) << CStringToUtf8(name);
    ISkinObjResBase* label = DuiFindChild(item, name, true);
    EXPECT_GE(inner.Width(), DuiMeasureText(label, DuiGetText(label))) << CStringToUtf8(name);
  }
  // The badge is a round mark at least as wide as it is high.
  const RECT badge = DuiGetRect(DuiFindChild(item, u"StaCount", true));
  EXPECT_GE(badge.Width(), badge.Height());
  // The settings popup opens inside the window, which keeps its size.
  const RECT before = main->GetWindowRect();
  DuiSimulateClick(main->Element(u"ButtonSetUp"));
  EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UIFormSteUp")); }, 5000))
      << "the settings popup did not open";
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_settings")))
      << "main_settings did not settle";
  EXPECT_EQ(main->GetWindowRect().Height(), before.Height());
  DuiSimulateClick(main->Element(u"ButtonSetUp"));
  WindowPump();
  main->ShowTipAtTray();
  EXPECT_TRUE(SaveSettledPicture(main->MessageTip()->GetSafeHwnd(), Shot("unread_list")))
      << "unread_list did not settle";

  // Ignore-all marks the conversation read: badge, tab dot and tray flashing go.
  main->OnTipCommand(2, 0);
  WindowPump();
  EXPECT_EQ(main->Unread().CountOf(bob), 0);
  EXPECT_FALSE(DuiIsVisible(main->Element(u"LgoConversation")));
  EXPECT_TRUE(TrayIcon::Existing()->Senders().empty());
  item = DuiFindItem(list, bob);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(item, u"StaCount", true)));
}

TEST_F(WindowE2eTest, ContactsTab_SelectingADepartmentListsItsSubtreeMembers) {
  ASSERT_TRUE(OpenMain());
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  WindowPump();
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifCommunication")));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifConversation")));
  ISkinObjResBase* tree = main->Element(u"LisDepartment");
  // The development tenant: 总部 with 研发部 (测试组, 运维组) and 市场部 below it.
  ISkinObjResBase* rd = DuiFindItem(tree, u"d-rd");
  ASSERT_NE(rd, nullptr);
  DuiSimulateClick(DuiFindChild(rd, u"RdbDepartment", false));
  ASSERT_TRUE(WaitUntil([&] { return main->CurrentDepartment() == u"d-rd"; }, 3000));
  EXPECT_NE(DuiFindItem(tree, u"d-qa"), nullptr);
  ISkinObjResBase* members = main->Element(u"LisMembers");
  EXPECT_GT(DuiGetCount(members), 0);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_directory")))
      << "main_directory did not settle";
}

}  // namespace

namespace {

TEST_F(WindowE2eTest, SearchAsYouType_PinyinKey_ListsTheMemberUnderItsHeader) {
  ASSERT_TRUE(OpenMain());
  DuiSimulateClick(main->Element(u"BtnSearch"));
  WindowPump();
  EXPECT_TRUE(DuiIsVisible(main->Element(u"EdtSearch")));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifTab")));
  DuiSimulateFocus(main->Element(u"EdtSearch"), true);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("search_empty")))
      << "search_empty did not settle";
  DuiSimulateTyping(main->Element(u"EdtSearch"), u"wangwu");
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(list) && DuiGetCount(list) >= 2; }, 5000));
  ISkinObjResBase* header = DuiGetItem(list, 0);
  EXPECT_EQ(DuiGetItemTag(header), 4);
  EXPECT_EQ(DuiGetText(DuiFindChild(DuiFindChild(header, u"UifConst", true), u"StaName", false)),
            CString(u"来自组织架构"));
  ISkinObjResBase* first = DuiGetItem(list, 1);
  EXPECT_EQ(DuiGetItemTag(first), 0);
  EXPECT_EQ(DuiGetText(DuiFindChild(DuiFindChild(first, u"UifItemResult", true), u"StaName", true)),
            CString(u"王五"));
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("search_pinyin")))
      << "search_pinyin did not settle";
  // Escape closes the search and brings the tabs back.
  DuiSimulateClick(main->Element(u"BtnSearchClose"));
  WindowPump();
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifTab")));
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifContent")));
}

// A room the user is in is found by its name in the main window's search, under the
// room header.
TEST_F(WindowE2eTest, Search_RoomName_ListsTheRoomUnderItsHeader) {
  ASSERT_TRUE(OpenMain());
  ICtrl_Group* group = GetModule<ICtrl_Group>();
  ASSERT_NE(group, nullptr);
  group->CreateChatRoom(u"产品讨论组", CString(), {Utf8ToCString(g_server->UserJid("bob"))}, false);
  IStorage_Group* rooms = GetModule<IStorage_Group>();
  ASSERT_NE(rooms, nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<GroupInfo> all;
    rooms->GetAllRooms(all);
    return !all.empty();
  }, 20000));
  DuiSimulateClick(main->Element(u"BtnSearch"));
  WindowPump();
  DuiSimulateFocus(main->Element(u"EdtSearch"), true);
  DuiSimulateTyping(main->Element(u"EdtSearch"), u"讨论");
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(list) && DuiGetCount(list) >= 2; }, 5000));
  bool header = false, room = false;
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* line = DuiGetItem(list, i);
    if (DuiGetItemTag(line) == 4 &&
        DuiGetText(DuiFindChild(DuiFindChild(line, u"UifConst", true), u"StaName", false)) == u"来自群组") {
      header = true;
    }
    if (DuiGetItemTag(line) == 1 &&
        DuiGetText(DuiFindChild(DuiFindChild(line, u"UifItemResult", true), u"StaName", true)) == u"产品讨论组") {
      room = true;
    }
  }
  EXPECT_TRUE(header);
  EXPECT_TRUE(room);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("search_room")))
      << "search_room did not settle";
}

std::vector<CString> g_notices;

// The same account logged in elsewhere ends this session: the window says so (OK and
// Cancel), and after Cancel it stays offline.
TEST_F(WindowE2eTest, LoggedInElsewhere_ShowsTheNotice) {
  ASSERT_TRUE(OpenMain());
  g_notices.clear();
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    g_notices.push_back(DuiGetText(box->Element(u"StaContent")));
    DuiSaveWindowPicture(box->GetSafeHwnd(), Shot("logged_in_elsewhere"));
    DuiSimulateClick(box->Element(u"BtnCancel"));
  });
  QTemporaryDir otherHome;
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", otherHome.path());
  env.insert("XDG_DOCUMENTS_DIR", otherHome.path());
  env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(g_server->CertFile()));
  other.setProcessEnvironment(env);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(ZALVO_PROGRAM, {"--server", QString::fromStdString(g_server->Host() + ":" + std::to_string(g_server->C2sPort())),
                              "--user", "13800000001", "--password", "alice123", "--exit-when-ready"});
  ASSERT_TRUE(other.waitForStarted(10000));
  const bool shown = WaitUntil([&] { return !g_notices.empty(); }, 30000);
  WaitUntil([&] { return other.state() == QProcess::NotRunning; }, 30000);
  if (other.state() != QProcess::NotRunning) other.kill();
  SetMessageBoxShownHook(nullptr);
  ASSERT_TRUE(shown);
  EXPECT_EQ(g_notices[0], CString(u"您的账号已在其他地方登录"));
  EXPECT_EQ(TrayIcon::Existing()->State(), TrayIcon::kOffline);
  EXPECT_TRUE(main->IsWindowVisible());
}

void OnQuitShown(CQuitNotifyForm* form) {
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("quit_notice"));
  DuiSetCheckState(form->Element(u"CkbNoNotify"), 1);
  DuiSimulateClick(form->Element(u"BtnConfirm"));
}

TEST_F(WindowE2eTest, CloseButton_AsksOnce_ThenHidesToTheTrayWithoutAsking) {
  // A desktop with a tray: the window is hidden there.
  TrayIcon::SetAvailableForTests(1);
  struct Restore {
    ~Restore() { TrayIcon::SetAvailableForTests(-1); }
  } restore;
  ASSERT_TRUE(OpenMain());
  CQuitNotifyForm::SetShownHook(&OnQuitShown);
  DuiSimulateClick(main->Element(u"BtnClose"));
  ASSERT_TRUE(WaitUntil([&] { return !main->IsWindowVisible(); }, 5000));
  // Any further question is answered with Cancel, so a wrong ask cannot hang the test.
  CQuitNotifyForm::SetShownHook([](CQuitNotifyForm* form) { form->EndDialog(IDCANCEL); });
  EXPECT_EQ(GetSessionGlobals().CloseTips, 0);
  EXPECT_EQ(GetSessionGlobals().CloseAction, 0);
  // A second start (4029, wParam 5) brings it back; the next close asks nothing.
  (void)PostMessage(main->GetSafeHwnd(), CDovraDlg::kActivateMessage, 5, 0);
  ASSERT_TRUE(WaitUntil([&] { return main->IsWindowVisible(); }, 3000));
  DuiSimulateClick(main->Element(u"BtnClose"));
  ASSERT_TRUE(WaitUntil([&] { return !main->IsWindowVisible(); }, 3000));
  EXPECT_EQ(CQuitNotifyForm::Running(), nullptr);
  CQuitNotifyForm::SetShownHook(nullptr);
}

// The directory's member menu and the own card: a right click offers the member's
// menu, "查看资料" opens the colleague's card, and the own card opens the own profile.
TEST_F(WindowE2eTest, MemberMenuAndOwnCard_OpenTheCardAndTheProfile) {
  ASSERT_TRUE(OpenMain());
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  WindowPump();
  ISkinObjResBase* members = main->Element(u"LisMembers");
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCount(members) > 0; }, 5000));
  ISkinObjResBase* other = nullptr;
  for (int i = 0; i < DuiGetCount(members) && !other; ++i)
    if (!IsMyself(DuiGetItemName(DuiGetItem(members, i)))) other = DuiGetItem(members, i);
  ASSERT_NE(other, nullptr);
  const CString jid = DuiGetItemName(other);
  DuiSimulateRightClick(other);
  PopupMenuManager* menus = PopupMenuManager::Existing();
  ASSERT_TRUE(WaitUntil([&] { return DuiIsMenuOpen(menus->Menu(u"PmContacts")); }, 3000));
  EXPECT_EQ(menus->Subject(), jid);
  DuiSimulateMenuChoice(menus->Menu(u"PmContacts"), 19);
  ASSERT_TRUE(WaitUntil([&] { return CContactsInfoForm::FindContactsInfoForm(jid) != nullptr; }, 3000));
  EXPECT_EQ(DuiGetText(CContactsInfoForm::FindContactsInfoForm(jid)->Element(u"StaName")).Find(
                GetDisplayName(jid)), 0);
  DuiSimulateClick(main->Element(u"BtnCircle"));
  ASSERT_TRUE(WaitUntil([&] { return CPersonalInfoForm::Existing() != nullptr; }, 3000));
  CContactsInfoForm::CloseAll();
  CPersonalInfoForm::Existing()->CloseForm();
}

}  // namespace

namespace {

// What a line of the search or member list shows, for comparing lines refilled in
// place with lines made afresh from their form.
std::vector<std::string> Lines(ISkinObjResBase* list) {
  std::vector<std::string> out;
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* item = DuiGetItem(list, i);
    std::string line = CStringToUtf8(DuiGetItemName(item)) + "|" + std::to_string(DuiGetItemTag(item)) + "|" +
                       std::to_string(DuiGetRect(item).Height()) + "|" +
                       (DuiGetSelectedItem(list) == item ? "selected" : "-");
    if (ISkinObjResBase* header = DuiFindChild(item, u"UifConst", true)) {
      line += std::string("|header ") + (DuiIsVisible(header) ? "shown " : "hidden ");
      if (DuiIsVisible(header)) line += CStringToUtf8(DuiGetText(DuiFindChild(header, u"StaName", false)));
    }
    ISkinObjResBase* result = DuiFindChild(item, u"UifItemResult", true);
    if (result && !DuiIsVisible(result)) {
      out.push_back(line);
      continue;
    }
    ISkinObjResBase* body = result ? result : item;
    for (const char16_t* name : {u"StaName", u"StaDescribe", u"StaTime"}) {
      if (ISkinObjResBase* label = DuiFindChild(body, name, true))
        line += "|" + CStringToUtf8(DuiGetText(label));
    }
    if (ISkinObjResBase* state = DuiFindChild(body, u"LgoState", true))
      line += DuiIsVisible(state) ? "|presence" : "|-";
    line += DuiHasImage(DuiFindChild(body, u"LgoHead", true)) ? "|head" : "|no head";
    out.push_back(line);
  }
  return out;
}

// The lines a search of the key shows in an emptied list, once the cards of every
// member it lists have come: a card that comes while a list is being taken would
// leave that list with the digest's texts, unlike every list after it.
std::vector<std::string> FreshLines(CDovraDlg* main, ISkinObjResBase* list, const CString& key) {
  auto* org = GetModule<ICtrl_Org>();
  auto cardsCame = [&] {
    for (int i = 0; i < DuiGetCount(list); ++i) {
      ISkinObjResBase* item = DuiGetItem(list, i);
      if (DuiGetItemTag(item) != 0) continue;  // not a member line
      const OrgMember* member = org->GetMember(DuiGetItemName(item));
      if (!member || member->Kind == 0) return false;
    }
    return true;
  };
  DuiRemoveAllItems(list);
  main->RunSearch(key);
  WindowPump();
  if (!WaitUntil(cardsCame, 20000))
    ADD_FAILURE() << "the cards of the members found for " << CStringToUtf8(key) << " did not come";
  // Taken again after the wait, whether or not a card came in it.
  DuiRemoveAllItems(list);
  main->RunSearch(key);
  WindowPump();
  return Lines(list);
}

// Keys typed one after another refill the result lines of the key before; each key
// lists exactly what a search into an empty list lists, headers and results alike.
TEST_F(WindowE2eTest, SearchAsYouType_LinesRefilledFromKeyToKey_ShowWhatAFreshListShows) {
  ASSERT_TRUE(OpenMain());
  ICtrl_Group* group = GetModule<ICtrl_Group>();
  ASSERT_NE(group, nullptr);
  group->CreateChatRoom(u"王五的讨论组", CString(), {Utf8ToCString(g_server->UserJid("bob"))}, false);
  IStorage_Group* rooms = GetModule<IStorage_Group>();
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<GroupInfo> all;
    rooms->GetAllRooms(all);
    return !all.empty();
  }, 20000));
  DuiSimulateClick(main->Element(u"BtnSearch"));
  WindowPump();
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  // A member line of a member known only from the digest asks for the card; a search
  // after the card has come shows its name and title. Fresh lines are taken once the
  // cards of every member listed are there, so that the refilled lines after them show
  // the same cards.
  ASSERT_NE(GetModule<ICtrl_Org>(), nullptr);
  // Fresh: each key into an emptied list.
  const std::vector<CString> keys = {u"w", u"wangwu", u"讨论", u"zzzz", u"wangwu", u"w", u"讨论"};
  std::map<std::u16string, std::vector<std::string>> fresh;
  for (const CString& key : keys) fresh[key.str()] = FreshLines(main, list, key);
  EXPECT_GE(fresh[u"wangwu"].size(), 2u);
  EXPECT_GE(fresh[u"讨论"].size(), 2u);
  EXPECT_TRUE(fresh[u"zzzz"].empty());
  // Refilled: the same keys one after another, as typing runs them.
  for (const CString& key : keys) {
    main->RunSearch(key);
    WindowPump();
    EXPECT_EQ(Lines(list), fresh[key.str()]) << CStringToUtf8(key);
  }
}

// Keys typed faster than the search's pause, keys deleted, and keys typed after the
// connection was lost and made again: each time the list shows, in order, the lines a
// search of the box's text into an empty list shows.
TEST_F(WindowE2eTest, SearchAsYouType_FastTypingDeletingAndReconnection_ShowTheBoxTextsLines) {
  ASSERT_TRUE(OpenMain());
  DuiSimulateClick(main->Element(u"BtnSearch"));
  WindowPump();
  ISkinObjResBase* list = main->Element(u"LisSearchResult");
  ISkinObjResBase* edit = main->Element(u"EdtSearch");
  ASSERT_NE(GetModule<ICtrl_Org>(), nullptr);
  std::map<std::u16string, std::vector<std::string>> fresh;
  for (const CString& key :
       {CString(u"w"), CString(u"wang"), CString(u"wangwu"), CString(u"z"), CString(u"zh")})
    fresh[key.str()] = FreshLines(main, list, key);
  ASSERT_GE(fresh[u"wangwu"].size(), 2u);
  // A list of another key first, so that every line is refilled.
  main->RunSearch(u"z");
  WindowPump();
  DuiSetFocus(edit);
  auto showsText = [&](const CString& key) {
    if (WaitUntil([&] { return DuiGetText(edit) == key && Lines(list) == fresh[key.str()]; }, 5000))
      return true;
    ADD_FAILURE() << "box: " << CStringToUtf8(DuiGetText(edit)) << "\nshown:\n"
                  << ::testing::PrintToString(Lines(list)) << "\nfresh:\n"
                  << ::testing::PrintToString(fresh[key.str()]);
    return false;
  };
  DuiSetText(edit, CString());
  DuiSimulateTyping(edit, u"wangwu");
  EXPECT_TRUE(showsText(u"wangwu")) << "the lines of wangwu did not show after fast typing";
  DuiSimulateKey(main->GetSafeHwnd(), VK_BACK);
  DuiSimulateKey(main->GetSafeHwnd(), VK_BACK);
  EXPECT_TRUE(showsText(u"wang")) << "the lines of wang did not show after deleting";
  for (int i = 0; i < 3; ++i) DuiSimulateKey(main->GetSafeHwnd(), VK_BACK);
  EXPECT_TRUE(showsText(u"w")) << "the lines of w did not show after deleting";
  // The connection lost and made again.
  struct Reconnected {
    int count = 0;
    void On() { ++count; }
    ~Reconnected() {
      SessionNoticeAgent::SetReconnectDelayForTests(SessionNoticeAgent::kReconnectMs);
    }
  } reconnected;
  SessionNoticeAgent::SetReconnectDelayForTests(300);
  auto* session = GetModule<ICtrl_UserSession>();
  session->OnConnect.Connect(MakeDelegate(&reconnected, &Reconnected::On));
  ASSERT_EQ(g_server->DropUser("alice", "abrupt"), 1);
  const bool back =
      WaitUntil([&] { return reconnected.count > 0 && session->IsConnected(); }, 30000);
  session->OnConnect.Disconnect(MakeDelegate(&reconnected, &Reconnected::On));
  ASSERT_TRUE(back) << "the connection was not made again";
  DuiSimulateKey(main->GetSafeHwnd(), VK_BACK);
  DuiSimulateTyping(edit, u"zh");
  EXPECT_TRUE(showsText(u"zh")) << "the lines of zh did not show after the reconnection";
  DuiSimulateKey(main->GetSafeHwnd(), VK_BACK);
  EXPECT_TRUE(showsText(u"z")) << "the lines of z did not show after the reconnection";
}

// A department selected after another lists its members in lines refilled in place,
// as a selection into an empty list lists them; a line selected before is not carried
// over.
TEST_F(WindowE2eTest, DepartmentSelected_MemberLinesRefilled_ShowWhatAFreshListShows) {
  ASSERT_TRUE(OpenMain());
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  WindowPump();
  ISkinObjResBase* tree = main->Element(u"LisDepartment");
  ISkinObjResBase* members = main->Element(u"LisMembers");
  // Selected as a click on its name selects it, without opening or closing a branch.
  auto select = [&](const char16_t* id) {
    ISkinObjResBase* item = DuiFindItem(tree, id);
    if (!item) return false;
    DuiSelectItem(item, false);
    DuiSetCheckState(DuiFindChild(item, u"RdbDepartment", false), 1);
    main->SelectDepartment();
    return main->CurrentDepartment() == id;
  };
  // A line of a member known only from the digest asks for the card; its title shows
  // when the card has come. A line is compared once its card is there and shown.
  auto* org = GetModule<ICtrl_Org>();
  ASSERT_NE(org, nullptr);
  auto cardsShown = [&] {
    for (int i = 0; i < DuiGetCount(members); ++i) {
      ISkinObjResBase* item = DuiGetItem(members, i);
      const OrgMember* member = org->GetMember(DuiGetItemName(item));
      if (!member || member->Kind == 0 ||
          DuiGetText(DuiFindChild(item, u"StaDescribe", true)) != member->WorkInfo->Title)
        return false;
    }
    return true;
  };
  const std::vector<const char16_t*> order = {u"d-hq", u"d-mkt", u"d-rd", u"d-hq", u"d-mkt"};
  std::map<std::u16string, std::vector<std::string>> fresh;
  for (const char16_t* id : order) {
    ASSERT_TRUE(select(id == std::u16string_view(u"d-mkt") ? u"d-rd" : u"d-mkt"));
    DuiRemoveAllItems(members);
    ASSERT_TRUE(select(id));
    WindowPump();
    ASSERT_TRUE(WaitUntil(cardsShown, 20000))
        << "the cards of " << CStringToUtf8(id) << "'s members were not shown";
    fresh[id] = Lines(members);
  }
  EXPECT_GE(fresh[u"d-hq"].size(), 3u);
  for (const char16_t* id : order) {
    // A member line selected in the department shown before.
    if (DuiGetCount(members) > 0) DuiSelectItem(DuiGetItem(members, 0), false);
    ASSERT_TRUE(select(id));
    WindowPump();
    EXPECT_EQ(Lines(members), fresh[id]) << CStringToUtf8(id);
  }
}

}  // namespace
