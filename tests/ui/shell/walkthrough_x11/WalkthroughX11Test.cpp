// The windowed client logged in to a development server on a private X server with
// Openbox (which has no tray), driven with XTest as a user drives it:
// - the team invalid for one login ("以后再说" on the reminder) and valid again: the
//   directory comes back whole, and no "team created" page greets a user who created
//   no team;
// - the reminder settings: ticking "提醒" leaves the advance fields where they were, so
//   a time typed into them is saved; "提醒" with no time is refused with a word;
// - closing or minimising the main window "to the tray" without a tray minimises it:
//   the window stays reachable;
// - without a tray the tray menu's commands come from the own status dot and picture.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "im/schedule/IScheduleService.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/storage/IStorage_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/quit/CQuitNotifyForm.h"
#include "ui/dialogs/schedule/CScheduleRemindForm.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

DevServer* g_walkServer = nullptr;

CString WalkShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

void WalkPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

void WalkLogIn(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  WalkPump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

// Texts of the message boxes shown, each closed at once.
std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
void NoteAndClose(CMessageBoxForm* box) {
  Boxes().push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
  box->EndDialog(IDCANCEL);
}

int g_loginsShown = 0;
void CountAndLogIn(CLoginForm* form) {
  ++g_loginsShown;
  WalkLogIn(form);
}

class WalkthroughX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_walkServer = new DevServer(ClientServerOptions({"alice", "bob"}, SeedNames::kHan)); }
  static void TearDownTestSuite() {
    delete g_walkServer;
    g_walkServer = nullptr;
  }
  void SetUp() override {
    g_walkServer->Reset();
    ASSERT_TRUE(StartWindowedProgram(*g_walkServer, home));
    CLoginForm::SetShownHook(&WalkLogIn);
    Boxes().clear();
    SetMessageBoxShownHook(&NoteAndClose);
    // As the program wires it.
    GetSettingsPageHooks().showCreateTenementForm = [](int mode) {
      CCreateTenementForm::ShowCreateTenementForm(nullptr, mode);
    };
    ASSERT_TRUE(x.Ok());
  }
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    GetSettingsPageHooks().showCreateTenementForm = nullptr;
    CLoginForm::SetShownHook(nullptr);
    CQuitNotifyForm::SetShownHook(nullptr);
    if (CCreateTenementForm* form = CCreateTenementForm::Existing()) form->CloseForm();
    if (CHotKeySetForm* form = CHotKeySetForm::Existing()) form->CloseForm();
    Close();
    StopProgramModules();
  }

  // The main window as the program makes it; its initialisation runs the login.
  bool Login() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    return main->Create() && GetModule<ICtrl_UserSession>()->IsLogin() &&
           WaitUntil([&] { return main->IsWindowVisible(); }, 20000);
  }
  void Close() {
    if (!main) return;
    if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
      session->Logout(3);
      WaitUntil([&] { return !session->IsConnected(); }, 5000);
    }
    delete main;
    main = nullptr;
    WalkPump();
  }

  // The window in front and active (clicks then reach it), as from a task bar.
  void ActivateAndWait(CDialog* dialog, ISkinObjResBase* inside) {
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<QWidget*>(inside)->window()->winId());
    bool active = dialog->IsActiveWindow();
    for (int attempt = 0; attempt < 3 && !active; ++attempt) {
      x.Activate(window);
      active = WaitUntil([&] { return dialog->IsActiveWindow(); }, 2000);
    }
    ASSERT_TRUE(active) << "the window did not become active";
  }

  void Click(ISkinObjResBase* element) {
    const RECT r = DuiGetScreenRect(element);
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // The server's member links and the stored ones, as "department member" lines.
  std::set<std::string> ServerLinks() {
    std::set<std::string> links;
    const Json::Value org = g_walkServer->Control("GET", "org");
    for (const Json::Value& d : org["departments"]) {
      for (const Json::Value& m : d["members"]) links.insert(d["id"].asString() + " " + m.asString());
    }
    return links;
  }
  std::set<std::string> StoredLinks() {
    std::vector<OrgRelationshipRow> rows;
    GetModule<IStorage_Org>()->GetAllRelationships(rows);
    std::set<std::string> links;
    for (const OrgRelationshipRow& r : rows) links.insert(CStringToUtf8(r.DepartId) + " " + CStringToUtf8(r.MemberId));
    return links;
  }
  // Members the directory shows in a department, the own card left out.
  std::set<std::string> ShownLinks() {
    std::set<std::string> links;
    ICtrl_Org* org = GetModule<ICtrl_Org>();
    for (auto it = org->MembersBegin(); it != org->MembersEnd(); ++it) {
      for (const CString& d : it->second.DepartmentIds) links.insert(CStringToUtf8(d) + " " + CStringToUtf8(it->first));
    }
    return links;
  }

  void RightClick(ISkinObjResBase* element) {
    const RECT r = DuiGetScreenRect(element);
    x.RightClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // The popup menu open now, once the X server shows it where Qt has it.
  QMenu* OpenMenu() {
    QMenu* menu = nullptr;
    WaitUntil(
        [&] {
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          int left = 0, top = 0;
          return menu && x.ScreenOrigin(static_cast<xcb_window_t>(menu->winId()), left, top) &&
                 QPoint(left, top) == menu->mapToGlobal(QPoint(0, 0));
        },
        5000);
    return menu;
  }
  static std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* a : menu->actions()) {
      if (a->isVisible() && !a->isSeparator()) texts.push_back(a->text().toStdString());
    }
    return texts;
  }
  // Clicks the menu's item with the text as a user does.
  void Choose(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
      if (!a->isVisible() || a->text() != QString::fromUtf8(text)) continue;
      const QPoint at = menu->mapToGlobal(menu->actionGeometry(a).center());
      x.Click(at.x(), at.y());
      return;
    }
    ADD_FAILURE() << "no item " << text;
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
  XKeyClient x;
};

