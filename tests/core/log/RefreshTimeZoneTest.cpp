// The zone is read once and followed by the once-a-second check; a process
// started without TZ names the zone file in TZ so the C library stops looking
// at it on every conversion.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log/RefreshTimeZone.h"
#include "core/text/IsoFields.h"

namespace {

class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    RefreshTimeZoneNow();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    RefreshTimeZoneNow();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// 2026-07-01 12:00 UTC: summer in both hemispheres' northern zones.
constexpr int64_t kJuly = 1782907200;
constexpr int64_t kJanuary = 1768478400;  // 2026-01-15 12:00 UTC

}  // namespace

TEST(RefreshTimeZoneTest, FollowsTzChangesMadeWhileRunning) {
  {
    ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(LocalUtcOffsetSeconds(kJanuary), 3600);
    EXPECT_EQ(LocalUtcOffsetSeconds(kJuly), 7200);
  }
  {
    ScopedTz zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(LocalUtcOffsetSeconds(kJanuary), -5 * 3600);
    EXPECT_EQ(LocalUtcOffsetSeconds(kJuly), -4 * 3600);
  }
}

TEST(RefreshTimeZoneTest, RepeatedRefreshKeepsTheZone) {
  ScopedTz zone("JST-9");
  for (int i = 0; i < 1000; ++i) RefreshTimeZone();
  EXPECT_EQ(LocalUtcOffsetSeconds(kJuly), 9 * 3600);
}

// Runs only in the child started below, whose environment has no TZ.
TEST(RefreshTimeZoneChild, PinsTheZoneFileWhenTzIsUnset) {
  if (getenv("ZALVO_TZ_CHILD") == nullptr) GTEST_SKIP() << "runs in a child process";
  const char* tz = getenv("TZ");
  ASSERT_NE(tz, nullptr);
  EXPECT_STREQ(tz, ":/etc/localtime");
  struct tm local {};
  const time_t t = kJuly;
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  EXPECT_EQ(LocalUtcOffsetSeconds(kJuly), static_cast<int>(local.tm_gmtoff));
}

TEST(RefreshTimeZoneTest, ProcessStartedWithoutTzNamesTheZoneFile) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = std::string("env -u TZ ZALVO_TZ_CHILD=1 '") + self +
                              "' --gtest_filter=RefreshTimeZoneChild.* 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
