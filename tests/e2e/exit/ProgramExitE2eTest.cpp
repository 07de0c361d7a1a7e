// The program's end as a desktop session ends it: SIGTERM and, a moment later, SIGHUP
// (headless and windowed), and the display going away under the windowed program. Each
// ends through the program's own exit: status 0, the log's exit entry, and, logged in,
// the logout at the server and the SIP binding taken back at the registrar. A failed
// headless login ends with a status that says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAlice[] = "alice";
constexpr char kAliceSip[] = "13800000001";  // the SIP account is the mobile number

// Until `done` holds; false when the limit passed first. The program is a child, the
// servers are processes of their own: no event loop is needed here.
template <typename Done>
bool WaitFor(Done done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // back-off between looks
  }
  return true;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every log file of the program's run in this home.
std::string LogOf(const QTemporaryDir& home) {
  std::string all;
  std::error_code error;
  const fs::path folder = fs::path(home.path().toStdString()) / ".local/state/zalvo/Log";
  for (const auto& entry : fs::directory_iterator(folder, error)) all += ReadAll(entry.path());
  return all;
}

// Kamailio's location table ("" when it cannot be asked).
std::string Bindings(const DevServer& server) {
  QProcess kamcmd;
  kamcmd.setProcessChannelMode(QProcess::MergedChannels);
  kamcmd.start(
      "kamcmd",
      {"-s", QString::fromStdString("unix:" + server.Dir() + "/sip/kamailio_ctl"), "ul.dump"});
  if (!kamcmd.waitForFinished(10000)) {
    kamcmd.kill();
    kamcmd.waitForFinished(5000);
    return "";
  }
  return kamcmd.readAll().toStdString();
}

bool HasBinding(const DevServer& server, const std::string& user) {
  return Bindings(server).find(user) != std::string::npos;
}

bool HasSession(const DevServer& server, const std::string& user) {
  for (const std::string& jid : server.Sessions())
    if (jid.rfind(user + "@", 0) == 0) return true;
  return false;
}

class Program {
 public:
  Program(const QStringList& args, const QProcessEnvironment& extra) {
    QDir(home_.path()).mkpath("Documents");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "ZALVO_PASSWORD"})
      env.remove(name);
    env.insert("HOME", home_.path());
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(ZALVO_PROGRAM, args);
    process_.waitForStarted(10000);
  }
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Output so far.
  std::string Output() {
    output_ += process_.readAll().toStdString();
    return output_;
  }
  bool WaitForOutput(const std::string& text, int timeoutMs) {
    return WaitFor(
        [&] {
          process_.waitForReadyRead(20);
          return Output().find(text) != std::string::npos;
        },
        timeoutMs);
  }
  // SIGTERM, then SIGHUP 1 ms later: what a session manager sends at logout.
  void TermThenHangUp() {
    const pid_t pid = static_cast<pid_t>(process_.processId());
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the scenario's own gap
    ::kill(pid, SIGHUP);
  }
  bool WaitForExit(int timeoutMs) {
    const bool done = process_.waitForFinished(timeoutMs);
    Output();
    return done;
  }
  QProcess& process() { return process_; }
  const QTemporaryDir& home() const { return home_; }

 private:
  QTemporaryDir home_;
  QProcess process_;
  std::string output_;
};

QProcessEnvironment HeadlessEnv(const DevServer& server) {
  QProcessEnvironment env;
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(server.CertFile()));
  env.insert("ZALVO_SIP_AUDIO_FILE", "");  // no sound card: silence
  env.insert("ZALVO_PASSWORD", "alice123");
  return env;
}

QString ServerArgument(const DevServer& server) {
  return QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort()));
}