TEST_F(WalkthroughX11Test, TeamInvalidForOneLogin_ThenValid_DirectoryComesBackWhole) {
  const std::set<std::string> server = ServerLinks();
  ASSERT_GT(server.size(), 5u);
  ASSERT_TRUE(Login());
  ASSERT_EQ(StoredLinks(), server);
  Close();

  Json::Value invalid;
  invalid["valid"] = false;
  g_walkServer->Control("POST", "org/tenant", invalid);
  ASSERT_TRUE(Login());
  ASSERT_TRUE(WaitUntil([] { return CCreateTenementForm::Existing() != nullptr; }, 10000));
  CCreateTenementForm* form = CCreateTenementForm::Existing();
  ASSERT_TRUE(DuiIsVisible(form->Page(u"UifRemind")));
  ASSERT_TRUE(WaitUntil([&] { return form->IsWindowVisible(); }, 5000));
  // Brought to the front as from a task bar (the main window shown after it may cover it).
  ActivateAndWait(form, form->Element(u"UifRemind", u"BtnCancel"));
  Click(form->Element(u"UifRemind", u"BtnCancel"));  // 以后再说
  ASSERT_TRUE(WaitUntil([] { return CCreateTenementForm::Existing() == nullptr; }, 10000));
  // No team: nothing of its directory stays stored.
  std::vector<Department> departments;
  GetModule<IStorage_Org>()->GetDepartments(departments);
  EXPECT_EQ(departments.size(), 0u);
  EXPECT_TRUE(StoredLinks().empty());
  Close();

  Json::Value valid;
  valid["valid"] = true;
  g_walkServer->Control("POST", "org/tenant", valid);
  for (int login = 0; login < 2; ++login) {
    SCOPED_TRACE(login == 0 ? "first login with the team valid again" : "the login after");
    ASSERT_TRUE(Login());
    EXPECT_TRUE(WaitUntil([&] { return StoredLinks() == server; }, 20000))
        << StoredLinks().size() << " links stored, the server lists " << server.size();
    EXPECT_TRUE(WaitUntil([&] { return ShownLinks() == server; }, 20000))
        << ShownLinks().size() << " links shown, the server lists " << server.size();
    // The user created no team: no page says one was created.
    WalkPump(20);
    EXPECT_EQ(CCreateTenementForm::Existing(), nullptr);
    Close();
  }
}

