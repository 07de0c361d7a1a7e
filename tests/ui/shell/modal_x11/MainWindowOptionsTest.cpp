// The main window run as the program runs it (modally, its loop the program's message
// loop), logged in to a development server, on a private X server with a window
// manager, clicked with XTest: "主面板总在最前" ticked and unticked changes only the
// window's standing (the other windows of the program still take clicks), and the
// settings popup goes when the window loses the activation (a window opened from it,
// a click elsewhere).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SettingsHooks.h"

namespace {

DevServer* g_server = nullptr;

void LogIn(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

bool Has(const std::vector<std::string>& states, const char* state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

class MainWindowOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_server = new DevServer(ClientServerOptions({"alice", "bob"}, SeedNames::kHan)); }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override {
    g_server->Reset();
    ASSERT_TRUE(StartWindowedProgram(*g_server, home));
    CLoginForm::SetShownHook(&LogIn);
    GetSettingsPageHooks().showHotKeySettings = [] { ShowHotKeySetForm(); };
    ASSERT_TRUE(x.Ok());
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    GetSettingsPageHooks().showHotKeySettings = nullptr;
    if (CHotKeySetForm* form = CHotKeySetForm::Existing()) form->CloseForm();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    StopProgramModules();
  }

  // Runs the main window as the program does and `scenario` inside its loop once the
  // login has shown it; the loop then ends.
  void RunMain(const std::function<void()>& scenario) {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ran || !main->IsModalRunning() || !main->IsWindowVisible()) return;
      ran = true;
      poll.stop();
      scenario();
      main->EndDialog(IDCANCEL);
    });
    poll.start(100);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
      if (!ran && main->IsModalRunning()) main->EndDialog(IDCANCEL);
    });
    limit.start(60000);
    main->DoModal();
    EXPECT_TRUE(ran) << "the main window was not shown after the login";
  }

  void Click(ISkinObjResBase* element) {
    const RECT r = DuiGetScreenRect(element);
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // The element's window is where the program has it, as the X server has it now: a
  // click at the element's screen place lands on it.
  bool Placed(ISkinObjResBase* element) {
    QWidget* window = reinterpret_cast<QWidget*>(element)->window();
    int ox = 0, oy = 0;
    return x.ScreenOrigin(static_cast<xcb_window_t>(window->winId()), ox, oy) &&
           QPoint(ox, oy) == window->mapToGlobal(QPoint(0, 0));
  }
  static bool Within(const std::function<bool()>& done, int ms = 5000) { return WaitUntil(done, ms); }

  QWidget* MainWidget() const { return reinterpret_cast<QWidget*>(main->Element(u"UifTab"))->window(); }
  std::vector<std::string> MainStates() { return x.WindowStates(static_cast<xcb_window_t>(MainWidget()->winId())); }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
  XKeyClient x;
};

