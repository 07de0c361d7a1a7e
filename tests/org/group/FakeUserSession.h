#pragma once
// A user session for module tests: records the jobs, data events and load items the
// modules register and report, and lets the test fire the session's signals.

#include <utility>
#include <vector>

#include "core/module/IModule.h"
#include "session/usersession/ICtrl_UserSession.h"

class FakeUserSession : public ICtrl_UserSession, public ModuleBase<FakeUserSession> {
 public:
  struct Job {
    int graph;
    std::vector<int32_t> prerequisites;
    JobDelegate callback;
  };

  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t) override {
    jobs.push_back({graph, prerequisites, callback});
    return static_cast<int32_t>(jobs.size());
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int set, int id) override {
    loadItems.push_back({set, id});
    return 1;
  }
  void DataPrePared(int32_t event) override { events.push_back(event); }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 1; }
  int IsLogin() override { return 1; }
  int IsConnected() override { return 1; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }

  // Runs every job of the graph.
  void RunJobs(int graph) {
    for (Job& j : jobs) {
      int32_t result = 0;
      if (j.graph == graph) j.callback(0, &result);
    }
  }

  std::vector<Job> jobs;
  std::vector<int32_t> events;
  std::vector<std::pair<int, int>> loadItems;
};