TEST_F(WalkthroughX11Test, ReminderTicked_FieldsStayPut_TypedTimeIsSaved_NoTimeIsRefused) {
  ASSERT_TRUE(Login());
  const int64_t start = GetServerNow().timestamp().epochTime() / 60 * 60 + 3 * 86400;
  Json::Value body;
  body["creator"] = "bob";
  body["receivers"].append("alice");
  body["time"] = static_cast<Json::Int64>(start);
  body["content"] = "季度汇报";
  const std::string id = g_walkServer->Control("POST", "schedules", body)["ids"][0].asString();
  const std::string bare = g_walkServer->Control("POST", "schedules", body)["ids"][0].asString();
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(bare.empty());
  auto* schedules = GetModule<IScheduleService>();
  ScheduleItem item;
  ASSERT_TRUE(WaitUntil([&] { return schedules->GetSchedule(Utf8ToCString(id), item); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return schedules->GetSchedule(Utf8ToCString(bare), item); }, 20000));

  CScheduleRemindForm* form = CScheduleRemindForm::ShowScheduleRemindForm(Utf8ToCString(id));
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return form->IsWindowVisible(); }, 5000));
  ActivateAndWait(form, form->Element(u"CkbRemind"));
  ISkinObjResBase* minute = form->Element(u"RdbMinute");
  const RECT before = DuiGetScreenRect(minute);
  // On the box itself (the row is wider than its box and text).
  const RECT box = DuiGetScreenRect(form->Element(u"CkbRemind"));
  x.Click(box.left + 8, (box.top + box.bottom) / 2);
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCheckState(form->Element(u"CkbRemind")) == 1; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(form->Element(u"UifPhone")); }, 5000));
  WalkPump(10);
  DuiSaveWindowPicture(form->GetSafeHwnd(), WalkShot("schedule_remind_ticked"));
  const RECT after = DuiGetScreenRect(minute);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.left, before.left);

  // The minutes where they were before 提醒 was ticked, 10 typed, 确定.
  x.Click((before.left + before.right) / 2, (before.top + before.bottom) / 2);
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCheckState(minute) == 1; }, 5000));
  x.Press({'1'});
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(minute) == CString(u"1"); }, 5000))
      << CStringToUtf8(DuiGetText(minute));
  x.Press({'0'});
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(minute) == CString(u"10"); }, 5000))
      << CStringToUtf8(DuiGetText(minute));
  Click(form->Element(u"BtnConfirm"));
  ASSERT_TRUE(WaitUntil([&] { return CScheduleRemindForm::Find(Utf8ToCString(id)) == nullptr; }, 5000));
  const std::string alice = g_walkServer->UserJid("alice");
  Json::Value remind;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Json::Value all = g_walkServer->Control("GET", "schedules");
        for (const Json::Value& s : all["schedules"]) {
          if (s["id"].asString() == id) remind = s["remind"][alice];
        }
        return !remind.isNull();
      },
      10000));
  EXPECT_EQ(remind["before"].asInt(), 600);
  EXPECT_NE(remind["type"].asInt(), 0);

  // Another schedule: 提醒 ticked with no time, 确定: refused with a word, the window stays.
  CScheduleRemindForm* other = CScheduleRemindForm::ShowScheduleRemindForm(Utf8ToCString(bare));
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return other->IsWindowVisible(); }, 5000));
  ActivateAndWait(other, other->Element(u"CkbRemind"));
  const RECT otherBox = DuiGetScreenRect(other->Element(u"CkbRemind"));
  x.Click(otherBox.left + 8, (otherBox.top + otherBox.bottom) / 2);
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCheckState(other->Element(u"CkbRemind")) == 1; }, 5000));
  Click(other->Element(u"BtnConfirm"));
  ASSERT_TRUE(WaitUntil([] { return !Boxes().empty(); }, 5000)) << "no word on a reminder without a time";
  EXPECT_NE(Boxes()[0].find("提前"), std::string::npos) << Boxes()[0];
  EXPECT_EQ(CScheduleRemindForm::Find(Utf8ToCString(bare)), other);
  other->CloseForm();
}

