/*
 * Checks the conversion of a Unix time to local date fields, and the digits FormatTimeId writes
 * from them. Local time depends on TZ, so the test of known fields fixes the zone first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "session/records/DateRecord.h"

namespace {

// Sets TZ for one scope. An unset variable is remembered apart from an empty one and is unset
// again at the end. tzset follows each change so that the C library picks it up.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(FormatTimeId, SixFieldsWrittenTogether) {
  DateRecord d;
  d.Year = 2014;
  d.Month = 3;
  d.Day = 5;
  d.Hour = 9;
  d.Minute = 7;
  // The 00 between day 05 and hour 09 is the Unused field; minute 07 comes last.
  EXPECT_EQ(FormatTimeId(d), u"20140305000907");
  EXPECT_EQ(FormatTimeId(DateRecord()), u"00000000000000");
}

TEST(DateFromTime64, LocalFields) {
  // POSIX zone signs are reversed: -8 means eight hours east of UTC.
  ScopedZone zone("CST-8");
  // 2014-03-05T01:07:00Z is 09:07 in UTC+8.
  DateRecord d = DateFromTime64(1393981620);
  EXPECT_EQ(d.Year, 2014);
  EXPECT_EQ(d.Month, 3);
  EXPECT_EQ(d.Day, 5);
  EXPECT_EQ(d.Unused, 0);
  EXPECT_EQ(d.Hour, 9);
  EXPECT_EQ(d.Minute, 7);
  EXPECT_EQ(FormatTimeId(d), u"20140305000907");
}

TEST(DateFromTime64, FailureGivesZeroDateAndMinusOneTime) {
  // The year would overflow the int in struct tm, so the conversion fails. The -1 hour and minute
  // then appear as text after ten zeros.
  DateRecord d = DateFromTime64(INT64_MAX);
  EXPECT_EQ(d.Year, 0);
  EXPECT_EQ(d.Month, 0);
  EXPECT_EQ(d.Day, 0);
  EXPECT_EQ(d.Hour, -1);
  EXPECT_EQ(d.Minute, -1);
  EXPECT_EQ(FormatTimeId(d).str(), u"0000000000-1-1");
}

}  // namespace
