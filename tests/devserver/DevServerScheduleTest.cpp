// The development server's schedule service: created for receivers and pushed to
// them, read by id and by month only by those who may see it, each receiver's own
// reminder, and changes and deletion by the creator alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Talks to the schedule service as several logged-in users and checks what each may see or change.
// One server runs for the suite; SetUp resets it and logs in new peers, so a test's month queries
// find no schedules of an earlier test. Ask wraps a payload in the service's envelope, sends it as
// one user and waits for the answer with the same id. Create uses Ask to add alice's schedule for
// bob and carol, and its id is what the other requests name. Pushes come apart from the answers
// and are awaited on the receiver's own peer.
constexpr int kWaitMs = 5000;

class DevServerScheduleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = {{"alice", "alice-pw", "13800000001", "", "Alice"},
                     {"bob", "bob-pw", "13800000002", "", ""},
                     {"carol", "carol-pw", "", "", ""},
                     {"dave", "dave-pw", "", "", ""},
                     {"erin", "erin-pw", "", "", ""}};
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    server_->Reset();
    // Erin has an account but is not logged in here, so the big month's test can time a login of
    // hers.
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      peers_[name] = std::make_unique<XmppTestPeer>(*server_, name, std::string(name) + "-pw");
      // A fatal failure in SetUp keeps the test body from running, so the tests can count on four
      // live connections.
      ASSERT_TRUE(peers_[name]->Connect()) << name;
    }
  }

  // The answer of a request to the schedule service, parsed.
  std::unique_ptr<gloox::Tag> Ask(const std::string& who, const std::string& type,
                                  const std::string& payload) {
    const std::string ns = server_->Namespace("/ruv/schedule");
    // The answer is found by this id, so no two requests of a test may share one. The counter
    // begins again with the new fixture object of the next test.
    const std::string id = "s" + std::to_string(++counter_);
    // The user must be one of the four SetUp logged in: looking up another name would put an empty
    // pointer into the map.
    peers_[who]->SendRaw("<iq id='" + id + "' type='" + type + "' to='" +
                         server_->ServiceJid("wyschedule") + "'><wyExtension xmlns='" + ns + "'>" +
                         payload + "</wyExtension></iq>");
    return XmppTestPeer::Parse(peers_[who]->WaitForIqAnswer(id, kWaitMs));
  }

  // Returns the id the server gave the new schedule, or an empty string when the answer is
  // missing, is not a result or holds no schedule.
  std::string Create() {
    auto iq = Ask("alice", "set",
                  "<addSchedule><schedule time='4102444800'><content>Plan &amp; &lt;go&gt;</content>"
                  "<receiver jid='" + server_->UserJid("bob") + "'/><receiver jid='" +
                      server_->UserJid("carol") + "'/></schedule></addSchedule>");
    if (!iq || iq->findAttribute("type") != "result") return "";
    // The tag found lies inside the tree that iq owns, so the id is copied out before iq goes.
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
    // The push comes from the service's address, not from alice, who is named as the creator
    // instead.
    EXPECT_EQ(msg->findAttribute("from"), server_->ServiceJid("wyschedule"));
    const gloox::Tag* s = msg->findTag("/message/wyEvent/addSchedule/schedule");
    ASSERT_TRUE(s) << got;
    EXPECT_EQ(s->findAttribute("id"), id);
    // The request named no creator and no reminder: the server fills in the sender and a
    // remindType of 0.
    EXPECT_EQ(s->findAttribute("creator"), server_->UserJid("alice"));
    EXPECT_EQ(s->findAttribute("time"), "4102444800");
    EXPECT_EQ(s->findAttribute("remindType"), "0");
    // Sent as "Plan &amp; &lt;go&gt;" and read back unescaped, so the text was neither escaped
    // twice nor cut at the markup.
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
  // Dave may not see the schedule and is told it was not found. Carol in UpdateAndDelete may see
  // it, and is told that changing it is forbidden.
  EXPECT_EQ(got->findAttribute("type"), "error");
  EXPECT_TRUE(got->findTag("/iq/error/item-not-found"));

  // The range takes in its start: the schedule's time is 4102444800 exactly, so this query finds
  // it, and the next one, starting a second later, does not.
  auto month = Ask("carol", "get", "<queryMonth start='4102444800' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 1u);
  month = Ask("carol", "get", "<queryMonth start='4102444801' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 0u);
  // The range covers the schedule, yet dave gets an empty month and not an error.
  month = Ask("dave", "get", "<queryMonth start='0' end='4105123200'/>");
  EXPECT_EQ(month->findTagList("/iq/wyExtension/queryMonth/schedule").size(), 0u);
}

TEST_F(DevServerScheduleTest, UpdateRemind_IsTheReceiversOwn) {
  const std::string id = Create();
  auto got = Ask("bob", "set", "<updateRemind id='" + id + "' remindType='3' remindBefore='600'/>");
  const gloox::Tag* s = got->findTag("/iq/wyExtension/updateRemind/schedule");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->findAttribute("remindBefore"), "600");
  // Carol still reads 0 after bob set 600: the reminder is kept for each receiver and not in the
  // schedule they share.
  got = Ask("carol", "get", "<getSchedule id='" + id + "'/>");
  EXPECT_EQ(got->findTag("/iq/wyExtension/getSchedule/schedule")->findAttribute("remindBefore"), "0");
  // The same request with remindType 3 was accepted above, so it is the value 9 that is refused.
  got = Ask("bob", "set", "<updateRemind id='" + id + "' remindType='9' remindBefore='600'/>");
  EXPECT_EQ(got->findAttribute("type"), "error");
}

TEST_F(DevServerScheduleTest, UpdateAndDelete_CreatorOnly) {
  const std::string id = Create();
  // Moves the schedule an hour on (4102448400 - 4102444800 = 3600) and lists bob alone, which
  // takes carol off. The same text is refused from carol and accepted from alice.
  const std::string change = "<updateSchedule><schedule id='" + id +
                             "' time='4102448400'><content>moved</content><receiver jid='" +
                             server_->UserJid("bob") + "'/></schedule></updateSchedule>";
  // Carol's attempts have to come before alice's change, while carol is still a receiver;
  // afterwards the refusal would no longer be about the creator's right.
  auto got = Ask("carol", "set", change);
  EXPECT_EQ(got->findAttribute("type"), "error");
  EXPECT_TRUE(got->findTag("/iq/error/forbidden"));
  got = Ask("carol", "set", "<deleteSchedule id='" + id + "'/>");
  EXPECT_TRUE(got->findTag("/iq/error/forbidden"));

  // Forgets what carol got so far, so that the stanza awaited below can only be one that came
  // after this point.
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

// A month's question reads what the user may see in its range as it is now: after a
// schedule moved to another month (and back), lost a receiver, or was deleted.
TEST_F(DevServerScheduleTest, QueryMonth_FollowsMovesReceiversAndDeletion) {
  const std::string id = Create();  // 2100-01-01 for bob and carol
  ASSERT_FALSE(id.empty());
  // January ends at the second where February starts (4102444800 + 31 * 86400 = 4105123200).
  // February has 28 days, as 2100 is no leap year.
  const std::string january = "<queryMonth start='4102444800' end='4105123200'/>";
  const std::string february = "<queryMonth start='4105123200' end='4107542400'/>";
  auto count = [&](const std::string& who, const std::string& query) {
    auto month = Ask(who, "get", query);
    // 99 matches no count expected here, so a missing answer fails the check and does not pass for
    // an empty month.
    return month ? month->findTagList("/iq/wyExtension/queryMonth/schedule").size() : 99u;
  };
  // Bob is the one receiver in each move, so the first move also takes carol off and the later
  // ones leave her off.
  auto move = [&](const std::string& time) {
    auto got = Ask("alice", "set",
                   "<updateSchedule><schedule id='" + id + "' time='" + time +
                       "'><content>moved</content><receiver jid='" + server_->UserJid("bob") +
                       "'/></schedule></updateSchedule>");
    return got && got->findAttribute("type") == "result";
  };
  ASSERT_TRUE(move("4105209600"));  // 2100-02-02, carol no longer a receiver
  EXPECT_EQ(count("bob", january), 0u);
  EXPECT_EQ(count("bob", february), 1u);
  // Alice is no receiver; she sees it as its creator.
  EXPECT_EQ(count("alice", february), 1u);
  EXPECT_EQ(count("carol", february), 0u);
  EXPECT_EQ(count("carol", january), 0u);
  ASSERT_TRUE(move("4102531200"));  // back to 2100-01-02
  ASSERT_TRUE(move("4102534800"));  // the same day, an hour later
  // Two moves ended in January, and the schedule must be listed once, not once for each move.
  EXPECT_EQ(count("bob", january), 1u);
  EXPECT_EQ(count("bob", february), 0u);
  // A range over both months also lists it once, so nothing is left behind in February.
  EXPECT_EQ(count("bob", "<queryMonth start='0' end='4107542400'/>"), 1u);
  ASSERT_EQ(Ask("alice", "set", "<deleteSchedule id='" + id + "'/>")->findAttribute("type"),
            "result");
  EXPECT_EQ(count("bob", january), 0u);
}

// A month of many schedules: while its answer is made, the server goes on routing, so
// another user's login is not held behind it. Compared with the answer's own time in
// the same run (built whole, the login took as long as the answer).
TEST_F(DevServerScheduleTest, BigMonth_AnotherLoginMeanwhileIsNotHeldBehindIt) {
  using Clock = std::chrono::steady_clock;
  constexpr int kCount = 60000;
  Json::Value body;
  body["creator"] = "alice";
  body["receivers"].append("bob");
  // The time is above 2147483647, the largest 32-bit int, so it is stored as a 64-bit number.
  body["time"] = static_cast<Json::Int64>(4102444800);
  body["content"] = "x & y";
  body["count"] = kCount;
  // The schedules are put in through the control channel without pushes, so bob's connection is
  // not busy with 60000 events when the time is taken.
  body["push"] = false;
  ASSERT_EQ(server_->Control("POST", "schedules", body)["count"].asInt(), kCount);

  const std::string ns = server_->Namespace("/ruv/schedule");
  const Clock::time_point asked = Clock::now();
  // Sent without waiting. Ask would return only after the answer, and the login would then no
  // longer run beside the making of it.
  peers_["bob"]->SendRaw("<iq id='big' type='get' to='" + server_->ServiceJid("wyschedule") +
                         "'><wyExtension xmlns='" + ns +
                         "'><queryMonth start='4102444800' end='4105123200'/></wyExtension></iq>");
  XmppTestPeer erin(*server_, "erin", "erin-pw");
  const Clock::time_point loginStart = Clock::now();
  // The limit is two minutes so that a login that is held back still finishes and gets measured;
  // the comparison at the end decides.
  ASSERT_TRUE(erin.Connect(120000));
  const auto login = Clock::now() - loginStart;
  const std::string answer = peers_["bob"]->WaitForIqAnswer("big", 120000);
  // Taken before the answer is parsed, as parsing 60000 schedules here would otherwise count as
  // the server's time.
  const auto answered = Clock::now() - asked;
  ASSERT_FALSE(answer.empty());
  auto iq = XmppTestPeer::Parse(answer);
  ASSERT_TRUE(iq);
  const gloox::ConstTagList list = iq->findTagList("/iq/wyExtension/queryMonth/schedule");
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(list.front()->findChild("content")->cdata(), "x & y");
  EXPECT_EQ(list.front()->findAttribute("time"), "4102444800");
  EXPECT_EQ(list.front()->findChildren("receiver").size(), 1u);
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // The login must take less than a quarter of the answer's time: with an answer of 2000 ms, 499
  // ms passes and 500 ms fails. A ratio holds on slow and fast machines alike.
  EXPECT_LT(ms(login) * 4, ms(answered))
      << "login " << ms(login) << " ms, the month's answer " << ms(answered) << " ms";
}

}  // namespace
