// A sent message is shown failed only when the server never took it. The sending
// client, or the server, is killed with SIGKILL in the middle of a burst; the sender
// then starts again in the same folder and lists what it shows failed. Every message
// in the server's archive (all that the peer received among them) must not be listed,
// every other one must be.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "ImE2eSupport.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

// Ids of the lines "<tag>: id=..." of a client's output (a line cut off by a kill
// was not printed).
std::vector<std::string> SendOutcomeIds(const std::string& output, const std::string& tag) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = output.substr(start, end - start);
    if (line.rfind(tag + ": id=", 0) == 0) ids.push_back(Field(line, "id"));
    start = end + 1;
  }
  return ids;
}

// The output's lines.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The output with its long lines cut, to be readable in a failure's message.
std::string Shortened(const std::string& output, size_t width = 200) {
  std::string out;
  for (const std::string& line : Lines(output))
    out += (line.size() > width ? line.substr(0, width) + "..." : line) + "\n";
  return out;
}

class SendOutcomeE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(aliceHome.isValid());
  }

  // The ids of alice's messages in the server's archive, once she is gone from it: the
  // server has taken in all she sent before her session ended.
  std::set<std::string> Archived() {
    const std::string alice = server->UserJid("alice") + "/";
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& session : server->Sessions())
        if (session.rfind(alice, 0) == 0) return false;
      return true;
    }, 30000)) << "alice's session was still on the server 30 s after she was killed";
    std::set<std::string> ids;
    const Json::Value archive = server->Control("GET", "im-archive")["archive"];
    for (const Json::Value& e : archive)
      if (e["from"].asString() == server->UserJid("alice")) ids.insert(e["id"].asString());
    return ids;
  }

  // Alice again in her folder: checks what she shows failed against the archive.
  void CheckShownFailures(const std::vector<std::string>& sent,
                          const std::set<std::string>& archived,
                          const std::vector<std::string>& bobGot) {
    PeerProcess again(*server, "alice", "alice123", {"--exit-when-ready"},
                      aliceHome.path().toStdString());
    ASSERT_TRUE(again.WaitForExit(60000)) << again.Output();
    const std::string output = again.Output();
    const std::vector<std::string> shownList = SendOutcomeIds(output, "stored failed");
    const std::set<std::string> shown(shownList.begin(), shownList.end());
    for (const std::string& id : bobGot) {
      EXPECT_TRUE(archived.count(id)) << "bob has it, the archive does not: " << id;
      EXPECT_FALSE(shown.count(id)) << "bob received it, alice shows it failed: " << id;
    }
    int failed = 0;
    for (const std::string& id : sent) {
      if (archived.count(id)) {
        EXPECT_FALSE(shown.count(id)) << "the server took it, shown failed: " << id;
      } else {
        ++failed;
        EXPECT_TRUE(shown.count(id)) << "never reached the server, not shown failed: " << id;
      }
    }
    std::printf("%zu sent, %zu in the archive, %d shown failed\n", sent.size(), archived.size(),
                failed);
    if (HasFailure()) std::fprintf(stderr, "--- alice, second run\n%s", output.c_str());
  }

  static DevServer* server;
  QTemporaryDir aliceHome;
};
DevServer* SendOutcomeE2eTest::server = nullptr;

TEST_F(SendOutcomeE2eTest, SenderKilledMidBurst_OnlyWhatNeverReachedTheServerIsShownFailed) {
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  std::string firstRun;
  {
    PeerProcess alice(*server, "alice", "alice123",
                      {"--send-to", "bob", "--count", "400", "--text", "burst", "--send-every-ms",
                       "10"},
                      aliceHome.path().toStdString());
    ASSERT_TRUE(WaitUntil([&] { return bob.CountLines("text=burst") >= 50; }, 30000))
        << alice.Output();
    // The server loses alice's connection: what she sends from now on never leaves.
    const size_t before = SendOutcomeIds(alice.Output(), "sent").size();
    server->DropUser("alice", "abrupt");
    EXPECT_TRUE(WaitUntil([&] { return SendOutcomeIds(alice.Output(), "sent").size() >= before + 50; }, 30000))
        << "alice did not go on sending after the drop\n" << alice.Output();
    alice.Kill();
    firstRun = alice.Output();
  }
  const std::set<std::string> archived = Archived();
  std::vector<std::string> bobGot = SendOutcomeIds(bob.Output(), "received");
  const std::vector<std::string> sent = SendOutcomeIds(firstRun, "sent");
  ASSERT_GE(sent.size(), 80u);
  int neverLeft = 0;
  for (const std::string& id : sent) neverLeft += archived.count(id) ? 0 : 1;
  EXPECT_GT(neverLeft, 0) << "every message reached the server: the drop came too late";
  CheckShownFailures(sent, archived, bobGot);
}

