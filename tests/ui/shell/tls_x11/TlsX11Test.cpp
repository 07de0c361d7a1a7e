// The windowed client behind a relay that takes STARTTLS out of the server's features:
// the login dialog refuses with its message and sends nothing of the authentication;
// the server page's "允许不加密登录" for that server lets the login through, and the main
// window then shows that the connection is not encrypted; while the connection is lost
// it shows that instead, until the reconnection. Each step's window is saved as a
// screenshot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/LoginHelper.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/StartTlsRelay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/login/CSetServerPage.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/uiagents/SessionNoticeAgent.h"

namespace {

// The name goes in without folder or extension: "tls_main_unencrypted" becomes
// tls_main_unencrypted.png in the screenshot folder. mkpath also succeeds when the folder is
// already there, so each shot can call it.
CString TlsShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// processEvents handles what is pending and returns without waiting for more. Several rounds let
// events posted by one handler run too; anything that needs time, such as a network answer, has to
// go through WaitUntil instead.
void TlsPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Works only because an element pointer holds the address of its QWidget; the cast checks nothing.
// Null stays null, which ExpectWhole relies on.
QWidget* Widget(ISkinObjResBase* element) { return reinterpret_cast<QWidget*>(element); }

// Shown whole: inside its window, and a wrapped label as tall as its text needs.
void ExpectWhole(ISkinObjResBase* element, const char* name) {
  // A failed ASSERT here leaves only this helper, so the calling test goes on with its next line.
  QWidget* w = Widget(element);
  ASSERT_NE(w, nullptr) << name;
  EXPECT_TRUE(w->isVisible()) << name;
  // Position and size in the coordinates of the top-level window, to compare with that window's
  // own rectangle.
  const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  EXPECT_TRUE(w->window()->rect().contains(inWindow)) << name << " leaves its window";
  // Only a wrapping label can need more height than its layout gave it; heightForWidth tells what
  // the text takes at the label's present width.
  if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name << " is cut";
  }
}

// Neither covers the other.
void ExpectApart(ISkinObjResBase* a, ISkinObjResBase* b, const char* what) {
  // Each rectangle is relative to its own top-level window, so the comparison means something only
  // for two elements of the same window. Both must be non-null. Sharing an edge is allowed: widths
  // 0 to 9 and 10 to 19 have no pixel in common and do not intersect.
  const QRect ra(Widget(a)->mapTo(Widget(a)->window(), QPoint(0, 0)), Widget(a)->size());
  const QRect rb(Widget(b)->mapTo(Widget(b)->window(), QPoint(0, 0)), Widget(b)->size());
  EXPECT_FALSE(ra.intersects(rb)) << what;
}

// Called directly on the test's own dialog and also installed as the shown hook for the dialog the
// main window opens. The account is typed rather than set, and the pump lets the handlers of that
// typing run before the password is filled in and the button clicked.
void TlsLogIn(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  TlsPump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

// The server is started once for the suite, while each test gets its own home folder and program
// modules. A test that fails half way may leave either window null or alive, and TearDown copes
// with both.
class TlsX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_server = new DevServer(ClientServerOptions({"alice"})); }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(StartWindowedProgram(*g_server, home)); }
  // The order matters: the hook goes first so that no later dialog logs in by itself, then the
  // windows, and the modules last because the logout still uses the session module.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    form.reset();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        // The result is ignored on purpose: after 5 s without a disconnection the teardown goes on
        // rather than hang.
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
      TlsPump();
    }
    StopProgramModules();
  }

  static DevServer* g_server;
  QTemporaryDir home;
  std::unique_ptr<CLoginForm> form;
  // Owned by the fixture and deleted in TearDown; null means there is no main window to log out
  // and close.
  CDovraDlg* main = nullptr;
};
DevServer* TlsX11Test::g_server = nullptr;

