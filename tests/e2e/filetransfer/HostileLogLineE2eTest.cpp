// Outside text that the program only logs: a peer's ping of a 40 000-letter address
// and a server's IQ error whose text is 40 000 letters. The program refuses and logs
// both, lives on and shows the next message at once (the log's masking once recursed
// once a character and overflowed the main thread's stack on such lines).
#include <gtest/gtest.h>
#include <gloox/tag.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

const std::string kLetters(40000, 'a');

class HostileLogLineE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = SeedUsers({"alice", "bob"});
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->Reset(); }

  // Sends a chat message from alice and waits (1 s at most) for bob to show it.
  static bool NextMessageShows(XmppTestPeer& alice, ProgramClient& bob, const std::string& text) {
    alice.SendRaw("<message type='chat' id='" + text + "' to='" + server_->UserJid("bob") +
                  "'><body>" + text + "</body></message>");
    return !bob.WaitForLine("received:", text, 1000).empty();
  }

  // The client's log files (under its HOME's state folder), one after the other.
  std::string LogOf(const ProgramClient& client) {
    const std::filesystem::path home = client.UserFolder("bob", server_->Domain())
                                           .parent_path()
                                           .parent_path()
                                           .parent_path()
                                           .parent_path();
    std::string log;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(home / ".local/state/zalvo/Log", error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
  }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> HostileLogLineE2eTest::server_;

TEST_F(HostileLogLineE2eTest, PingOfALongAddress_IsRefusedAndTheNextMessageShows) {
  ProgramClient bob(*server_, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  XmppTestPeer alice(*server_, "alice", "alice123");
  ASSERT_TRUE(alice.Connect());
  const std::vector<std::string> sessions = server_->Sessions();
  std::string bobJid;
  for (const std::string& s : sessions)
    if (s.rfind(server_->UserJid("bob") + "/", 0) == 0) bobJid = s;
  ASSERT_FALSE(bobJid.empty());

  ASSERT_TRUE(NextMessageShows(alice, bob, "before-ping")) << bob.Output();
  alice.SendIq(
      "set", bobJid,
      "<wyExtension xmlns='" + server_->Namespace("/ruv/client/onlineFile") +
          "'><pingHttpServer><serverAddr>http://127.0.0.1/" + kLetters +
          "</serverAddr></pingHttpServer></wyExtension>");
  EXPECT_TRUE(NextMessageShows(alice, bob, "after-ping")) << bob.Output().substr(0, 2000);
  EXPECT_TRUE(bob.IsRunning()) << bob.Output().substr(0, 2000);
  const std::string log = LogOf(bob);
  EXPECT_NE(log.find("Refused ping of http://127.0.0.1/aaaa"), std::string::npos)
      << log.substr(0, 2000);
}

TEST_F(HostileLogLineE2eTest, IqErrorWithALongText_IsLoggedAndTheNextMessageShows) {
  // An answer the login asks for on every login, as a hostile server would give it.
  server_->AnswerIqWithError({"", "", "queryTopContact"}, "internal-server-error", "cancel",
                             "token " + kLetters);
  ProgramClient bob(*server_, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output().substr(0, 2000);
  bool answered = false;
  for (const Json::Value& iq : server_->ReceivedIqs())
    answered = answered || iq["tag"].asString() == "queryTopContact";
  ASSERT_TRUE(answered) << "the login asked no question the rule could answer";

  XmppTestPeer alice(*server_, "alice", "alice123");
  ASSERT_TRUE(alice.Connect());
  EXPECT_TRUE(NextMessageShows(alice, bob, "after-iq-error")) << bob.Output().substr(0, 2000);
  EXPECT_TRUE(bob.IsRunning());

  // The dump is in the log, cut to its bound.
  const std::string log = LogOf(bob);
  const size_t dump = log.find("Dump Error Iq:");
  ASSERT_NE(dump, std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("bytes cut)", dump), std::string::npos);
  EXPECT_EQ(log.find(kLetters.substr(0, 33000)), std::string::npos) << "the line is cut";
}

}  // namespace
