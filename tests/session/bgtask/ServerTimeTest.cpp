/*
 * Tests how the client works out the server's clock offset, first as plain arithmetic and then
 * through the request and answer. The fixture replaces the task's clock with a variable, so a test
 * decides what time it is when the request leaves and when the answer comes. A request started by
 * a connect raises event 19 whether it succeeds or fails; one started through the module interface
 * raises none.
 */
#include <Poco/LocalDateTime.h>

#include "BgTaskFixture.h"
#include "session/bgtask/ServerTimeOffset.h"
#include "core/text/LocalDateTimes.h"

namespace {

using Poco::LocalDateTime;
using Poco::Timespan;

TEST(ServerTimeOffsetTest, ServerTimeBelongsToTheMiddleOfTheRoundTrip) {
  const LocalDateTime sent(2024, 3, 5, 10, 0, 0, 0);
  struct Case {
    Timespan roundTrip;
    Timespan serverAfterSend;
    Timespan offset;
  } cases[] = {
      {Timespan(2, 0), Timespan(11, 0), Timespan(10, 0)},
      {Timespan(0, 0), Timespan(0, 0), Timespan(0, 0)},
      {Timespan(0, 0), Timespan(-3600, 0), Timespan(-3600, 0)},
      // Half of an odd microsecond count is rounded down.
      {Timespan(0, 3), Timespan(0, 0), Timespan(0, -1)},
      {Timespan(1, 0), Timespan(0, 250000), Timespan(0, -250000)},
  };
  // The offset is the server time minus the middle of the round trip. With a round trip of 2 s and
  // a server time 11 s after sending, the middle lies at 1 s and the offset is 10 s. With 1 s and
  // 0.25 s it is 0.25 - 0.5 = -0.25 s.
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeServerTimeOffset(sent, sent + c.roundTrip, sent + c.serverAfterSend)
                  .totalMicroseconds(),
              c.offset.totalMicroseconds());
  }
}

// The getTime answer of the service with the given UTC text.
std::string TimeAnswer(const std::string& utc, const std::string& type = "result") {
  return "<iq type='" + type + "' id='1000' from='wyutils.example.org'><wyExtension xmlns='" +
         CStringToUtf8(kNsUtils) + "'><getTime><UTC>" + utc + "</UTC></getTime></wyExtension></iq>";
}

class ServerTimeTest : public BgTaskTest {
 protected:
  void SetUp() override {
    BgTaskTest::SetUp();
    // The lambda reads the member at each call, so changing now between sending and answering is
    // what makes the round trip.
    task->SetClock([this] { return now; });
    // No answer in these tests leads to -77 s, so an offset that was kept can be told from one
    // that was stored, even from a stored zero.
    Server().ServerTimeOffset = Timespan(-77, 0);
  }
  // Sends at 10:00:00 and answers two seconds later.
  void SendAndAnswer(const std::function<void()>& answer, bool fromShell = false) {
    now = LocalDateTime(2024, 3, 5, 10, 0, 0, 0);
    if (fromShell)
      GetModule<IBGTask>()->SyncServerTime();
    else
      session->OnConnect.Fire();
    ASSERT_EQ(client->iqs.size(), 1u);
    now = LocalDateTime(2024, 3, 5, 10, 0, 2, 0);
    answer();
  }
  int64_t OffsetUs() { return Server().ServerTimeOffset.totalMicroseconds(); }

  LocalDateTime now;
  // Written from local time, as now is. A fixed UTC text would give the 10 s offset in one time
  // zone only.
  const std::string elevenSecondsIn =
      CStringToUtf8(LocalDateTimeToIsoText(LocalDateTime(2024, 3, 5, 10, 0, 11, 0)));
};

TEST_F(ServerTimeTest, Connect_AsksTheOwnUtilsServiceForItsTime) {
  session->OnConnect.Fire();
  ASSERT_EQ(client->iqs.size(), 1u);
  const std::string iq = client->iqs[0].xml;
  EXPECT_NE(iq.find("type='get'"), std::string::npos) << iq;
  EXPECT_NE(iq.find("to='wyutils.example.org'"), std::string::npos) << iq;
  EXPECT_NE(iq.find("<wyExtension xmlns='" + CStringToUtf8(kNsUtils) + "'>"), std::string::npos);
  EXPECT_NE(iq.find("<getTime/>"), std::string::npos);
}

TEST_F(ServerTimeTest, Answer_StoresOffsetAndRaisesEvent19) {
  SendAndAnswer([&] { client->Answer(0, TimeAnswer(elevenSecondsIn)); });
  // Sent at 10:00:00 and answered at 10:00:02, so the middle is 10:00:01; the server said
  // 10:00:11, which is 10 s ahead.
  EXPECT_EQ(OffsetUs(), Timespan(10, 0).totalMicroseconds());
  EXPECT_EQ(session->events, std::vector<int32_t>{19});
}

TEST_F(ServerTimeTest, ShellRequest_StoresOffsetWithoutEvent) {
  SendAndAnswer([&] { client->Answer(0, TimeAnswer(elevenSecondsIn)); }, true);
  EXPECT_EQ(OffsetUs(), Timespan(10, 0).totalMicroseconds());
  EXPECT_TRUE(session->events.empty());
}

// Every failed answer keeps the earlier offset, is logged and still raises event 19,
// so the login's data preparation never waits for its watchdog over the clock.
struct FailedAnswer {
  const char* name;
  // Takes the client as an argument because the parameters are built before a fixture, and with it
  // a client, exists.
  std::function<void(FakeRuvClient*)> answer;
};

class ServerTimeFailureTest : public ServerTimeTest,
                              public ::testing::WithParamInterface<FailedAnswer> {};

TEST_P(ServerTimeFailureTest, Failure_KeepsOffsetLogsAndStillRaisesEvent19) {
  SendAndAnswer([&] { GetParam().answer(client); });
  EXPECT_EQ(OffsetUs(), Timespan(-77, 0).totalMicroseconds());
  EXPECT_EQ(session->events, std::vector<int32_t>{19});
  EXPECT_NE(LogText().find("Get Server Time Fail!"), std::string::npos);
}

// The last argument turns each name into part of the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServerTimeFailureTest,
    ::testing::Values(
        FailedAnswer{"EmptyUtc", [](FakeRuvClient* c) { c->Answer(0, TimeAnswer("")); }},
        FailedAnswer{"NotATime", [](FakeRuvClient* c) { c->Answer(0, TimeAnswer("soon")); }},
        FailedAnswer{"ErrorType",
                     [](FakeRuvClient* c) {
                       // Carries a time text like a good answer does, so it is the error type that
                       // has to make it fail.
                       c->Answer(0, TimeAnswer("2024-03-05T02:00:11.000Z", "error"));
                     }},
        FailedAnswer{"NoPayload",
                     [](FakeRuvClient* c) { c->Answer(0, "<iq type='result' id='1000'/>"); }},
        FailedAnswer{"TimeOut", [](FakeRuvClient* c) { c->TimeOut(0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTimeTest, ShellRequestFailure_RaisesNoEvent) {
  SendAndAnswer([&] { client->TimeOut(0); }, true);
  EXPECT_TRUE(session->events.empty());
  EXPECT_EQ(OffsetUs(), Timespan(-77, 0).totalMicroseconds());
}

}  // namespace
