#pragma once
// Doubles for the background-task module's two session collaborators: the shared
// XMPP client (tests/support), whose IQ answers the test writes, and a user session
// that records the data events raised and lets the test fire its signals. Timer, dispatcher and session data are
// the real modules.

#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "session/proto/IqResult.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "tests/support/FakeRuvClient.h"

class FakeUserSession : public ICtrl_UserSession, public ModuleBase<FakeUserSession> {
 public:
  std::vector<int32_t> prepared;

  int32_t AddJob(int, const std::vector<int32_t>&, const JobDelegate&, int32_t) override {
    return 0;
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int, int) override { return 0; }
  void DataPrePared(int32_t event) override { prepared.push_back(event); }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 0; }
  int IsLogin() override { return 1; }
  int IsConnected() override { return 1; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }
};
