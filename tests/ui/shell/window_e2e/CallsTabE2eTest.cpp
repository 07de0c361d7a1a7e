// The main window's calls tab against a live development server with Kamailio: alice
// (this test, the windowed program offscreen) dials bob from the pad, bob (the program
// headless) answers and hangs up, and the call list shows the call at once with its
// duration in the call details; a call from bob that alice does not take is marked
// missed, and the calls tab is marked.
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/call/IStorage_Call.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/CallsPage.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallRecordForm.h"
#include "ui/windows/call/CallWindowWiring.h"

namespace {

// Several rounds, since handling one event can post others that only a later round delivers.
void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs from the login dialog's shown hook, so the login proceeds without a user while the main
// window is being created. The number is typed rather than set so that the dialog reacts to it as
// to keystrokes. Those reactions are pumped through before the password is filled in, so they
// cannot disturb it afterwards.
void OnLoginShown(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  Pump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

class CallsTabE2eTest : public ::testing::Test {
 protected:
  // The order matters: the server must exist before its address and directory are used, the
  // modules must run before telephony and the UI singletons start, and the login hook must be in
  // place before a test creates the main window.
  void SetUp() override {
    DevServerOptions o;
    o.sip = true;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice"}, {"bob", "bob123", "13800000002", "", "Bob"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    server = std::make_unique<DevServer>(o);
    ASSERT_FALSE(server->SipAddress().empty());
    ASSERT_TRUE(home.isValid());
    audio = server->Dir() + "/tone.wav";
    WriteToneWav(audio);
    // Set before StartTelephony so that the variable is already there when telephony comes up. The
    // last argument overwrites a value left by an earlier test, whose path lay in another server's
    // directory.
    setenv("ZALVO_SIP_AUDIO_FILE", audio.c_str(), 1);
    UseTestHome(home);
    ASSERT_TRUE(StartProgramModules(*server));
    UCAgentListener::Instance();
    StartTelephony(true);
    UseServer(*server);
    StartUiSingletons();
    ConnectCallWindows();
    CLoginForm::SetShownHook(&OnLoginShown);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>())
      call->OnRegistration.Connect(MakeDelegate(this, &CallsTabE2eTest::OnRegistration));
  }

  // Also runs after a failed assertion in SetUp or the test body, hence the null checks. The
  // delegate holds a pointer to this fixture, so it is disconnected before the fixture goes away.
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>())
      call->OnRegistration.Disconnect(MakeDelegate(this, &CallsTabE2eTest::OnRegistration));
    DisconnectCallWindows();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        // The result is ignored on purpose: a session that stays connected for 5 s does not keep
        // the rest of the teardown from running.
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    // Delivers what the window's end left in the event queue while the listener and the modules
    // still exist.
    Pump();
    UCAgentListener::DestroyInstance();
    StopProgramModules();
  }

  void OnRegistration(int code) { registration = code; }

  void OpenMainWindow() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    ASSERT_TRUE(main->Create());
    // 200 is SIP's OK. On a timeout the message shows the last code received, or 0 if no
    // registration event came at all.
    ASSERT_TRUE(WaitUntil([&] { return registration == 200; }, 30000)) << registration;
  }

  // Declared first and therefore destroyed last of these members; the tone file named by audio
  // lies in its directory.
  std::unique_ptr<DevServer> server;
  QTemporaryDir home;
  std::string audio;
  CDovraDlg* main = nullptr;
  int registration = 0;
};

