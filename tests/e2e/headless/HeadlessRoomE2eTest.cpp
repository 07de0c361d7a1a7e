// A room made from the command line: the run names the room the service made, or says
// why there is none and ends with a status other than 0, within a bounded wait, whether
// the room service answers, refuses or stays silent.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <string>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"

namespace {

enum class Service { kAnswers, kRefuses, kSilent };

struct RoomCase {
  const char* name;
  Service service;
  const char* line;  // what the run's outcome line holds
  bool made;
};

class HeadlessRoomE2eTest : public ::testing::TestWithParam<RoomCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->Reset(); }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> HeadlessRoomE2eTest::server_;

// The value of "key=" up to the next blank.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

TEST_P(HeadlessRoomE2eTest, CreateRoomAndExitWhenReady_TellsTheOutcomeByLineAndStatus) {
  const RoomCase& c = GetParam();
  DevServerIqMatch create;
  create.service = "riduzezezozo";
  create.tag = "createChatRoom";
  if (c.service == Service::kRefuses) server_->AnswerIqWithError(create, "not-allowed", "cancel");
  if (c.service == Service::kSilent) server_->SilenceIq(create);
  QElapsedTimer took;
  took.start();
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--create-room", "Project room", "--invite", "bob", "--exit-when-ready",
                       "--create-room-wait-ms", "4000"});
  ASSERT_TRUE(alice.WaitForExit(60000)) << "the run did not end: " << alice.Output();
  EXPECT_LT(took.elapsed(), 40000) << "the run waited past its bound";
  const std::string outcome = alice.WaitForLine("room: ", c.line, 1000);
  ASSERT_FALSE(outcome.empty()) << alice.Output();
  if (c.made) {
    EXPECT_EQ(alice.ExitCode(), 0) << alice.Output();
    const std::string jid = Field(outcome, "jid");
    EXPECT_NE(jid.find("@" + server_->ServiceJid("riduzezezozo")), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("subject=Project room"), std::string::npos) << outcome;
    // The room the line names is the one the service made.
    const Json::Value rooms = server_->Control("GET", "rooms")["rooms"];
    bool listed = false;
    for (const Json::Value& room : rooms) listed = listed || room["jid"].asString() == jid;
    EXPECT_TRUE(listed) << jid << " not in " << rooms.toStyledString();
  } else {
    EXPECT_NE(alice.ExitCode(), 0) << alice.Output();
    EXPECT_GT(alice.ExitCode(), 0) << "not its own exit: " << alice.Output();
    EXPECT_EQ(alice.Count("room: made"), 0) << alice.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HeadlessRoomE2eTest,
    ::testing::Values(
        RoomCase{"ServiceAnswers", Service::kAnswers, "room: made jid=", true},
        RoomCase{"ServiceRefuses", Service::kRefuses,
                 "room: not made subject=Project\\x20room error=refused: not-allowed", false},
        RoomCase{"ServiceSilent", Service::kSilent,
                 "room: not made subject=Project\\x20room error=no room within 4000 ms", false}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

}  // namespace
