// The windowed client as alice (offscreen, in this process, started as the program
// starts it) takes a call from bob, a headless client, through Kamailio: the notice
// comes up, alice answers from it, the call window shows the call connected with its
// duration running, bob hangs up and the window takes the end and goes.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/app/CMyApp.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallWindowWiring.h"

namespace {

void OnLoginShown(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

// What the routing did, seen through its window hooks.
struct Seen {
  std::vector<int> noticeIds;
  std::vector<int> states;
};
Seen g_seen;

class CallWindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServerOptions o = SipServerOptions(ClientServerOptions({"alice", "bob"}, SeedNames::kHan));
    server = std::make_unique<DevServer>(o);
    ASSERT_FALSE(server->SipAddress().empty());
    ASSERT_TRUE(home.isValid());
    audio = server->Dir() + "/tone.wav";
    WriteToneWav(audio);
    setenv("ZALVO_SIP_AUDIO_FILE", audio.c_str(), 1);
    UseTestHome(home);
    // As the windowed program starts.
    ASSERT_TRUE(StartProgramModules(*server));
    UCAgentListener::Instance();
    // The login agents read the saved server settings at start: the server comes after.
    StartTelephony(true);
    UseServer(*server);
    StartUiSingletons();
    ConnectCallWindows();
    // Watch the routing without changing it.
    UIWindowHooks& hooks = UIAgentImpl::Windows();
    auto notify = hooks.showCallNotify;
    hooks.showCallNotify = [notify](int id, const CString& number, int kind) {
      g_seen.noticeIds.push_back(id);
      notify(id, number, kind);
    };
    auto setState = hooks.setCallChatState;
    hooks.setCallChatState = [setState](int id, int state) {
      g_seen.states.push_back(state);
      setState(id, state);
    };
    g_seen = Seen();
    CLoginForm::SetShownHook(&OnLoginShown);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>())
      call->OnRegistration.Connect(MakeDelegate(this, &CallWindowE2eTest::OnRegistration));
  }

  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>())
      call->OnRegistration.Disconnect(MakeDelegate(this, &CallWindowE2eTest::OnRegistration));
    DisconnectCallWindows();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    UCAgentListener::DestroyInstance();
    StopProgramModules();
  }

  void OnRegistration(int code) { registration = code; }

  std::unique_ptr<DevServer> server;
  QTemporaryDir home;
  std::string audio;
  CDovraDlg* main = nullptr;
  int registration = 0;
};

TEST_F(CallWindowE2eTest, BobCalls_AliceAnswersFromTheNotice_WindowConnectsThenEndsWithBobsHangUp) {
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(WaitUntil([&] { return registration == 200; }, 30000)) << registration;

  ProgramClient bob(*server, "13800000002", "bob123",
                    {"--call", "13800000001", "--call-actions", "wait:4000,hangup",
                     "--exit-after-calls", "1"},
                    audio);

  // The notice comes up with bob's number.
  ASSERT_TRUE(WaitUntil([&] { return !g_seen.noticeIds.empty(); }, 30000)) << bob.Output();
  const int id = g_seen.noticeIds.front();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(id);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(DuiGetText(notice->Element(u"StaPhoneNo")), CString(u"13800000002"));
  EXPECT_EQ(CCallChatForm::FindCallChatForm(id), nullptr);

  // Answered from the notice: it goes, and the connected call opens the window.
  DuiSimulateClick(notice->Element(u"BtnAccept"));
  EXPECT_TRUE(WaitUntil([&] { return CCallNotifyForm::FindCallNotifyForm(id) == nullptr; }, 3000));
  ASSERT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) != nullptr; }, 15000));
  CCallChatForm* window = CCallChatForm::FindCallChatForm(id);
  EXPECT_EQ(DuiGetText(window->Element(u"StaCallState")), CString(u"通话中"));
  EXPECT_EQ(window->Number(), CString(u"13800000002"));
  EXPECT_TRUE(DuiIsEnabled(window->Element(u"CkbMute")));
  EXPECT_TRUE(DuiIsEnabled(window->Element(u"BtnHangUp")));
  // The duration runs on the window's own timer.
  ASSERT_TRUE(WaitUntil([&] {
    CCallChatForm* w = CCallChatForm::FindCallChatForm(id);
    return w && w->ElapsedSeconds() >= 2;
  }, 10000));
  window = CCallChatForm::FindCallChatForm(id);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(DuiGetText(window->Element(u"StaCallTime")),
            CCallChatForm::FormatCallDuration(window->ElapsedSeconds()));

  // bob hangs up: the window takes the end state and closes itself.
  ASSERT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) == nullptr; }, 20000));
  ASSERT_FALSE(g_seen.states.empty());
  const int last = g_seen.states.back();
  EXPECT_TRUE(last == 3 || last == 5 || last == 6 || last == 9) << last;
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001").empty()) << bob.Output();
  EXPECT_EQ(bob.Count("state=connected number=13800000001"), 1) << bob.Output();
}

}  // namespace

namespace {

// The hold box puts the real call on hold through Kamailio: the window shows the held
// state the call reports, and the running state once it is resumed.
TEST_F(CallWindowE2eTest, HoldFromTheWindow_ShowsTheCallHeldThenRunningAgain) {
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(WaitUntil([&] { return registration == 200; }, 30000)) << registration;

  ProgramClient bob(*server, "13800000002", "bob123",
                    {"--call", "13800000001", "--call-actions", "wait:15000,hangup",
                     "--exit-after-calls", "1"},
                    audio);
  ASSERT_TRUE(WaitUntil([&] { return !g_seen.noticeIds.empty(); }, 30000)) << bob.Output();
  const int id = g_seen.noticeIds.front();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(id);
  ASSERT_NE(notice, nullptr);
  DuiSimulateClick(notice->Element(u"BtnAccept"));
  ASSERT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) != nullptr; }, 15000));
  CCallChatForm* window = CCallChatForm::FindCallChatForm(id);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsEnabled(window->Element(u"CkbMute")); }, 5000));
  EXPECT_EQ(DuiGetText(window->Element(u"StaCallState")), CString(u"通话中"));

  DuiSimulateClick(window->Element(u"CkbMute"));
  ASSERT_TRUE(WaitUntil(
      [&] { return DuiGetText(window->Element(u"StaCallState")) == CString(u"通话保留"); }, 10000))
      << CStringToUtf8(DuiGetText(window->Element(u"StaCallState")));
  EXPECT_EQ(DuiGetCheckState(window->Element(u"CkbMute")), 1);
  EXPECT_FALSE(DuiIsEnabled(window->Element(u"CkbDial")));
  EXPECT_FALSE(bob.WaitForLine("state=held").empty()) << bob.Output();

  DuiSimulateClick(window->Element(u"CkbMute"));
  ASSERT_TRUE(WaitUntil(
      [&] { return DuiGetText(window->Element(u"StaCallState")) == CString(u"通话中"); }, 10000))
      << CStringToUtf8(DuiGetText(window->Element(u"StaCallState")));
  EXPECT_TRUE(DuiIsEnabled(window->Element(u"CkbDial")));
  EXPECT_FALSE(bob.WaitForLine("state=resumed").empty()) << bob.Output();

  // bob hangs up: the window goes.
  EXPECT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) == nullptr; }, 25000));
}

}  // namespace
