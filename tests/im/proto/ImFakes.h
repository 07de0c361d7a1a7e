#pragma once
// Test doubles for the IM module's tests: the shared XMPP client (tests/support) and
// a user session whose logged-in state the test sets. The live-server road is covered by
// the end-to-end tests (tests/e2e/im).

#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/proto/StanzaHeader.h"
#include "session/xmpp/IRuvClient.h"
#include "tests/support/FakeRuvClient.h"

#include "session/usersession/ICtrl_UserSession.h"

// A session that is logged in or not as the test says, and records the events
// and jobs the modules give it.
class FakeImSession : public ICtrl_UserSession, public ModuleBase<FakeImSession> {
 public:
  struct JobEntry {
    int graph;
    std::vector<int32_t> prerequisites;
    JobDelegate callback;
  };
  int loggedIn = 1;
  std::vector<int32_t> events;
  std::vector<JobEntry> jobs;

  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t) override {
    jobs.push_back({graph, prerequisites, callback});
    return static_cast<int32_t>(jobs.size());
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int, int) override { return 0; }
  void DataPrePared(int32_t event) override { events.push_back(event); }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 0; }
  int IsLogin() override { return loggedIn; }
  int IsConnected() override { return loggedIn; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }

  // Runs the graph's jobs waiting for the event.
  void RunJobs(int graph, int32_t event) {
    for (JobEntry& job : jobs) {
      if (job.graph != graph) continue;
      for (int32_t e : job.prerequisites) {
        if (e == event) {
          int32_t result = 0;
          job.callback(0, &result);
          break;
        }
      }
    }
  }
};
