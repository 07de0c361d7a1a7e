// HttpPost against loopback servers that never finish their answer: each exchange
// must end by its own bounds, with the answer left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/jsonrpc/HttpPost.h"
#include "platform/base/TextConv.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/ThreadState.h"

namespace {

using Clock = std::chrono::steady_clock;
using Mode = HostileHttpServer::Mode;

CString UrlOf(const HostileHttpServer& server) {
  return CString::Formatted(u"http://127.0.0.1:%d/plugins/rodiruvid/jsonrpc", server.port());
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

HttpLimits Short() {
  HttpLimits limits;
  limits.connectMs = 1000;
  limits.ioMs = 1000;
  limits.deadlineMs = 600;
  limits.maxBodyBytes = 256 * 1024;
  return limits;
}

TEST(HttpPostLimits, HostileServer_EndsAtTheDeadlineOrBodyLimit) {
  const struct {
    const char* name;
    Mode mode;
  } cases[] = {{"trickled headers", Mode::kTrickleHeaders},
               {"trickled body", Mode::kTrickleBody},
               {"endless body", Mode::kEndlessBody}};
  for (const auto& c : cases) {
    HostileHttpServer server(c.mode, "127.0.0.1", 0, std::chrono::milliseconds(50));
    ASSERT_TRUE(server.ok());
    CString answer = u"unchanged";
    Poco::Net::HTTPResponse response;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(HttpPost(answer, response, UrlOf(server), u"{}", Short()), 0) << c.name;
    EXPECT_LT(MsSince(start), 3000) << c.name;
    EXPECT_EQ(CStringToUtf8(answer), "unchanged") << c.name;
  }
}

// The form with one time-out in seconds ends a trickle after three of them.
TEST(HttpPostLimits, SecondsForm_TrickleEndsAfterThreeTimeOuts) {
  HostileHttpServer server(Mode::kTrickleHeaders, "127.0.0.1", 0, std::chrono::milliseconds(200));
  CString answer;
  Poco::Net::HTTPResponse response;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(HttpPost(answer, response, UrlOf(server), u"{}", 1), 0);
  EXPECT_GE(MsSince(start), 2500);
  EXPECT_LT(MsSince(start), 6000);
}

TEST(HttpPostLimits, AnswerOverTheBodyLimit_FailsAndAnswerWithinIsRead) {
  HostileHttpServer server(Mode::kFixed);
  server.SetBody(std::string(300 * 1024, ' ') + "{}");
  CString answer = u"unchanged";
  Poco::Net::HTTPResponse response;
  EXPECT_EQ(HttpPost(answer, response, UrlOf(server), u"{}", Short()), 0);
  EXPECT_EQ(CStringToUtf8(answer), "unchanged");
  server.SetBody(R"({"result":1})");
  EXPECT_EQ(HttpPost(answer, response, UrlOf(server), u"{}", Short()), 1);
  EXPECT_EQ(CStringToUtf8(answer), R"({"result":1})");
}

TEST(HttpPostLimits, Cancel_EndsAWaitingExchangeAtOnce) {
  HostileHttpServer server(Mode::kTrickleBody, "127.0.0.1", 0, std::chrono::milliseconds(50));
  std::atomic<bool> cancel{false};
  HttpLimits limits = Short();
  limits.deadlineMs = 30000;
  limits.maxBodyBytes = 4 << 20;  // the promised megabyte is taken: the exchange waits
  limits.cancel = &cancel;
  // Cancelled once the exchange waits: the answer has begun to come and the caller
  // sleeps on the socket for the rest. (With the default body limit the promised
  // megabyte was refused at once, and the cancel was never tried.)
  const pid_t caller = CurrentTid();
  std::atomic<bool> calling{false};
  std::atomic<bool> waited{false};
  std::thread canceller([&] {
    waited = WaitUntilBlocked(caller, [&] { return calling.load() && server.bytesSent() > 0; });
    cancel = true;
  });
  CString answer;
  Poco::Net::HTTPResponse response;
  const Clock::time_point start = Clock::now();
  calling = true;
  EXPECT_EQ(HttpPost(answer, response, UrlOf(server), u"{}", limits), 0);
  calling = false;
  EXPECT_LT(MsSince(start), 2000);
  canceller.join();
  EXPECT_TRUE(waited.load()) << "the exchange did not come to wait within 10 s";
}

}  // namespace