TEST(ProgramExitE2eTest, Headless_SigtermThenSighup_LogsOutUnregistersAndEndsAsOnExit) {
  DevServerOptions options;
  options.users = SeedUsers({"alice"}, SeedNames::kLatin);
  DevServer server(SipServerOptions(options));
  ASSERT_FALSE(server.SipAddress().empty());
  Program alice({"--server", ServerArgument(server), "--user", kAlice}, HeadlessEnv(server));
  ASSERT_TRUE(alice.WaitForOutput("data prepared: graph 1 complete", 30000))
      << "alice did not log in within 30 s\n"
      << alice.Output();
  ASSERT_TRUE(WaitFor([&] { return HasBinding(server, kAliceSip); }, 20000))
      << "alice's phone did not register within 20 s\n"
      << Bindings(server) << alice.Output();
  ASSERT_TRUE(HasSession(server, kAlice));

  alice.TermThenHangUp();
  ASSERT_TRUE(alice.WaitForExit(20000)) << "still running 20 s after SIGTERM\n" << alice.Output();
  EXPECT_EQ(alice.process().exitStatus(), QProcess::NormalExit) << alice.Output();
  EXPECT_EQ(alice.process().exitCode(), 0) << alice.Output();
  EXPECT_NE(alice.Output().find("logged out: reason"), std::string::npos) << alice.Output();
  const std::string log = LogOf(alice.home());
  // Both may be pending at once: then the lower number, SIGHUP, is delivered first.
  EXPECT_TRUE(log.find("Exit requested: SIGTERM") != std::string::npos ||
              log.find("Exit requested: SIGHUP") != std::string::npos)
      << log;
  EXPECT_NE(log.find("Program exit"), std::string::npos) << log;
  EXPECT_FALSE(HasSession(server, kAlice));
  EXPECT_FALSE(HasBinding(server, kAliceSip)) << "the SIP binding stayed at the registrar\n"
                                              << Bindings(server);
}

// A failed login is a failed run: its status says so, and its line says what the code
// means. --server serves the run only: the windowed program's server stays as it was.
TEST(ProgramExitE2eTest, Headless_FailedLogin_ExitsWithItsStatusAndSaysWhy) {
  DevServerOptions options;
  options.users = SeedUsers({"alice"}, SeedNames::kLatin);
  DevServer server(options);
  struct Case {
    const char* name;
    QString serverArgument;
    const char* password;
    int code;
    const char* says;
  } cases[] = {
      {"wrong password", ServerArgument(server), "not-the-password", 8, "wrong user or password"},
      // Nothing listens there, the account look-up included.
      {"no server", "127.113.13.9:5222", "alice123", 3, "no server answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = HeadlessEnv(server);
    env.insert("ZALVO_PASSWORD", c.password);
    Program alice({"--server", c.serverArgument, "--user", kAlice}, env);
    const QString accounts = alice.home().path() + "/Documents/Zalvo/accounts";
    ASSERT_TRUE(QDir().mkpath(accounts));
    const QByteArray serverConfig = "[XmppServer]\nXmppServerAddr=10.9.9.9:5222;\n";
    {
      QFile file(accounts + "/serverConfig.ini");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(serverConfig);
    }
    ASSERT_TRUE(alice.WaitForExit(60000)) << alice.Output();
    const std::string line = "login failed: code " + std::to_string(c.code) + ": " + c.says;
    EXPECT_NE(alice.Output().find(line), std::string::npos) << alice.Output();
    EXPECT_EQ(alice.process().exitStatus(), QProcess::NormalExit) << alice.Output();
    EXPECT_EQ(alice.process().exitCode(), 10 + c.code) << alice.Output();
    QFile file(accounts + "/serverConfig.ini");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), serverConfig.trimmed())
        << "--server changed the saved servers";
  }
}