TEST_F(SendOutcomeE2eTest, ServerKilledMidBurst_WhatBobReceivedIsNotShownFailed) {
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  std::string firstRun;
  {
    PeerProcess alice(*server, "alice", "alice123",
                      {"--send-to", "bob", "--count", "600", "--text", "tick",
                       "--receipt-limit-ms", "1500"},
                      aliceHome.path().toStdString());
    ASSERT_TRUE(WaitUntil([&] { return bob.CountLines("text=tick") >= 100; }, 30000))
        << alice.Output();
    ASSERT_EQ(kill(server->Pid(), SIGKILL), 0);
    // Alice goes on sending into the lost connection until she notices the loss.
    EXPECT_FALSE(alice.WaitForLine("disconnected:", 30000).empty())
        << "alice did not notice the lost connection within 30 s\n" << alice.Output();
    alice.Kill();
    firstRun = alice.Output();
  }
  bob.Kill();
  server->Restart();
  const std::set<std::string> archived = Archived();
  const std::vector<std::string> bobGot = SendOutcomeIds(bob.Output(), "received");
  const std::vector<std::string> sent = SendOutcomeIds(firstRun, "sent");
  ASSERT_GE(bobGot.size(), 100u);
  CheckShownFailures(sent, archived, bobGot);
}

// A stanza over the server's size limit makes it end alice's stream (a policy
// violation), after which she does not connect again: the message cannot be confirmed
// in this run, so it is shown failed in it, within the receipt limit, and stored
// failed for the next run; the message sent before it is delivered all the same.
TEST_F(SendOutcomeE2eTest, StreamEndedByServer_UnconfirmedMessageFailsInTheSameRun) {
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  std::string big;
  while (big.size() < 100000) big += "\"'<&>";
  constexpr int kLimitMs = 20000;
  std::string firstRun;
  {
    PeerProcess alice(*server, "alice", "alice123",
                      {"--send-to", "bob", "--text", "before", "--text", big, "--exit-when-ready",
                       "--receipt-limit-ms", std::to_string(kLimitMs)},
                      aliceHome.path().toStdString());
    const bool exited = alice.WaitForExit(kLimitMs + 20000);
    firstRun = alice.Output();
    alice.Kill();
    ASSERT_TRUE(exited) << "alice still waited for her messages " << (kLimitMs + 20000) / 1000
                        << " s on\n"
                        << Shortened(firstRun);
  }
  ASSERT_NE(firstRun.find("disconnected:"), std::string::npos)
      << "the server did not end alice's stream\n"
      << Shortened(firstRun);
  std::string bigId;
  for (const std::string& line : Lines(firstRun))
    if (line.rfind("sent: id=", 0) == 0 && line.size() > big.size()) bigId = Field(line, "id");
  ASSERT_FALSE(bigId.empty()) << Shortened(firstRun);
  const std::vector<std::string> failed = SendOutcomeIds(firstRun, "send failed");
  EXPECT_NE(std::find(failed.begin(), failed.end(), bigId), failed.end())
      << "the oversized message was not shown failed\n"
      << Shortened(firstRun);
  EXPECT_FALSE(bob.WaitForLine("text=before", 15000).empty()) << bob.Output();
  const std::set<std::string> archived = Archived();
  EXPECT_FALSE(archived.count(bigId)) << "the server took the oversized message";
  CheckShownFailures(SendOutcomeIds(firstRun, "sent"), archived,
                     SendOutcomeIds(bob.Output(), "received"));
}

}  // namespace
