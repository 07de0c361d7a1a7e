#pragma once
// The SIP set-up of the call and conference end-to-end tests: Kamailio beside the
// development server (with the conference bridge when given) and scripted SIPp far ends
// on the server's address. Header only.

#include <QProcess>
#include <QStringList>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

// A development server with Kamailio on port 5060 of its address and the seed users.
inline DevServerOptions SipServerOptions(DevServerOptions options, const std::string& confBridge = "") {
  options.sip = true;
  options.confBridge = confBridge;
  return options;
}

// One SIPp run of a scenario file, for one call (-m 1), on the server's address.
struct SippCall {
  std::string scenario;  // path of the scenario file
  int port = 0;          // local SIP port
  std::string remote;    // "host:port" to call; empty: wait to be called
  std::string service;   // -s: the number called
  std::vector<std::pair<std::string, std::string>> vars;  // -set NAME VALUE
  std::string timeout = "30s";
  bool timeoutIsError = false;  // -timeout_error: a time-out ends with a failure status
  int recvTimeoutMs = 0;        // -recv_timeout when not 0
};

class SippFarEnd {
 public:
  SippFarEnd(const DevServer& server, const SippCall& call) {
    QStringList args;
    if (!call.remote.empty()) args << QString::fromStdString(call.remote);
    args << "-sf" << QString::fromStdString(call.scenario);
    if (!call.service.empty()) args << "-s" << QString::fromStdString(call.service);
    args << "-i" << QString::fromStdString(server.Host()) << "-p" << QString::number(call.port)
         << "-m" << "1";
    for (const auto& [name, value] : call.vars)
      args << "-set" << QString::fromStdString(name) << QString::fromStdString(value);
    args << "-timeout" << QString::fromStdString(call.timeout);
    if (call.timeoutIsError) args << "-timeout_error";
    if (call.recvTimeoutMs) args << "-recv_timeout" << QString::number(call.recvTimeoutMs);
    args << "-nostdin";
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("sipp", args);
    started_ = process_.waitForStarted(5000);
  }
  ~SippFarEnd() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  SippFarEnd(const SippFarEnd&) = delete;
  SippFarEnd& operator=(const SippFarEnd&) = delete;

  bool Started() const { return started_; }
  bool WaitForFinished(int timeoutMs) { return process_.waitForFinished(timeoutMs); }
  // SIPp's exit code once it ended on its own, else -1.
  int ExitCode() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  std::string ReadOutput() { return process_.readAll().toStdString(); }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  bool started_ = false;
};
