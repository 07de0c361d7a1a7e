#pragma once
// One client for end-to-end tests and benchmarks: the program itself, run headless with
// its own HOME against the development server, its output read line by line.

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"

class ProgramClient {
 public:
  // `audioFile` feeds the SIP audio (empty: the variable is not set). `home`: a HOME
  // that outlives the client (another run of the same installation), else its own.
  ProgramClient(const DevServer& server, const std::string& user, const std::string& password,
                const std::vector<std::string>& options, const std::string& audioFile = "",
                const std::string& home = "") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    homePath_ = home.empty() ? home_.path().toStdString() : home;
    env.insert("HOME", QString::fromStdString(homePath_));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(server.CertFile()));
    if (!audioFile.empty()) env.insert("ZALVO_SIP_AUDIO_FILE", QString::fromStdString(audioFile));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {
        "--server",
        QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort())),
        "--user",
        QString::fromStdString(user),
        "--password",
        QString::fromStdString(password)};
    // A test server started without TLS is a lab server the test allows by name.
    if (server.Tls() == "off")
      args << "--unencrypted-server"
           << QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort()));
    for (const std::string& o : options) args << QString::fromStdString(o);
    process_.start(ZALVO_PROGRAM, args);
    process_.waitForStarted(10000);
  }
  ~ProgramClient() {
    Signal(SIGCONT);  // a test may have frozen it
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  ProgramClient(const ProgramClient&) = delete;
  ProgramClient& operator=(const ProgramClient&) = delete;

  // The first line holding `text` (and `text2` when given); empty after the time-out or
  // once the program has ended without such a line.
  std::string WaitForLine(const std::string& text, const std::string& text2 = "",
                          int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      Read();
      for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos && line.find(text2) != std::string::npos)
          return line;
      if (t.elapsed() > timeoutMs ||
          (process_.state() == QProcess::NotRunning && !process_.bytesAvailable()))
        return {};
      process_.waitForReadyRead(50);
      QCoreApplication::processEvents();
    }
  }
  std::string WaitForLine(const std::string& text, int timeoutMs) {
    return WaitForLine(text, "", timeoutMs);
  }
  bool WaitReady() { return !WaitForLine("data prepared: graph 1 complete").empty(); }
  bool WaitForExit(int timeoutMs = 20000) {
    const bool done = process_.waitForFinished(timeoutMs);
    Read();
    return done;
  }
  // Ended through its own exit (not a crash or an abort) with status 0.
  bool ExitedCleanly() const {
    return process_.state() == QProcess::NotRunning &&
           process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  // The exit status once it ended through its own exit, else -1.
  int ExitCode() const {
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
               ? process_.exitCode()
               : -1;
  }
  std::vector<std::string> Lines(const std::string& text) {
    Read();
    std::vector<std::string> out;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  int Count(const std::string& text) { return static_cast<int>(Lines(text).size()); }
  std::string Output() {
    Read();
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  void Signal(int signal) {
    if (process_.state() != QProcess::NotRunning)
      ::kill(static_cast<pid_t>(process_.processId()), signal);
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished(5000);
    Read();
  }
  qint64 Pid() const { return process_.processId(); }
  bool IsRunning() const { return process_.state() != QProcess::NotRunning; }
  // The user's folder (accounts/<user>#<domain>/) under this client's HOME.
  std::filesystem::path UserFolder(const std::string& user, const std::string& domain) const {
    return std::filesystem::path(homePath_) / "Documents/Zalvo/accounts" / (user + "#" + domain);
  }

 private:
  void Read() {
    buffer_ += process_.readAll().toStdString();
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
    }
  }
  QTemporaryDir home_;
  std::string homePath_;
  QProcess process_;
  std::string buffer_;
  std::vector<std::string> lines_;
};
