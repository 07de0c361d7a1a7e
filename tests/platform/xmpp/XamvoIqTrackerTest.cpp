/*
 * Checks which answers a tracker of sent requests accepts. Add stores a request's number and
 * addressee; Take looks it up by the answer's id text and sender, hands the number back and drops
 * the entry. The table pairs addressees with senders, and the plain tests cover the id text,
 * ageing and clearing.
 */
#include <gtest/gtest.h>

#include "platform/xmpp/XamvoIqTracker.h"
#include "tests/support/CaseName.h"

namespace {

struct AnswerCase {
  const char* to;    // the request's "to"
  const char* from;  // the answer's "from"
  bool accepted;
};

class IqTrackerSenderTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(IqTrackerSenderTest, Take_AcceptsOnlyTheAddressee) {
  XamvoIqTracker tracker;
  // The rows with an empty "to" depend on this: the account's bare address and its domain may
  // answer them, another user may not.
  tracker.SetOwnJid("alice@127.0.0.1/uc");
  const AnswerCase& c = GetParam();
  tracker.Add(1001, c.to);
  int id = 0;
  EXPECT_EQ(tracker.Take("1001", c.from, &id), c.accepted) << c.to << " <- " << c.from;
  EXPECT_EQ(id, c.accepted ? 1001 : 0);
  // A refused answer leaves the request pending, so the true addressee can still answer it.
  EXPECT_EQ(tracker.Size(), c.accepted ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IqTrackerSenderTest,
    ::testing::Values(AnswerCase{"wyutils.127.0.0.1", "wyutils.127.0.0.1", true},
                      AnswerCase{"WyUtils.127.0.0.1", "wyutils.127.0.0.1", true},
                      AnswerCase{"wyutils.127.0.0.1", "bob@127.0.0.1/uc", false},
                      AnswerCase{"wyutils.127.0.0.1", "", false},
                      AnswerCase{"bob@127.0.0.1/uc", "bob@127.0.0.1/uc", true},
                      AnswerCase{"bob@127.0.0.1/uc", "bob@127.0.0.1/other", false},
                      AnswerCase{"bob@127.0.0.1", "bob@127.0.0.1", true}, AnswerCase{"", "", true},
                      AnswerCase{"", "alice@127.0.0.1", true}, AnswerCase{"", "127.0.0.1", true},
                      AnswerCase{"", "carol@127.0.0.1/uc", false},
                      AnswerCase{"alice@127.0.0.1", "", true},
                      AnswerCase{"alice@127.0.0.1", "127.0.0.1", false},
                      AnswerCase{"127.0.0.1", "127.0.0.1", true},
                      AnswerCase{"127.0.0.1", "", false}),
    CaseName());

TEST(IqTrackerTest, Take_WantsTheExactDecimalId) {
  XamvoIqTracker tracker;
  tracker.Add(1001, "s.d");
  int id = 0;
  EXPECT_FALSE(tracker.Take("01001x", "s.d", &id));
  EXPECT_FALSE(tracker.Take("1002", "s.d", &id));
  EXPECT_FALSE(tracker.Take("", "s.d", &id));
  EXPECT_FALSE(tracker.Take(" 1001", "s.d", &id));
  EXPECT_TRUE(tracker.Take("1001", "s.d", &id));
  EXPECT_FALSE(tracker.Take("1001", "s.d", &id)) << "an id is answered once";
}

TEST(IqTrackerTest, Add_ForgetsRequestsOlderThanTheLimit) {
  XamvoIqTracker tracker;
  auto t0 = XamvoIqTracker::Clock::now();
  tracker.Add(1, "s.d", t0);
  tracker.Add(2, "s.d", t0 + XamvoIqTracker::kForgetAfter / 2);
  // By this third Add the first request is one minute past the limit and is dropped. The second is
  // only half the limit plus a minute old, so two remain.
  tracker.Add(3, "s.d", t0 + XamvoIqTracker::kForgetAfter + std::chrono::minutes(1));
  EXPECT_EQ(tracker.Size(), 2u);
  int id = 0;
  EXPECT_FALSE(tracker.Take("1", "s.d", &id));
  EXPECT_TRUE(tracker.Take("2", "s.d", &id));
}

TEST(IqTrackerTest, Clear_ForgetsEverything) {
  XamvoIqTracker tracker;
  tracker.Add(5, "");
  tracker.Clear();
  int id = 0;
  EXPECT_FALSE(tracker.Take("5", "", &id));
}

}  // namespace