TEST_F(TlsX11Test, NoStartTls_RefusedWithItsMessage_AllowedServerLogsInWithTheMark) {
  StartTlsRelay relay(g_server->Host(), g_server->C2sPort(), StartTlsRelay::Mode::kStrip);
  const CString relayPort = CString::Formatted(u"%d", relay.Port());
  // Points the client at the relay's port instead of the server's own, in the form "host:port;".
  // It has to be set before the dialog tries to log in.
  GetSessionGlobals().XmppServerAddr = Utf8ToCString(g_server->Host()) + u":" + relayPort + u";";

  // The login dialog: refused, with its message, and no authentication sent.
  form = std::make_unique<CLoginForm>();
  form->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(form->Create());
  form->ShowWindow(SW_SHOW);
  TlsPump();
  TlsLogIn(form.get());
  const CString refusal = TlsLoginFailText(kLoginTlsNotOffered);
  ASSERT_TRUE(
      WaitUntil([&] { return DuiGetText(form->Element(u"StaErrorCode")) == refusal; }, 30000))
      << "the login dialog did not show the refusal within 30 s; it shows \""
      << CStringToUtf8(DuiGetText(form->Element(u"StaErrorCode"))) << "\"";
  // Lets the dialog lay itself out with the new message before its geometry is measured.
  TlsPump(20);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"UifLogin")));
  ExpectWhole(form->Element(u"StaErrorCode"), "the refusal");
  ExpectApart(form->Element(u"StaErrorCode"), form->Element(u"BtnLogin"),
              "the refusal covers the login button");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), TlsShot("tls_login_refused")));
  // Shows that the relay really took the offer out at least once; without this the refusal could
  // have another cause.
  EXPECT_GE(relay.Stripped(), 1);
  // The relay keeps what the client sent, so the absence of an opening auth element shows that no
  // credentials left the client.
  EXPECT_EQ(relay.FromClient().find("<auth"), std::string::npos) << relay.FromClient();
  EXPECT_EQ(GetModule<ICtrl_UserSession>()->IsLogin(), 0);

  // The server page: this server allowed without TLS.
  DuiSimulateClick(form->Element(u"BtnSetServer"));
  TlsPump();
  CSetServerPage* page = form->ServerPage();
  ASSERT_TRUE(DuiIsVisible(page->Element(u"CkbUnencrypted")));
  EXPECT_EQ(DuiGetCheckState(page->Element(u"CkbUnencrypted")), 0);
  // The allowance is saved for the address the client really uses: the server's host with the
  // relay's port.
  DuiSetText(page->Element(u"EdtWanIP"), Utf8ToCString(g_server->Host()));
  DuiSetText(page->Element(u"EdtLanIP"), u"");
  DuiSetText(page->Element(u"EdtPort"), relayPort);
  DuiSetCheckState(page->Element(u"CkbUnencrypted"), 1);
  DuiSimulateClick(page->Element(u"BtnSave"));
  ASSERT_TRUE(
      WaitUntil([&] { return DuiGetText(page->Element(u"StaSaveTip")) == u"设置已保存！"; }, 5000));
  TlsPump(20);
  ExpectWhole(page->Element(u"CkbUnencrypted"), "the allowance");
  ExpectApart(page->Element(u"CkbUnencrypted"), page->Element(u"EdtPort"),
              "the allowance covers the port");
  ExpectApart(page->Element(u"CkbUnencrypted"), page->Element(u"BtnSave"),
              "the allowance covers the save button");
  ExpectWhole(page->Element(u"BtnSave"), "the save button");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), TlsShot("tls_server_page_unencrypted")));
  // The test's own dialog is gone before the main window brings up its login dialog.
  form.reset();
  TlsPump();

  // The program's login: through, and the main window says the connection is plain.
  CLoginForm::SetShownHook(&TlsLogIn);
  // Create runs the login and returns after it, so the hook must already be set, and IsLogin can
  // be checked right after without a wait.
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(GetModule<ICtrl_UserSession>()->IsLogin());
  ASSERT_TRUE(WaitUntil([&] { return main->IsWindowVisible(); }, 20000));
  EXPECT_EQ(GetModule<ICtrl_UserSession>()->IsEncrypted(), 0);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"StaUnencrypted")); }, 5000))
      << "the main window does not show that the connection is not encrypted";
  TlsPump(20);
  ExpectWhole(main->Element(u"StaUnencrypted"), "the mark");
  ExpectApart(main->Element(u"StaUnencrypted"), main->Element(u"UIFTitle"),
              "the mark covers the title");
  ExpectApart(main->Element(u"StaUnencrypted"), main->Element(u"UifContent"),
              "the mark covers the content");
  ASSERT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(), TlsShot("tls_main_unencrypted")));
  // The same search as after the refusal, now with the opposite result: this login did pass
  // through the relay.
  EXPECT_NE(relay.FromClient().find("<auth"), std::string::npos);

  // The server drops the connection: while it is away the window says so instead of
  // calling it unencrypted, and the reconnection takes the notice away again.
  SessionNoticeAgent::SetReconnectDelayForTests(3000);
  // The delay is a static setting that would outlast the test. The destructor puts the normal
  // value back on every way out, including an ASSERT that returns early. The 3000 ms leave time to
  // check and picture the notice before the reconnection.
  struct Restore {
    ~Restore() { SessionNoticeAgent::SetReconnectDelayForTests(SessionNoticeAgent::kReconnectMs); }
  } restore;
  ISkinObjResBase* outage = main->Element(u"StaConnectionLost");
  ASSERT_NE(outage, nullptr);
  EXPECT_FALSE(DuiIsVisible(outage));
  ASSERT_EQ(g_server->DropUser("alice", "abrupt"), 1);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(outage); }, 10000))
      << "no notice within 10 s of the connection's loss";
  // Checked once, without waiting: when the notice is visible the mark must already be gone.
  EXPECT_FALSE(DuiIsVisible(main->Element(u"StaUnencrypted")))
      << "called unencrypted while off-line";
  TlsPump(20);
  ExpectWhole(outage, "the outage notice");
  ExpectApart(outage, main->Element(u"UIFTitle"), "the notice covers the title");
  ExpectApart(outage, main->Element(u"UifContent"), "the notice covers the content");
  ASSERT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(), TlsShot("tls_main_connection_lost")));
  // Both must hold in the same poll: connected again and the notice hidden.
  ASSERT_TRUE(WaitUntil(
      [&] { return GetModule<ICtrl_UserSession>()->IsConnected() && !DuiIsVisible(outage); },
      30000))
      << "the notice stayed 30 s after the loss (connected: "
      << GetModule<ICtrl_UserSession>()->IsConnected() << ")";
  EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"StaUnencrypted")); }, 5000))
      << "the unencrypted mark did not come back with the connection";
}

}  // namespace