TEST_F(CallsTabE2eTest, AliceDialsBobFromThePad_TheListShowsTheCallWithItsDuration) {
  OpenMainWindow();
  // Bob answers after 300 ms, holds the call for 3000 ms and hangs up, which gives the recorded
  // duration checked below a known size.
  ProgramClient bob(*server, "13800000002", "bob123",
                    {"--auto-answer", "--answer-after-ms", "300", "--call-actions", "wait:3000,hangup",
                     "--exit-after-calls", "1"},
                    audio);
  // Bob has to be registered before alice dials, or the call would find nobody to ring.
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();

  CallsPage* calls = main->Calls();
  DuiSimulateClick(main->Element(u"RdbCall"));
  Pump();
  // Clicked only while the pad is hidden, so a pad that is already open is left as it is.
  if (!DuiIsVisible(calls->Element(u"UifDialPanel"))) DuiSimulateClick(calls->Element(u"CkbCall"));
  Pump();
  ASSERT_TRUE(DuiIsVisible(calls->Element(u"UifDialPanel")));
  // The keys spell bob's number: 1, 3, 8, seven zeros and 2 give 13800000002. Pumping after each
  // click lets every digit arrive before the next.
  for (const char16_t* key : {u"BtnDialNum1", u"BtnDialNum3", u"BtnDialNum8", u"BtnDialNum0", u"BtnDialNum0",
                              u"BtnDialNum0", u"BtnDialNum0", u"BtnDialNum0", u"BtnDialNum0", u"BtnDialNum0",
                              u"BtnDialNum2"}) {
    DuiSimulateClick(calls->Element(key));
    Pump();
  }
  ASSERT_EQ(DuiGetText(calls->Element(u"EdtDialNum")), CString(u"13800000002"));
  DuiSimulateClick(calls->Element(u"BtnCall"));
  Pump();

  EXPECT_FALSE(bob.WaitForLine("state=connected number=13800000001").empty()) << bob.Output();
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001").empty()) << bob.Output();
  // The call ended: the list shows bob's line at once.
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  ISkinObjResBase* list = calls->Element(u"LisCall");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(list, bobJid) != nullptr; }, 15000))
      << DuiGetCount(list);
  ISkinObjResBase* line = DuiFindItem(list, bobJid);
  EXPECT_EQ(DuiGetText(DuiFindChild(line, u"StaDescribe", false)), CString(u"13800000002"));
  std::vector<CallStateInfo> records;
  GetModule<IStorage_Call>()->GetByContact(bobJid, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Type, 2);
  // The call is held for about 3 s; accepting 2 leaves room for rounding to whole seconds.
  EXPECT_GE(records[0].TimeLen, 2);
  // The call details show its duration.
  CCallRecordForm* details = CCallRecordForm::ShowCallRecordForm(bobJid);
  ASSERT_NE(details, nullptr);
  Pump();
  ISkinObjResBase* row = DuiGetItem(details->Element(u"LisRecord"), 0);
  ASSERT_NE(row, nullptr);
  CString length;
  // The minutes are a literal 00, which holds because the call lasts only seconds: a TimeLen of 3
  // gives "时长 : 00分03秒".
  length.Format(u"时长 : 00分%02d秒", records[0].TimeLen);
  EXPECT_EQ(DuiGetText(DuiFindChild(row, u"StaDescribe", true)), length);
  details->CloseForm();
}

TEST_F(CallsTabE2eTest, BobCallsAndAliceDoesNotTakeIt_TheCallIsMarkedMissed) {
  OpenMainWindow();
  // Leaves another tab in front, so the call arrives while the calls tab is not the one being
  // looked at.
  DuiSimulateClick(main->Element(u"RdbConversation"));
  Pump();
  std::vector<int> notices;
  UIWindowHooks& hooks = UIAgentImpl::Windows();
  auto show = hooks.showCallNotify;
  // Wraps the present hook to learn the call's id while still showing the notice. The previous
  // hook is captured by value; calling through hooks here would make the lambda call itself.
  hooks.showCallNotify = [&notices, show](int id, const CString& number, int kind) {
    notices.push_back(id);
    show(id, number, kind);
  };
  ProgramClient bob(*server, "13800000002", "bob123", {"--call", "13800000001", "--exit-after-calls", "1"}, audio);
  // alice does not take it: she refuses it from the notice.
  ASSERT_TRUE(WaitUntil([&] { return !notices.empty(); }, 30000)) << bob.Output();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(notices.front());
  ASSERT_NE(notice, nullptr);
  DuiSimulateClick(notice->Element(u"BtnRefuse"));
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001").empty()) << bob.Output();
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  ISkinObjResBase* list = main->Calls()->Element(u"LisCall");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(list, bobJid) != nullptr; }, 15000));
  ISkinObjResBase* line = DuiFindItem(list, bobJid);
  // The missed state is read from the widgets' dynamic properties: the red style on the name, then
  // the missed-call picture beside it.
  EXPECT_EQ(reinterpret_cast<QWidget*>(DuiFindChild(line, u"StaName", false))->property("duiStyle").toString(),
            "lis_item_name_16px_red");
  EXPECT_EQ(reinterpret_cast<QWidget*>(DuiFindChild(line, u"LgoCallState", false))
                ->property("duiImageName")
                .toString(),
            "lgo_main_callrecord_inmissed");
  // Polled separately, as the tab's mark may appear later than the line in the list.
  EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"LgoCall")); }, 5000))
      << "the calls tab is marked";
  hooks.showCallNotify = show;
}

}  // namespace
