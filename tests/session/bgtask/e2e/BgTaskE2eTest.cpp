// The background tasks of a real client (XMPP client, user session, login) against the
// development server: the server time after login, the crash dump of a crashed run
// uploaded at the next login, and the server's request for the logs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tinyxml.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../ZipEntries.h"
#include "core/app/CMyApp.h"
#include "core/app/ProcessGlobals.h"
#include "session/bgtask/CBGTask.h"
#include "core/config/CConfig.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"

// POSIX leaves this declaration to the program. It hands the crash child this process's
// environment, including the HOME set by the fixture.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kDumpPrefix = "/plugins/rodiruvid/webdav/logs/windows/";
const std::string kBlackBoxFolder = "/plugins/rodiruvid/webdav/logs/blackbox";

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so callers that need the
  // file check that it exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Lets a test name a file in a folder that does not exist yet, such as bin/XmppLog; an existing
  // file is overwritten.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// What the test sees of the session and the XMPP client.
struct Observer {
  std::vector<int> loginEvents;
  int logins = 0, logouts = 0, messages = 0;
  void Prepared(int graph, int value) {
    // Events of other graphs are dropped, so a reconnection's data cannot pass for the login's.
    if (graph == kLoginGraph) loginEvents.push_back(value);
  }
  void Login() { ++logins; }
  void Logout(int) { ++logouts; }
  // Counts a message whatever becomes of it later, which lets a test know that a push has arrived
  // even when the client ignores it.
  void Msg(const StanzaHeader*, const TiXmlElement*, const CString*) { ++messages; }
  // The list is never cleared, so this answers for the whole test and not for the latest login
  // alone.
  bool Has(int event) const {
    return std::find(loginEvents.begin(), loginEvents.end(), event) != loginEvents.end();
  }
};