// A failed registration or password reset is a failed run too: status 4, and its line
// says why; one that went through logs in and ends as any run does.
TEST(ProgramExitE2eTest, Headless_FailedRegisterOrReset_ExitsWithItsStatusAndSaysWhy) {
  DevServerOptions options;
  options.users = SeedUsers({"alice", "bob"}, SeedNames::kLatin);
  DevServer server(options);
  struct Case {
    const char* name;
    QStringList args;
    const char* phone;
    bool rightCode;  // else a code that is not the one sent; null phone: none is asked
    const char* says;
    int status;
  } cases[] = {
      {"register a number that is taken", {"--register", "--user", "13800000001", "--name", "A"},
       nullptr, false, "register failed: 13800000001 is already registered", 4},
      {"register with a wrong code", {"--register", "--user", "13900000007", "--name", "New"},
       "13900000007", false, "register failed: verification code wrong", 4},
      {"reset an unknown number", {"--reset-password", "--user", "13900000008"}, nullptr, false,
       "reset failed: 13900000008 is not registered", 4},
      {"reset with a wrong code", {"--reset-password", "--user", "13800000002"}, "13800000002",
       false, "reset failed: verification code wrong", 4},
      {"reset with the right code", {"--reset-password", "--user", "13800000002"}, "13800000002",
       true, "password changed: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = HeadlessEnv(server);
    env.insert("ZALVO_PASSWORD", "new-pass-1");
    Program run(QStringList{"--server", ServerArgument(server)} + c.args, env);
    if (c.phone) {
      ASSERT_TRUE(run.WaitForOutput("enter it:", 30000))
          << "no verification code was asked for within 30 s\n"
          << run.Output();
      const Json::Value codes = server.Control("GET", "auth-codes")["codes"];
      const std::string sent = codes[c.phone]["code"].asString();
      ASSERT_FALSE(sent.empty()) << "no code was sent to " << c.phone;
      const std::string code = c.rightCode ? sent : (sent == "000000" ? "111111" : "000000");
      run.process().write((code + "\n").c_str());
    }
    if (c.status == 0) {
      // Through: it goes on to log in, and is ended as a desktop logout ends it.
      ASSERT_TRUE(run.WaitForOutput("data prepared: graph 1 complete", 30000))
          << "no login within 30 s of the code\n"
          << run.Output();
      run.TermThenHangUp();
    }
    ASSERT_TRUE(run.WaitForExit(60000)) << "still running after 60 s\n" << run.Output();
    EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.Output();
    EXPECT_EQ(run.process().exitCode(), c.status) << run.Output();
  }
}

// A private Xvfb for one windowed run; gone with the test.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1000x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateDisplay() { Kill(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return display_; }
  // The X server dies as a crashed or ended session's would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Whether a window of the program is on the display.
  bool HasProgramWindow() const {
    QProcess info;
    info.start("xwininfo", {"-display", QString::fromStdString(display_), "-root", "-tree"});
    if (!info.waitForFinished(10000)) return false;
    return info.readAll().contains("(\"zalvo\"");
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The process's processor time so far, in clock ticks; -1 when it cannot be read.
long long CpuTicks(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// The program has done what its start asked of it: its processor time stands still
// for 300 ms.
bool WaitUntilIdle(qint64 pid, int timeoutMs) {
  long long last = CpuTicks(pid);
  auto since = std::chrono::steady_clock::now();
  return WaitFor(
      [&] {
        const long long now = CpuTicks(pid);
        if (now != last) {
          last = now;
          since = std::chrono::steady_clock::now();
        }
        return now >= 0 &&
               std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(300);
      },
      timeoutMs);
}

QProcessEnvironment WindowedEnv(const PrivateDisplay& display) {
  QProcessEnvironment env;
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", QString::fromStdString(display.name()));
  env.remove("WAYLAND_DISPLAY");
  return env;
}

TEST(ProgramExitE2eTest, Windowed_SigtermThenSighupOrTheDisplayGone_EndsAsOnExit) {
  for (const bool displayGoes : {false, true}) {
    SCOPED_TRACE(displayGoes ? "the display goes" : "SIGTERM then SIGHUP");
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    Program program({}, WindowedEnv(display));
    ASSERT_TRUE(WaitFor([&] { return display.HasProgramWindow(); }, 30000))
        << "no window of the program within 30 s\n"
        << program.Output();
    // The display goes while the login dialog waits for the user.
    ASSERT_TRUE(WaitUntilIdle(program.process().processId(), 30000))
        << "the program did not settle within 30 s";
    if (displayGoes) {
      display.Kill();
    } else {
      program.TermThenHangUp();
    }
    ASSERT_TRUE(program.WaitForExit(30000)) << "still running 30 s later\n" << program.Output();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << program.Output();
    EXPECT_EQ(program.process().exitCode(), 0) << program.Output();
    const std::string log = LogOf(program.home());
    EXPECT_NE(log.find(displayGoes ? "Exit requested: the display went" : "Exit requested: SIG"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Program exit"), std::string::npos) << log << program.Output();
  }
}

}  // namespace
