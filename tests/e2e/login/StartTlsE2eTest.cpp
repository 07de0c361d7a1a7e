// The headless program never logs in without TLS: through a loopback relay that takes
// STARTTLS out of the server's features (or spoils the handshake) the login ends with
// its message before anything of the authentication crosses, also when the automatic
// reconnection meets the relay. A server the user allowed without TLS logs in over the
// same relay and the program says that the connection is not encrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/StartTlsRelay.h"
#include "tests/support/WaitUntil.h"

namespace {

class StartTlsE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DevServer(ClientServerOptions({"alice"})); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // The last --server wins: the XMPP connection goes through the relay, the account
  // look-up still asks the server's own HTTP port.
  static std::vector<std::string> Through(const StartTlsRelay& relay, bool allowPlain,
                                          std::vector<std::string> more = {}) {
    const std::string address = server->Host() + ":" + std::to_string(relay.Port());
    std::vector<std::string> options = {"--server", address};
    if (allowPlain) {
      options.push_back("--unencrypted-server");
      options.push_back(address);
    }
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }

  static DevServer* server;
};
DevServer* StartTlsE2eTest::server = nullptr;

constexpr char kNotOffered[] = "login failed: code 9: 服务器未提供加密连接";
constexpr char kHandshakeFailed[] = "login failed: code 10: 无法建立加密连接";
constexpr char kNotEncrypted[] = "connection not encrypted";

struct RefusedCase {
  const char* name;
  StartTlsRelay::Mode mode;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class StartTlsRefused : public StartTlsE2eTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StartTlsRefused, LoginEndsWithItsMessageAndNoAuthentication) {
  const RefusedCase& c = GetParam();
  StartTlsRelay relay(server->Host(), server->C2sPort(), c.mode);
  ProgramClient alice(*server, "alice", "alice123", Through(relay, false));
  EXPECT_FALSE(alice.WaitForLine(c.message, 30000).empty())
      << "the login did not fail with \"" << c.message << "\" within 30 s\n"
      << alice.Output();
  ASSERT_TRUE(alice.WaitForExit(20000)) << "the program did not end after the failed login\n"
                                        << alice.Output();
  EXPECT_NE(alice.ExitCode(), 0) << alice.Output();
  EXPECT_EQ(alice.Count("logged in"), 0) << alice.Output();
  EXPECT_EQ(relay.Accepted(), 1) << "tried again\n" << alice.Output();
  const std::string sent = relay.FromClient();
  EXPECT_NE(sent.find("<stream:stream"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<auth"), std::string::npos) << sent;
  if (c.mode == StartTlsRelay::Mode::kStrip) {
    EXPECT_GE(relay.Stripped(), 1);
    EXPECT_EQ(sent.find("<starttls"), std::string::npos) << sent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, StartTlsRefused,
    ::testing::Values(RefusedCase{"no STARTTLS offered", StartTlsRelay::Mode::kStrip, kNotOffered},
                      RefusedCase{"handshake spoilt", StartTlsRelay::Mode::kSpoil,
                                  kHandshakeFailed}));

struct AllowedCase {
  const char* name;
  StartTlsRelay::Mode mode;
  bool encrypted;
};

void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }

class StartTlsAllowed : public StartTlsE2eTest,
                        public ::testing::WithParamInterface<AllowedCase> {};

// A server allowed without TLS still gets TLS when it offers it.
TEST_P(StartTlsAllowed, LogsInAndSaysWhetherEncrypted) {
  const AllowedCase& c = GetParam();
  StartTlsRelay relay(server->Host(), server->C2sPort(), c.mode);
  ProgramClient alice(*server, "alice", "alice123", Through(relay, true));
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  EXPECT_EQ(alice.Count(kNotEncrypted), c.encrypted ? 0 : 1) << alice.Output();
  const std::string sent = relay.FromClient();
  EXPECT_EQ(sent.find("<auth") != std::string::npos, !c.encrypted) << sent;
}

INSTANTIATE_TEST_SUITE_P(
    Relay, StartTlsAllowed,
    ::testing::Values(AllowedCase{"no STARTTLS offered", StartTlsRelay::Mode::kStrip, false},
                      AllowedCase{"STARTTLS offered", StartTlsRelay::Mode::kPass, true}));

// The automatic reconnection follows the same rule: once the relay strips STARTTLS the
// tries fail without authenticating, and succeed again once it stops.
TEST_F(StartTlsE2eTest, Reconnection_NeverWithoutTls) {
  StartTlsRelay relay(server->Host(), server->C2sPort(), StartTlsRelay::Mode::kPass);
  ProgramClient alice(*server, "alice", "alice123",
                      Through(relay, false, {"--reconnect-ms", "300"}));
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  EXPECT_EQ(alice.Count(kNotEncrypted), 0) << alice.Output();
  const size_t before = relay.FromClient().size();
  relay.SetMode(StartTlsRelay::Mode::kStrip);
  relay.CutAll();
  ASSERT_TRUE(WaitUntil([&] { return alice.Count("(code 14") >= 2; }, 30000))
      << "no two reconnection tries refused for want of STARTTLS within 30 s\n"
      << alice.Output();
  const std::string sent = relay.FromClient().substr(before);
  EXPECT_EQ(sent.find("<auth"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<starttls"), std::string::npos) << sent;
  relay.SetMode(StartTlsRelay::Mode::kPass);
  EXPECT_TRUE(WaitUntil(
      [&] {
        int n = 0;
        for (const std::string& line : alice.Lines("connected")) n += line == "connected";
        return n == 2;
      },
      30000))
      << alice.Output();
  EXPECT_EQ(alice.Count(kNotEncrypted), 0) << alice.Output();
  EXPECT_EQ(alice.Count("logged out"), 0) << alice.Output();
}

}  // namespace
