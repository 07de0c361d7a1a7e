#pragma once
// Support of the messaging end-to-end tests: the second client as a separate process
// (the headless program with its own HOME), read line by line, and waiting while the
// UI thread's events are pumped.

#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ClientModules.h"
#include "tests/support/WaitUntil.h"

class DevServer;

// What the modules that this build lacks would do at login: report their events, and
// send the own presence (without it the server keeps chat messages offline). Connect
// after InitAllModules.
struct LoginStandIns {
  void Connect();
  void OnLogin();
  void OnConnect();
};

// Points the client at the server (serverConfig.ini) and its certificate.
void UseServer(const DevServer& server);

class PeerProcess {
 public:
  // Logs in as user and runs with the further headless options.
  // With homeDir, runs with that HOME (kept after the process) instead of its own.
  PeerProcess(const DevServer& server, const std::string& user, const std::string& password,
              const std::vector<std::string>& options, const std::string& homeDir = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first line containing the text, waited for; empty after the time-out.
  std::string WaitForLine(const std::string& text, int timeoutMs = 15000);
  int CountLines(const std::string& text);
  bool WaitReady() { return !WaitForLine("data prepared: graph 1 complete").empty(); }
  bool WaitForExit(int timeoutMs = 15000);
  std::string Output();  // everything printed so far
  // Ends the process at once (SIGKILL), as a crash would, and reads what it printed.
  void Kill();
  long long Pid() const { return process_.processId(); }
  // The lines printed so far (what arrived is read first).
  const std::vector<std::string>& Lines() {
    Read();
    return lines_;
  }

 private:
  void Read();

  QTemporaryDir home_;
  QProcess process_;
  std::string buffer_;
  std::vector<std::string> lines_;
  // How far the lines were searched for a text, and how many held it, so that waiting
  // loops do not read every line again at each turn.
  std::map<std::string, size_t> searched_;
  std::map<std::string, std::pair<size_t, int>> counted_;
};

// The value of "key=" in a line of the headless client ("received: id=... text=...").
std::string Field(const std::string& line, const std::string& key);
