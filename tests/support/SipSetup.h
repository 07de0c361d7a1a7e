#pragma once
// The SIP set-up of the call and conference end-to-end tests: Kamailio beside the
// development server (with the conference bridge when given) and scripted SIPp far ends
// on the server's address. Header only.

#include <QProcess>
#include <QStringList>
#include <fstream>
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

// The registrar's bindings of a user's address of record, one "address instance" line
// each ("[not set]" for a binding without +sip.instance); empty when it has none or
// Kamailio's control socket does not answer.
inline std::vector<std::string> RegistrarBindings(const DevServer& server,
                                                  const std::string& user) {
  QProcess kamcmd;
  kamcmd.start("kamcmd",
               {"-s", QString::fromStdString("unix:" + server.Dir() + "/sip/kamailio_ctl"),
                "ul.lookup", "location", QString::fromStdString("s:" + user)});
  std::vector<std::string> out;
  if (!kamcmd.waitForFinished(10000)) return out;
  std::string address;
  for (const QString& raw : QString::fromUtf8(kamcmd.readAllStandardOutput()).split('\n')) {
    const std::string line = raw.trimmed().toStdString();
    if (line.rfind("Address: ", 0) == 0) address = line.substr(9);
    if (line.rfind("Instance: ", 0) == 0) out.push_back(address + " " + line.substr(10));
  }
  return out;
}

// Registers `count` bindings of the user (digest password `password`) from SIPp on
// `port` of the server's address, each with a contact of its own and no instance, as
// other devices and earlier runs leave them; true when every one was taken.
inline bool SeedBindings(const DevServer& server, const std::string& user,
                         const std::string& password, int count, int port) {
  const std::string scenario = server.Dir() + "/seed-bindings.xml";
  auto request = [&](const std::string& cseq, const std::string& auth) {
    return "<send retrans=\"500\"><![CDATA[\n"
           "REGISTER sip:[remote_ip] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:" +
           user +
           "@[remote_ip]>;tag=[pid]t[call_number]\n"
           "To: <sip:" +
           user +
           "@[remote_ip]>\n"
           "Call-ID: [call_id]\n"
           "CSeq: " +
           cseq +
           " REGISTER\n"
           "Contact: <sip:" +
           user + "@[local_ip]:[local_port];run=[call_number]>\n" + auth +
           "Expires: 3600\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
  };
  {
    std::ofstream file(scenario);
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"seed-bindings\">\n"
         << request("1", "") << "<recv response=\"401\" auth=\"true\"/>\n"
         << request("2", "[authentication username=" + user + " password=" + password + "]\n")
         << "<recv response=\"200\"/>\n</scenario>\n";
  }
  QProcess sipp;
  sipp.setProcessChannelMode(QProcess::MergedChannels);
  sipp.start("sipp",
             {QString::fromStdString(server.SipAddress()), "-sf", QString::fromStdString(scenario),
              "-i", QString::fromStdString(server.Host()), "-p", QString::number(port), "-m",
              QString::number(count), "-r", "50", "-timeout", "60s", "-timeout_error", "-nostdin"});
  return sipp.waitForStarted(5000) && sipp.waitForFinished(70000) &&
         sipp.exitStatus() == QProcess::NormalExit && sipp.exitCode() == 0;
}