TEST_F(MainWindowOptionsTest, AlwaysOnTopTickedAndUnticked_OnlyTheStandingChanges_OtherWindowsTakeClicks) {
  RunMain([&] {
    ISkinObjResBase* popup = main->Element(u"UIFormSteUp");
    ISkinObjResBase* topMost = main->Element(u"SetUpCkbTopMost");
    main->SetForegroundWindow();
    ASSERT_TRUE(Within([&] { return main->IsActiveWindow(); }));
    const xcb_window_t window = static_cast<xcb_window_t>(MainWidget()->winId());
    std::vector<std::string> before = MainStates();
    std::sort(before.begin(), before.end());
    const bool transientBefore = x.HasTransientFor(window);
    Click(main->Element(u"ButtonSetUp"));
    ASSERT_TRUE(Within([&] { return DuiIsVisible(popup); }));
    ASSERT_EQ(DuiGetCheckState(topMost), 0);

    Click(topMost);
    ASSERT_TRUE(Within([&] { return GetSessionGlobals().TopMost == 1; }));
    EXPECT_TRUE(Within([&] { return Has(MainStates(), "_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(DuiIsVisible(popup));  // the window stays as it was, popup and all
    Click(topMost);
    ASSERT_TRUE(Within([&] { return GetSessionGlobals().TopMost == 0; }));
    EXPECT_TRUE(Within([&] { return !Has(MainStates(), "_NET_WM_STATE_ABOVE"); }));

    // Nothing else changed: the same window, not modal, no dialog of another window.
    // What the clicks queued has run.
    ASSERT_TRUE(FlushPosted()) << "a marker posted after the clicks was not handled";
    EXPECT_EQ(static_cast<xcb_window_t>(MainWidget()->winId()), window);
    std::vector<std::string> states = MainStates();
    std::sort(states.begin(), states.end());
    EXPECT_FALSE(Has(states, "_NET_WM_STATE_MODAL"));
    EXPECT_EQ(states, before);
    EXPECT_EQ(x.HasTransientFor(window), transientBefore);
    EXPECT_EQ(MainWidget()->windowHandle()->modality(), Qt::NonModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

    // Another window of the program takes clicks.
    CHotKeySetForm* form = ShowHotKeySetForm();
    ASSERT_NE(form, nullptr);
    const RECT mainRect = main->GetWindowRect();
    const RECT formRect = form->GetWindowRect();
    form->MoveWindow(std::max(0, static_cast<int>(mainRect.left) - formRect.Width() - 20), 40, formRect.Width(),
                     formRect.Height());
    ISkinObjResBase* notify = form->Element(u"CkbHotKeyNtify");
    const int checked = DuiGetCheckState(notify);
    ASSERT_TRUE(Within([&] { return Placed(notify); })) << "the form did not move where it was put";
    Click(notify);
    EXPECT_TRUE(Within([&] { return DuiGetCheckState(notify) != checked; })) << "the click was refused";
    DuiSaveWindowPicture(main->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/main_after_top_most.png"));
  });
}

TEST_F(MainWindowOptionsTest, SettingsPopup_GoesWhenTheHotKeyFormOpens_AndWhenTheWindowLosesTheActivation) {
  RunMain([&] {
    ISkinObjResBase* popup = main->Element(u"UIFormSteUp");
    main->SetForegroundWindow();
    ASSERT_TRUE(Within([&] { return main->IsActiveWindow(); }));
    Click(main->Element(u"ButtonSetUp"));
    ASSERT_TRUE(Within([&] { return DuiIsVisible(popup); }));
    // "热键设置" opens its form, which takes the activation: the popup goes.
    Click(main->Element(u"SetUpBtnHotkey"));
    ASSERT_TRUE(Within([&] { return CHotKeySetForm::Existing() != nullptr; }));
    CHotKeySetForm* form = CHotKeySetForm::Existing();
    EXPECT_TRUE(Within([&] { return form->IsActiveWindow(); }));
    EXPECT_TRUE(Within([&] { return !DuiIsVisible(popup); }));
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);

    // Open again, then a click in another window of the program.
    const RECT mainRect = main->GetWindowRect();
    const RECT formRect = form->GetWindowRect();
    form->MoveWindow(std::max(0, static_cast<int>(mainRect.left) - formRect.Width() - 20), 40, formRect.Width(),
                     formRect.Height());
    ASSERT_TRUE(Within([&] { return Placed(form->Element(u"StaMsgLabel")); }))
        << "the form did not move where it was put";
    Click(main->Element(u"ButtonSetUp"));
    ASSERT_TRUE(Within([&] { return DuiIsVisible(popup) && main->IsActiveWindow(); }));
    Click(form->Element(u"StaMsgLabel"));
    EXPECT_TRUE(Within([&] { return !main->IsActiveWindow(); }));
    EXPECT_TRUE(Within([&] { return !DuiIsVisible(popup); }));
  });
}

}  // namespace