class BgTaskE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = {{"alice", "alice-pw", "", "", ""}, {"bob", "bob-pw", "", "", ""}};
    // The server takes its namespace base from the client's own constant, so the two cannot drift
    // apart.
    options.nsBase = CStringToUtf8(kNamespaceBase);
    server_ = new DevServer(options);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server_->CertFile().c_str(), nullptr);
    // One state root for the run: the log, the dump and the log pack live there.
    stateDir_ = new QTemporaryDir;
    stateRoot_ = stateDir_->path().toStdString() + "/state";
    fs::create_directories(stateRoot_ + "/bin");
    SetStateRoot(Utf8ToCString(stateRoot_));
    // Comes after the new state root is set: a logger made earlier could still hold the old log
    // folder.
    Logger::DestroyInstance();
    // This version reappears in the upload names the tests expect, "alice_2.0.1_" and
    // "UC_windows-v2.0.1--alice--", so change them together.
    SetProgramVersionText(u"2.0.1");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete stateDir_;
  }

  void SetUp() override {
    server_->Reset();
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    // The state root is shared by the whole suite. A dump left by an earlier test would be
    // uploaded at this test's first login.
    fs::remove_all(fs::path(stateRoot_) / "Log/DumpLog");
    // Order matters from here: empty the registry, register the modules, initialise them together,
    // and only then fetch them and connect to their events.
    ModuleRegistry::ResetForTests();
    CMyApp::Instance()->Start();
    RegisterModule<IConfig, CConfig>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IBGTask, CBGTask>();
    RegisterModule<IRuvClient, GlooxApi>();
    RegisterModule<ICtrl_UserSession, CCtrl_UserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_UserSession, CProto_UserSession>();
    InitAllModules();
    session = GetModule<ICtrl_UserSession>();
    task = CBGTask::Instance();
    // Connected before any login, so that the counters and the event list miss nothing.
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &Observer::Prepared));
    session->OnLogin.Connect(MakeDelegate(&seen, &Observer::Login));
    session->OnLogout.Connect(MakeDelegate(&seen, &Observer::Logout));
    GetModule<IRuvClient>()->OnMsg.Connect(MakeDelegate(&seen, &Observer::Msg));
    // The development server's port is known only once it runs, so the address is put into the
    // configuration for each test.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server_->Host() + ":" + std::to_string(server_->C2sPort())));
  }

  void TearDown() override {
    // Logs out while the modules and the observer are still there, since the logout is reported
    // through both.
    LogOut();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event. Otherwise events are handled on this thread, in slices of up to 10 ms,
    // until the time is up.
    while (!done()) {
      if (t.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // For showing that something does not happen, where there is no condition to wait for.
  static void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // Logs alice in and waits for the server-time event of the login.
  void LogIn() {
    // Both counts are taken before the login starts, so progress made while Login itself runs is
    // not missed, and a second login in the same test waits for its own.
    const int logins = seen.logins;
    const int dumpsDone = task->Work().dumpUploadsDone;
    session->Login(u"alice", u"alice-pw");
    ASSERT_TRUE(PumpUntil([&] { return seen.logins > logins; })) << "login failed";
    ASSERT_TRUE(PumpUntil([&] { return seen.Has(kDataServerTime); })) << "no event 19";
    // Every login tries the dump once.
    ASSERT_TRUE(PumpUntil([&] { return task->Work().dumpUploadsDone > dumpsDone; }));
  }
  void LogOut() {
    // TearDown also runs when SetUp stopped early, and then session is still null. A test that has
    // logged out already ends here too.
    if (!session || !session->IsLogin()) return;
    const int logouts = seen.logouts;
    session->Logout(0);
    // Waits for the logout event, so that a login right after it does not meet a session still
    // closing.
    PumpUntil([&] { return seen.logouts > logouts; });
  }

  ServerInfo& Server() { return GetModule<IData_UserSession>()->GetServerInfo(); }
  fs::path Dump() const { return fs::path(stateRoot_) / "Log/DumpLog/ErrorDebug.dmp"; }

  // Runs the crash child against the state root; returns its wait status.
  static int RunCrashingChild() {
    std::string program = ZALVO_CRASH_CHILD;
    std::string kind = "segv";
    // The argument array needs writable char pointers, hence the named strings, which must live
    // until the spawn returns.
    char* argv[] = {program.data(), stateRoot_.data(), kind.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno. The -1 returned here does not
    // read as a normal exit, because WIFEXITED(-1) is false.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    // Returns only when the child is gone, so the dump is no longer being written when the test
    // looks at it.
    waitpid(pid, &status, 0);
    return status;
  }

  std::vector<DevServerUpload> UploadsUnder(const std::string& prefix) const {
    std::vector<DevServerUpload> found;
    for (const DevServerUpload& u : server_->Uploads()) {
      // rfind limited to position 0 is a prefix test: it cannot match further along the path.
      if (u.path.rfind(prefix, 0) == 0) found.push_back(u);
    }
    return found;
  }

  void PushBlackBox(const std::string& folderUrl) {
    // Sent in the name of the utils service, the sender from which the client accepts this
    // request; the last test sends the same request from others.
    server_->PushEvent("alice", "/ruv/utils",
                       "<uploadBlackBox><uploadDir>" + folderUrl + "</uploadDir></uploadBlackBox>",
                       "wyutils");
  }

  static DevServer* server_;
  static QTemporaryDir* stateDir_;
  static std::string stateRoot_;
  QTemporaryDir home;
  ICtrl_UserSession* session = nullptr;
  CBGTask* task = nullptr;
  Observer seen;
};

DevServer* BgTaskE2eTest::server_ = nullptr;
QTemporaryDir* BgTaskE2eTest::stateDir_ = nullptr;
std::string BgTaskE2eTest::stateRoot_;

TEST_F(BgTaskE2eTest, Login_TakesServerClockOffsetAndRaisesEvent19) {
  // The skew is in milliseconds: 3600 * 1000 puts the server one hour ahead.
  server_->SetTimeSkew(3600 * 1000);
  LogIn();
  const double offset = static_cast<double>(Server().ServerTimeOffset.totalMicroseconds()) / 1e6;
  // The client assumes the server read its clock halfway through the round trip, so the result is
  // not exact; 2 s leaves room for that.
  EXPECT_NEAR(offset, 3600.0, 2.0);
  bool asked = false;
  for (const Json::Value& iq : server_->ReceivedIqs()) {
    if (iq["tag"].asString() == "getTime" && iq["service"].asString() == "wyutils") asked = true;
  }
  EXPECT_TRUE(asked);
}

TEST_F(BgTaskE2eTest, FailedTimeQuery_StillRaisesEvent19AndKeepsOffset) {
  server_->AnswerIqWithError({"wyutils", "/ruv/utils", "getTime", 0});
  // LogIn itself waits for event 19, so it is what proves that the event still comes after the
  // error answer.
  LogIn();
  EXPECT_EQ(Server().ServerTimeOffset.totalMicroseconds(), 0);
  server_->ClearIqRules();
  // The second half tries another failure: the query is answered, but with an empty time.
  server_->SetServerTimeText("");
  GetModule<IBGTask>()->SyncServerTime();
  // A query started this way raises no event to wait for, so the test gives the answer a fixed
  // time to arrive.
  Pump(300);
  EXPECT_EQ(Server().ServerTimeOffset.totalMicroseconds(), 0);
}

TEST_F(BgTaskE2eTest, CrashedRun_DumpIsUploadedAtNextLoginThenDeleted) {
  const int status = RunCrashingChild();
  // The crash handler ends the child with an exit code of its own, so the child must count as
  // exited and not as killed by the signal.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kCrashExitCode);
  ASSERT_TRUE(fs::exists(Dump()));
  // Read before the login, because the successful upload deletes the file.
  const std::string dump = ReadFile(Dump());
  LogIn();
  const auto uploads = UploadsUnder(kDumpPrefix);
  ASSERT_EQ(uploads.size(), 1u);
  // The rest of the name is the dump's date and time, which differs from run to run, so only the
  // start and the ending are checked.
  EXPECT_EQ(uploads[0].path.rfind(kDumpPrefix + "alice_2.0.1_", 0), 0u) << uploads[0].path;
  EXPECT_EQ(uploads[0].path.substr(uploads[0].path.size() - 4), ".dmp");
  EXPECT_EQ(ReadFile(uploads[0].file), dump);
  EXPECT_FALSE(fs::exists(Dump()));
}

TEST_F(BgTaskE2eTest, ServerError_KeepsDumpUntilALoginSucceeds) {
  ASSERT_EQ(WEXITSTATUS(RunCrashingChild()), kCrashExitCode);
  server_->SetHttpFailure(kDumpPrefix, 500);
  LogIn();
  EXPECT_TRUE(fs::exists(Dump()));
  // The server does not list a request it answered with the set failure, so only the later,
  // successful upload is counted below.
  EXPECT_TRUE(UploadsUnder(kDumpPrefix).empty());
  LogOut();
  // Status 0 removes the failure, and the next login then sends the dump that was kept.
  server_->SetHttpFailure(kDumpPrefix, 0);
  LogIn();
  EXPECT_EQ(UploadsUnder(kDumpPrefix).size(), 1u);
  EXPECT_FALSE(fs::exists(Dump()));
}

TEST_F(BgTaskE2eTest, UploadBlackBoxFromService_ZipOfEveryLogReachesTheServer) {
  // The three files lie in three different folders. In the archive they are expected under their
  // bare file names, without a folder.
  const fs::path root = stateRoot_;
  WriteFile(root / "Log/old-day.log", "an older log");
  WriteFile(root / "bin/XmppLog/xmpp-trace.log", "stanzas");
  WriteFile(root / "bin/VmtSipUA.log", "sip trace");
  LogIn();
  // The push names another host; the pack still goes to the server in use.
  PushBlackBox("http://collector.invalid:9090" + kBlackBoxFolder);
  // The pack is made and sent after the push has been handled, so the test waits for the count of
  // finished packs.
  ASSERT_TRUE(PumpUntil([&] { return task->Work().logPacksDone >= 1; }));
  const auto uploads = UploadsUnder(kBlackBoxFolder + "/UC_windows-v2.0.1--alice--");
  ASSERT_EQ(uploads.size(), 1u);
  const auto entries = ZipEntries(ReadFile(uploads[0].file));
  std::vector<std::string> expected = {"old-day.log", "xmpp-trace.log", "VmtSipUA.log"};
  // The run's own log files too.
  for (const auto& e : fs::directory_iterator(root / "Log")) {
    // Skips folders such as DumpLog; only files directly in Log are expected in the pack.
    if (e.is_regular_file()) expected.push_back(e.path().filename().string());
  }
  for (const std::string& name : expected) EXPECT_EQ(entries.count(name), 1u) << name;
  EXPECT_EQ(entries.at("xmpp-trace.log"), "stanzas");
  // The flag must be down again once the pack is done, not only the count raised.
  EXPECT_FALSE(task->Work().packing);
}

TEST_F(BgTaskE2eTest, UploadBlackBoxFromAnotherUser_SendsNothing) {
  LogIn();
  XmppTestPeer bob(*server_, "bob", "bob-pw");
  ASSERT_TRUE(bob.Connect());
  // Taken before bob sends, so the waits below count only the messages that follow.
  const int before = seen.messages;
  bob.SendRaw("<message type='normal' to='" + server_->UserJid("alice") + "/uc'><wyEvent xmlns='" +
              CStringToUtf8(kNsUtils) + "'><uploadBlackBox><uploadDir>http://" + server_->Host() +
              ":9090" + kBlackBoxFolder + "</uploadDir></uploadBlackBox></wyEvent></message>");
  // Shows that bob's message reached the client. Without this wait, an empty upload list could
  // just mean that it was still on its way.
  ASSERT_TRUE(PumpUntil([&] { return seen.messages > before; }));
  // A forged "from" of another server's service is no better.
  server_->PushEvent("alice", "/ruv/utils",
                     "<uploadBlackBox><uploadDir>http://" + server_->Host() + ":9090" +
                         kBlackBoxFolder + "</uploadDir></uploadBlackBox>",
                     "wyutils.evil.invalid");
  // One more than before, for the forged message that follows bob's.
  ASSERT_TRUE(PumpUntil([&] { return seen.messages > before + 1; }));
  // Gives a pack started by mistake time to show up before the checks.
  Pump(500);
  EXPECT_TRUE(UploadsUnder(kBlackBoxFolder).empty());
  EXPECT_EQ(task->Work().logPacksDone, 0);
  const fs::path pack = fs::path(stateRoot_) / "PackageLog";
  // Either state is right: the folder may never have been made, or it exists with no pack in it.
  EXPECT_TRUE(!fs::exists(pack) || fs::is_empty(pack));
}

}  // namespace
