#pragma once
// The user session for module tests: records the data events, jobs and requested
// disconnections the modules give it, runs their jobs on real job graphs, and lets
// the test play the session's part: a login, a reconnection, a lost connection, or
// a job run directly. Logged in as the test says.

#include <algorithm>
#include <utility>
#include <vector>

#include "core/app/JobGraph.h"
#include "core/module/IModule.h"
#include "session/usersession/ICtrl_UserSession.h"

class FakeUserSession : public ICtrl_UserSession, public ModuleBase<FakeUserSession> {
 public:
  struct JobEntry {
    int graph;
    std::vector<int32_t> prerequisites;
    JobDelegate callback;
  };

  int loggedIn = 1;
  int connected = 0;
  int streamError = 0;
  int encrypted = 1;
  int disconnectCode = 0;
  std::vector<int32_t> events;  // every DataPrePared, in order
  std::vector<JobEntry> jobs;
  std::vector<std::pair<int, int>> registered;
  std::vector<int> disconnects;
  JobGraph login, reconnect;

  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t argument) override {
    jobs.push_back({graph, prerequisites, callback});
    return Graph(graph).AddJob(callback, prerequisites, argument);
  }
  void RemoveJobs(int graph, int32_t jobId) override { Graph(graph).RemoveJob(jobId); }
  int RegLoadData(int set, int id) override {
    registered.emplace_back(set, id);
    return 1;
  }
  void DataPrePared(int32_t event) override {
    events.push_back(event);
    if (login.IsRunning())
      login.EventDone(event);
    else if (reconnect.IsRunning())
      reconnect.EventDone(event);
  }
  void Login(const CString&, const CString&) override {}
  void Logout(int reason) override { logouts.push_back(reason); }
  void ReConnect() override {}
  std::vector<int> logouts;  // Logout's reasons, in order
  int Disconnect(int reason) override {
    disconnects.push_back(reason);
    return 1;
  }
  int IsLogin() override { return loggedIn; }
  int IsConnected() override { return connected; }
  int GetDisconnectCode() override { return disconnectCode; }
  int GetStreamError() override { return streamError; }
  int IsEncrypted() override { return encrypted; }

  // What the real session does at a login: the login graph begins, OnLogin, the
  // jobs without prerequisites run, then the connection is announced.
  void StartLogin() {
    connected = 1;
    login.Cancel();
    login.Begin();
    OnLogin.Fire();
    login.End();
    OnConnect.Fire();
  }
  void StartReconnect() {
    connected = 1;
    reconnect.Begin();
    OnConnect.Fire();
    reconnect.End();
  }
  void Drop() {
    connected = 0;
    OnDisConnect.Fire(1);
  }
  bool Reported(int32_t event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  // Runs every job of the graph, whether or not the graph runs.
  void RunJobs(int graph) {
    const std::vector<JobEntry> now = jobs;  // a job may add jobs
    for (const JobEntry& job : now) {
      if (job.graph != graph) continue;
      int32_t result = 0;
      job.callback(0, &result);
    }
  }
  // Runs the graph's jobs that wait for the event, whether or not the graph runs.
  void RunJobs(int graph, int32_t event) {
    const std::vector<JobEntry> now = jobs;  // a job may add jobs
    for (const JobEntry& job : now) {
      if (job.graph != graph) continue;
      if (std::find(job.prerequisites.begin(), job.prerequisites.end(), event) ==
          job.prerequisites.end())
        continue;
      int32_t result = 0;
      job.callback(0, &result);
    }
  }

 private:
  JobGraph& Graph(int graph) { return graph == kLoginGraph ? login : reconnect; }
};
