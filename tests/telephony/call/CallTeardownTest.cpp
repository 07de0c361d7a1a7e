// The call module at the program's exit: modules are uninitialised in registration
// order, then released in that order, so the session module (registered before the
// call module) is gone when the call module is released. Nothing may reach the
// session after its release.
#include <gtest/gtest.h>

#include "core/module/ModuleRegistry.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/Ctrl_Call.h"
#include "tests/support/FakeSipUA.h"

namespace {

// A session module that outlives its release, so the test can see who still touches
// it: Release only records the subscriber counts of the signals the call module uses.
class WatchedSession : public ICtrl_UserSession, public IModule {
 public:
  static WatchedSession* Instance() {
    static WatchedSession session;
    return &session;
  }
  static IModule* ModuleInstance() { return Instance(); }

  void Release() override {
    released = true;
    atRelease = Subscribers();
  }
  size_t Subscribers() const { return OnConnect.Count() + OnDisConnect.Count(); }

  int32_t AddJob(int, const std::vector<int32_t>&, const JobDelegate&, int32_t) override {
    return 0;
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int, int) override { return 0; }
  void DataPrePared(int32_t) override {}
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 0; }
  int IsLogin() override { return 0; }
  int IsConnected() override { return 0; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }
  int IsEncrypted() override { return 0; }

  bool released = false;
  size_t atRelease = 0;
};

TEST(CallTeardown, ProgramExit_LeavesTheReleasedSessionUntouched) {
  ModuleRegistry::ResetForTests();
  RegisterModule<ICtrl_UserSession, WatchedSession>();  // before the call module, as in the program
  RegisterModule<ICtrl_Call, Ctrl_Call>();
  InitAllModules();
  FakeSipUA ua;
  VmtCtiListenerImpl bridge(&ua);
  ASSERT_TRUE(bridge.CreateWindow());
  Ctrl_Call::Instance()->Init(&bridge);
  WatchedSession* session = WatchedSession::Instance();
  ASSERT_EQ(session->Subscribers(), 2u);  // the call module's connect and disconnect handlers

  UninitAllModules();
  ASSERT_TRUE(session->released);
  EXPECT_EQ(session->Subscribers(), session->atRelease)
      << "the call module unsubscribed from the session after the session was released";
  EXPECT_EQ(session->Subscribers(), 0u);
  ModuleRegistry::ResetForTests();
}

}  // namespace
