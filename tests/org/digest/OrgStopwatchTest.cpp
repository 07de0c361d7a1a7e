/*
 * Drives a stopwatch from a manually advanced tick counter, so lap lengths are exact and no test
 * really waits.
 */
#include <gtest/gtest.h>

#include "org/digest/OrgStopwatch.h"
#include "platform/base/TickCount.h"

namespace {

TEST(OrgStopwatchTest, Milliseconds_CountOnlyRunningLaps) {
  ScopedManualTickCount clock(1000);
  OrgStopwatch watch;
  EXPECT_EQ(watch.Milliseconds(), 0);
  watch.Start();
  clock.Advance(30);
  EXPECT_EQ(watch.Milliseconds(), 30);
  watch.Stop();
  clock.Advance(500);  // waiting for the server
  watch.Start();
  watch.Start();  // already running: the lap is not restarted
  clock.Advance(12);
  watch.Stop();
  watch.Stop();
  // 30 + 12; the 500 between laps is left out.
  EXPECT_EQ(watch.Milliseconds(), 42);
  watch.Reset();
  EXPECT_EQ(watch.Milliseconds(), 0);
  EXPECT_FALSE(watch.IsRunning());
}

TEST(OrgStopwatchTest, Milliseconds_SurviveTheCounterWrap) {
  // Starts 0x10 below 2^32, so advancing by 0x20 crosses that boundary in mid-lap.
  ScopedManualTickCount clock(0xFFFFFFF0ull);
  OrgStopwatch watch;
  watch.Start();
  clock.Advance(0x20);
  watch.Stop();
  EXPECT_EQ(watch.Milliseconds(), 0x20);
}

}  // namespace
