// The development server's schedule service: created for receivers and pushed to
// them, read by id and by month only by those who may see it, each receiver's own
// reminder, and changes and deletion by the creator alone.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"

namespace {

constexpr int kWaitMs = 5000;

class DevServerScheduleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = {{"alice", "alice-pw", "13800000001", "", "Alice"},
                     {"bob", "bob-pw", "13800000002", "", ""},
                     {"carol", "carol-pw", "", "", ""},
                     {"dave", "dave-pw", "", "", ""}};
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    server_->Reset();
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      peers_[name] = std::make_unique<XmppTestPeer>(*server_, name, std::string(name) + "-pw");
      ASSERT_TRUE(peers_[name]->Connect()) << name;
    }
  }

  // The answer of a request to the schedule service, parsed.
  std::unique_ptr<gloox::Tag> Ask(const std::string& who, const std::string& type,
                                  const std::string& payload) {
    const std::string ns = server_->Namespace("/ruv/schedule");
    const std::string id = "s" + std::to_string(++counter_);
    peers_[who]->SendRaw("<iq id='" + id + "' type='" + type + "' to='" +
                         server_->ServiceJid("wyschedule") + "'><wyExtension xmlns='" + ns + "'>" +
                         payload + "</wyExtension></iq>");
    return XmppTestPeer::Parse(peers_[who]->WaitForIqAnswer(id, kWaitMs));
  }

  std::string Create() {
    auto iq = Ask("alice", "set",
                  "<addSchedule><schedule time='4102444800'><content>Plan &amp; &lt;go&gt;</content>"
                  "<receiver jid='" + server_->UserJid("bob") + "'/><receiver jid='" +
                      server_->UserJid("carol") + "'/></schedule></addSchedule>");
    if (!iq || iq->findAttribute("type") != "result") return "";
    const gloox::Tag* s = iq->findTag("/iq/wyExtension/addSchedule/schedule");
    return s ? s->findAttribute("id") : "";
  }

  static std::unique_ptr<DevServer> server_;
  std::map<std::string, std::unique_ptr<XmppTestPeer>> peers_;
  int counter_ = 0;
};

std::unique_ptr<DevServer> DevServerScheduleTest::server_;

TEST_F(DevServerScheduleTest, Add_AnsweredWithTheStoredSchedule_PushedToEachReceiver) {
  const std::string id = Create();
  ASSERT_FALSE(id.empty());
  for (const char* who : {"bob", "carol"}) {
    const std::string got = peers_[who]->WaitForStanza(
        [](const gloox::Tag& t) { return t.name() == "message" && t.hasChild("wyEvent"); }, kWaitMs);
    ASSERT_FALSE(got.empty()) << who;
    auto msg = XmppTestPeer::Parse(got);
    EXPECT_EQ(msg->findAttribute("from"), server_->ServiceJid("wyschedule"));
    const gloox::Tag* s = msg->findTag("/message/wyEvent/addSchedule/schedule");
    ASSERT_TRUE(s) << got;
    EXPECT_EQ(s->findAttribute("id"), id);
    EXPECT_EQ(s->findAttribute("creator"), server_->UserJid("alice"));
    EXPECT_EQ(s->findAttribute("time"), "4102444800");
    EXPECT_EQ(s->findAttribute("remindType"), "0");
    EXPECT_EQ(s->findChild("content")->cdata(), "Plan & <go>");
    EXPECT_EQ(s->findChildren("receiver").size(), 2u);
  }
  // Dave is no receiver: nothing for him.
  EXPECT_TRUE(peers_["dave"]
                  ->WaitForStanza([](const gloox::Tag& t) { return t.hasChild("wyEvent"); }, 500)
                  .empty());
}

TEST_F(DevServerScheduleTest, GetAndMonth_OnlyCreatorAndReceiversSeeIt) {
  const std::string id = Create();
  ASSERT_FALSE(id.empty());
  auto got = Ask("bob", "get", "<getSchedule id='" + id + "'/>");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->findAttribute("type"), "result");
  got = Ask("dave", "get", "<getSchedule id='" + id + "'/>");
  EXPECT_EQ(got->findAttribute("type"), "error");
  EXPECT_TRUE(got->findTag("/iq/error/item-not-found"));

  auto month = Ask("carol", "get", "<queryMonth start='4102444800' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 1u);
  month = Ask("carol", "get", "<queryMonth start='4102444801' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 0u);
  month = Ask("dave", "get", "<queryMonth start='0' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 0u);
}

TEST_F(DevServerScheduleTest, UpdateRemind_IsTheReceiversOwn) {
  const std::string id = Create();
  auto got = Ask("bob", "set", "<updateRemind id='" + id + "' remindType='3' remindBefore='600'/>");
  const gloox::Tag* s = got->findTag("/iq/wyExtension/updateRemind/schedule");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->findAttribute("remindBefore"), "600");
  got = Ask("carol", "get", "<getSchedule id='" + id + "'/>");
  EXPECT_EQ(got->findTag("/iq/wyExtension/getSchedule/schedule")->findAttribute("remindBefore"), "0");
  got = Ask("bob", "set", "<updateRemind id='" + id + "' remindType='9' remindBefore='600'/>");
  EXPECT_EQ(got->findAttribute("type"), "error");
}

TEST_F(DevServerScheduleTest, UpdateAndDelete_CreatorOnly) {
  const std::string id = Create();
  const std::string change = "<updateSchedule><schedule id='" + id +
                             "' time='4102448400'><content>moved</content><receiver jid='" +
                             server_->UserJid("bob") + "'/></schedule></updateSchedule>";
  auto got = Ask("carol", "set", change);
  EXPECT_EQ(got->findAttribute("type"), "error");
  EXPECT_TRUE(got->findTag("/iq/error/forbidden"));
  got = Ask("carol", "set", "<deleteSchedule id='" + id + "'/>");
  EXPECT_TRUE(got->findTag("/iq/error/forbidden"));

  peers_["carol"]->ClearReceived();
  got = Ask("alice", "set", change);
  ASSERT_EQ(got->findAttribute("type"), "result");
  EXPECT_EQ(got->findTag("/iq/wyExtension/updateSchedule/schedule")->findAttribute("time"),
            "4102448400");
  // Carol was taken off the receivers: she is told to drop it.
  const std::string drop = peers_["carol"]->WaitForStanza(
      [](const gloox::Tag& t) { return t.findTag("/message/wyEvent/deleteSchedule") != nullptr; },
      kWaitMs);
  EXPECT_FALSE(drop.empty());
  got = Ask("alice", "set", "<deleteSchedule id='" + id + "'/>");
  EXPECT_EQ(got->findAttribute("type"), "result");
  got = Ask("bob", "get", "<getSchedule id='" + id + "'/>");
  EXPECT_EQ(got->findAttribute("type"), "error");
}

}  // namespace
