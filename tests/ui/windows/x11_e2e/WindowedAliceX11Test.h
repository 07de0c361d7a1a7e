#pragma once
// The windowed client as alice, in the test process on its private X server with a
// window manager, against the development server and Kamailio: her login typed into the
// login dialog, the main window up and SIP registered, every incoming call's notice
// counted. The X11 end-to-end fixtures build on it; bob is the program itself, headless.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/windows/call/CallWindowWiring.h"

class WindowedAliceX11Test : public ::testing::Test {
 protected:
  // The server's users and options; bob's (and others') numbers follow alice's.
  virtual DevServerOptions ServerOptions() const {
    return SipServerOptions(ClientServerOptions({"alice", "bob"}, SeedNames::kHan));
  }
  // Between the program's start and the main window's (what a fixture wires more).
  virtual void BeforeMainWindow() {}
  // After the main window went, before the call windows are let go.
  virtual void AfterMainWindow() {}

  void SetUp() override {
    server = std::make_unique<DevServer>(ServerOptions());
    ASSERT_FALSE(server->SipAddress().empty());
    ASSERT_TRUE(home.isValid());
    audio = server->Dir() + "/tone.wav";
    WriteToneWav(audio);
    setenv("ZALVO_SIP_AUDIO_FILE", audio.c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);  // tests run as root in containers
    UseTestHome(home);
    ASSERT_TRUE(StartProgramModules(*server));
    UCAgentListener::Instance();
    StartTelephony(true);
    UseServer(*server);
    StartUiSingletons();
    ConnectCallWindows();
    UIWindowHooks& hooks = UIAgentImpl::Windows();
    auto notify = hooks.showCallNotify;
    hooks.showCallNotify = [this, notify](int id, const CString& number, int kind) {
      noticeIds.push_back(id);
      notify(id, number, kind);
    };
    BeforeMainWindow();
    if (HasFatalFailure()) return;
    CLoginForm::SetShownHook(&LogInAsAlice);
    GetModule<ICtrl_Call>()->OnRegistration.Connect(
        MakeDelegate(this, &WindowedAliceX11Test::OnRegistration));
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    ASSERT_TRUE(main->Create());
    ASSERT_TRUE(WaitUntil([&] { return registration == 200; }, 30000))
        << "SIP registration: " << registration;
  }

  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (ICtrl_Call* call = GetModule<ICtrl_Call>())
      call->OnRegistration.Disconnect(MakeDelegate(this, &WindowedAliceX11Test::OnRegistration));
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    AfterMainWindow();
    DisconnectCallWindows();
    UCAgentListener::DestroyInstance();
    StopProgramModules();
  }

  std::unique_ptr<DevServer> server;
  QTemporaryDir home;
  std::string audio;
  CDovraDlg* main = nullptr;
  int registration = 0;
  std::vector<int> noticeIds;  // the incoming calls' notices, in order

 private:
  void OnRegistration(int code) { registration = code; }
  static void LogInAsAlice(CLoginForm* form) {
    DuiSetText(form->Element(u"EdtUserNo"), u"");
    DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
    DuiSimulateClick(form->Element(u"BtnLogin"));
  }
};