// Closing "to the tray" and minimising where the desktop has no tray.
TEST_F(WalkthroughX11Test, NoTray_CloseAndMinimise_LeaveTheWindowMinimised_NotGone) {
  ASSERT_FALSE(TrayIcon::Available()) << "Openbox offers no tray";
  ASSERT_TRUE(Login());
  QWidget* window = reinterpret_cast<QWidget*>(main->Element(u"UifTab"))->window();
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  auto minimised = [&] {
    for (const std::string& s : x.WindowStates(id)) {
      if (s == "_NET_WM_STATE_HIDDEN") return true;
    }
    return false;
  };
  auto restore = [&] {
    (void)PostMessage(main->GetSafeHwnd(), CDovraDlg::kActivateMessage, 5, 0);
    return WaitUntil([&] { return main->IsWindowVisible() && !main->IsIconic() && !minimised(); }, 5000);
  };
  struct Case {
    const char* name;
    int closeTips;
    const char16_t* button;
  };
  const Case cases[] = {
      {"the close button, asked first", 1, u"BtnClose"},
      {"the close button, not asked", 0, u"BtnClose"},
      {"the minimise button", 0, u"BtnMin"},
  };
  std::string quitText;
  static std::string* seen = nullptr;
  seen = &quitText;
  CQuitNotifyForm::SetShownHook([](CQuitNotifyForm* quit) {
    *seen = CStringToUtf8(DuiGetText(quit->Element(u"RdbTray")));
    DuiSaveWindowPicture(quit->GetSafeHwnd(), WalkShot("quit_notice_no_tray"));
    DuiSimulateClick(quit->Element(u"BtnConfirm"));
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetSessionGlobals().CloseTips = c.closeTips;
    GetSessionGlobals().CloseAction = 0;
    ASSERT_TRUE(WaitUntil([&] { return main->IsWindowVisible() && !minimised(); }, 5000));
    ActivateAndWait(main, main->Element(c.button));
    Click(main->Element(c.button));
    ASSERT_TRUE(WaitUntil([&] { return main->IsIconic() || !main->IsWindowVisible(); }, 5000));
    EXPECT_TRUE(WaitUntil(minimised, 5000)) << "not minimised: nothing left on screen";
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(restore());
  }
  // The notice offers no tray, nor does the settings' choice for the close button.
  EXPECT_EQ(quitText.find("托盘"), std::string::npos) << quitText;
  EXPECT_FALSE(quitText.empty());
  CHotKeySetForm* settings = ShowHotKeySetForm();
  ASSERT_NE(settings, nullptr);
  const std::string choice = CStringToUtf8(DuiGetText(settings->Element(u"RdbMainMin")));
  EXPECT_EQ(choice.find("托盘"), std::string::npos) << choice;
  EXPECT_FALSE(choice.empty());
  settings->CloseForm();
}

// Without a tray: a click on the own status dot and a right click on the own picture
// open the tray menu's commands; off-line, on-line and log out act from there, and the
// settings popup offers no notification by the tray.
TEST_F(WalkthroughX11Test, NoTray_StatusDotAndOwnPicture_OfferTheTrayCommands) {
  ASSERT_FALSE(TrayIcon::Available()) << "Openbox offers no tray";
  ASSERT_TRUE(Login());
  auto* session = GetModule<ICtrl_UserSession>();
  ASSERT_TRUE(WaitUntil([&] { return session->IsConnected(); }, 10000));
  ActivateAndWait(main, main->Element(u"LgoState"));
  Click(main->Element(u"LgoState"));
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr) << "a click on the status dot opened no menu within 5 s";
  EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"上线", "离线", "注销", "退出"}));
  {
    // The window with its menu open, as the screen shows them.
    WalkPump(10);
    const QRect window =
        reinterpret_cast<QWidget*>(main->Element(u"UifTab"))->window()->frameGeometry();
    const QRect shown = window.united(menu->geometry()).adjusted(-8, -8, 8, 8);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const CString path = WalkShot("main_status_menu_no_tray");
    ASSERT_TRUE(screen.copy(shown).save(QString::fromUtf16(path.GetString(), path.GetLength())));
  }
  Choose(menu, "离线");
  EXPECT_TRUE(WaitUntil([&] { return !session->IsConnected(); }, 10000))
      << "离线 left the session on-line";
  EXPECT_TRUE(session->IsLogin());

  ActivateAndWait(main, main->Element(u"Logohead"));
  RightClick(main->Element(u"Logohead"));
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr) << "a right click on the own picture opened no menu within 5 s";
  Choose(menu, "上线");
  EXPECT_TRUE(WaitUntil([&] { return session->IsConnected(); }, 20000))
      << "上线 did not connect within 20 s";

  // 注销: the login dialog again (which logs in here once more).
  g_loginsShown = 0;
  CLoginForm::SetShownHook(&CountAndLogIn);
  ActivateAndWait(main, main->Element(u"Logohead"));
  RightClick(main->Element(u"Logohead"));
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr) << "the second right click on the own picture opened no menu within 5 s";
  Choose(menu, "注销");
  ASSERT_TRUE(WaitUntil([] { return g_loginsShown == 1; }, 10000))
      << "注销 brought no login dialog";
  ASSERT_TRUE(WaitUntil([&] { return session->IsLogin() && main->IsWindowVisible(); }, 20000));

  // The settings popup offers no tray.
  ActivateAndWait(main, main->Element(u"ButtonSetUp"));
  Click(main->Element(u"ButtonSetUp"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UIFormSteUp")); }, 5000));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"AetUpRdbFlashHead")));
  EXPECT_TRUE(DuiIsVisible(main->Element(u"SetUpCkbPopupForm")));
  WalkPump(10);
  DuiSaveWindowPicture(main->GetSafeHwnd(), WalkShot("main_settings_no_tray"));
}

}  // namespace
