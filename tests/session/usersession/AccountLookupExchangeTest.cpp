// The login's account look-up against look-up servers that misbehave on loopback: it
// must end by its bounds with a network failure, while the UI thread keeps running
// its timers, and end at once when the program exits.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <chrono>
#include <string>

#include "core/app/CMyApp.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CProto_UserSession.h"
#include "tests/support/HostileHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Mode = HostileHttpServer::Mode;

// The look-up always goes to port 9090: each test takes its own loopback address
// (CTest runs them side by side).
constexpr char kHost[] = "127.113.13.1";
constexpr char kExitHost[] = "127.113.13.3";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class AccountLookupExchangeTest : public ::testing::Test {
 protected:
  // The deadline of 800 ms is shorter than the 1000 ms for connecting and for I/O, so it is the
  // bound that ends an exchange which neither finishes nor fails. The body limit covers a server
  // that sends without end.
  void SetUp() override {
    HttpLimits limits;
    limits.connectMs = limits.ioMs = 1000;
    limits.deadlineMs = 800;
    limits.maxBodyBytes = 256 * 1024;
    CProto_UserSession::SetLookupLimits(limits);
    // The timer fires only while this thread runs an event loop, so ticks shows whether the
    // look-up kept the loop going as it waited.
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(20);
  }
  // The limits are shared by the whole class, not held per look-up, so they are put back to their
  // defaults for later tests.
  void TearDown() override { CProto_UserSession::SetLookupLimits(HttpLimits{}); }

  // GetAccount returns when the look-up is over, so out can be read straight away. The 5222 in the
  // entry is not the port that is contacted.
  AccountResult LookUp(const char* host = kHost) {
    AccountResult out;
    CProto_UserSession::Instance()->GetAccount(u"13800000001", ServerEntry{Utf8ToCString(host), 5222},
                                               out);
    return out;
  }

  QTimer ticker;
  int ticks = 0;
};

TEST_F(AccountLookupExchangeTest, HostileServer_EndsAsNetworkErrorWhileTheUiThreadRuns) {
  // Wraps the 1 in 2000 arrays, which makes a well-formed answer that has to be turned down for
  // its depth alone.
  std::string deep = "1";
  for (int i = 0; i < 2000; ++i) deep = "[" + deep + "]";
  const struct {
    const char* name;
    Mode mode;
    std::string body;
  } cases[] = {{"trickled headers", Mode::kTrickleHeaders, ""},
               {"endless body", Mode::kEndlessBody, ""},
               {"answer too deep", Mode::kFixed, R"({"result":)" + deep + "}"},
               {"not JSON", Mode::kFixed, "<html>busy</html>"}};
  for (const auto& c : cases) {
    HostileHttpServer server(c.mode, kHost, 9090, std::chrono::milliseconds(50));
    ASSERT_TRUE(server.ok()) << "port 9090 on " << kHost << " is taken";
    server.SetBody(c.body);
    ticks = 0;
    const Clock::time_point start = Clock::now();
    const AccountResult out = LookUp();
    EXPECT_LT(MsSince(start), 3000) << c.name;
    EXPECT_EQ(out.NetworkError, 1) << c.name;
    EXPECT_EQ(out.Code, -1) << c.name;
    // A failed look-up is not tried again.
    EXPECT_EQ(server.requests(), 1) << c.name;
    // Only this case is sure to wait for the deadline; the others may end before the timer has
    // fired often enough. 800 ms at 20 ms a tick gives about 40 ticks, so 10 leaves room for a
    // slow machine.
    if (c.mode == Mode::kTrickleHeaders) {
      EXPECT_GE(ticks, 10) << c.name << ": the UI thread stood still";
    }
  }
}

TEST_F(AccountLookupExchangeTest, ProgramExit_EndsAWaitingLookUpAtOnce) {
  HttpLimits limits;
  // Far beyond the 2000 ms allowed below, so the deadline cannot be what ends this look-up.
  limits.deadlineMs = 30000;
  CProto_UserSession::SetLookupLimits(limits);
  QTemporaryDir home;  // the program's data root follows $HOME
  // Has to be set before the program starts below, so that its data goes to the temporary
  // directory.
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  ASSERT_EQ(CMyApp::Instance()->Start(), 1);
  RegisterModule<IProto_UserSession, CProto_UserSession>();
  InitAllModules();
  HostileHttpServer server(Mode::kTrickleBody, kExitHost, 9090, std::chrono::milliseconds(50));
  ASSERT_TRUE(server.ok());
  // Fires from the event loop that runs inside LookUp, when the request has had 300 ms to get
  // under way.
  QTimer::singleShot(300, [] { GetModule<IApp>()->OnExit.Fire(); });
  const Clock::time_point start = Clock::now();
  const AccountResult out = LookUp(kExitHost);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(out.NetworkError, 1);
  // The modules are shut down while they are still registered; clearing the registry comes last.
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

}  // namespace
