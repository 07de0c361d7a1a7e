/*
 * Checks conversion between seconds since the epoch and ISO text in UTC, and the time zone bias.
 * The text does not depend on the zone for ordinary dates, so the same expectations run under
 * several zones; near the start of 1970 the zone does change the result, and those cases name
 * their zone. The zone belongs to the whole process, so a ScopedTimeZone must be alive while the
 * function under test runs.
 */
#include <gtest/gtest.h>

#include "core/text/IsoTime.h"
#include "platform/base/TextConv.h"
#include "tests/core/text/ScopedTimeZone.h"

namespace {

// In 2015 Shanghai keeps one offset while Berlin switches to summer time, so the pair shows up a
// conversion that lets daylight saving leak into UTC.
const char* const kZones[] = {"Asia/Shanghai", "Europe/Berlin"};

constexpr int64_t k20150308 = 1425772800;  // 2015-03-08T00:00:00Z

// The bias is in minutes and counts from local time to UTC, so zones east of Greenwich are
// negative: UTC+8 gives -480, and New York's UTC-5 gives 300 even if the test runs in summer.
TEST(GetTimeZoneBias, IsTheStandardOffsetWithoutDaylightSaving) {
  {
    ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(GetTimeZoneBias(), -480);
  }
  {
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(GetTimeZoneBias(), -60);
  }
  {
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(GetTimeZoneBias(), 300);
  }
}

// With -999 milliseconds the time goes back to 23:59:59 and 1000 - 999 = 1 millisecond remains.
TEST(CTimeToIsoText, WritesUtcWithMilliseconds) {
  const struct {
    int64_t time;
    int milliseconds;
    const char* expected;
  } cases[] = {
      {k20150308, -1, "2015-03-07T23:59:59.999Z"},  // negative milliseconds borrow a second
      {k20150308, -999, "2015-03-07T23:59:59.001Z"}, {k20150308, 0, "2015-03-08T00:00:00.000Z"},
      {k20150308, 7, "2015-03-08T00:00:00.007Z"},    {951868799, 999, "2000-02-29T23:59:59.999Z"},
  };
  for (const char* name : kZones) {
    ScopedTimeZone zone(name);
    for (const auto& c : cases) {
      EXPECT_EQ(CStringToUtf8(CTimeToIsoText(c.time, c.milliseconds)), c.expected)
          << name << " " << c.time << " " << c.milliseconds;
    }
  }
}

// The floor is 86400 minus the zone's offset. For Shanghai that is 86400 - 28800 = 57600, or 16:00
// UTC; for Berlin 86400 - 3600 = 82800, or 23:00 UTC. One second above the floor passes unchanged.
TEST(CTimeToIsoText, TimesBeforeTheSecondLocalDayOf1970AreRaisedToIt) {
  const struct {
    const char* zone;
    int64_t time;
    const char* expected;
  } cases[] = {
      {"Asia/Shanghai", 0, "1970-01-01T16:00:00.000Z"},
      {"Asia/Shanghai", -86400, "1970-01-01T16:00:00.000Z"},
      {"Asia/Shanghai", 57600, "1970-01-01T16:00:00.000Z"},
      {"Asia/Shanghai", 57601, "1970-01-01T16:00:01.000Z"},
      {"Europe/Berlin", 0, "1970-01-01T23:00:00.000Z"},
      {"Europe/Berlin", 82801, "1970-01-01T23:00:01.000Z"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(CStringToUtf8(CTimeToIsoText(c.time, 0)), c.expected) << c.zone << " " << c.time;
  }
}

TEST(IsoTextToCTime, ReadsTheUtcTimeIgnoringMilliseconds) {
  for (const char* name : kZones) {
    ScopedTimeZone zone(name);
    EXPECT_EQ(IsoTextToCTime(u"2015-03-08T00:00:00.999Z"), k20150308) << name;
    EXPECT_EQ(IsoTextToCTime(u"2015-03-08"), k20150308) << name << ": missing fields are 0";
    EXPECT_EQ(IsoTextToCTime(u"2015-03-08T00:00:00Z"), k20150308) << name;
  }
}

TEST(IsoTextToCTime, RoundTripsThroughCTimeToIsoTextInSummerAndWinter) {
  // Berlin's clocks change at 01:00 UTC on both days, so each pair lies on either side of the
  // change. The 2038 text is second 2147483648, one more than a signed 32-bit integer holds.
  const char16_t* const texts[] = {
      u"2015-01-15T10:20:30.000Z", u"2015-07-15T22:59:59.000Z",
      u"2015-03-29T00:59:59.000Z", u"2015-03-29T01:00:00.000Z",  // Berlin's clocks go forward
      u"2015-10-25T00:59:59.000Z", u"2015-10-25T01:00:00.000Z",  // and back
      u"2000-02-29T23:59:59.000Z", u"2038-01-19T03:14:08.000Z",
  };
  for (const char* name : kZones) {
    ScopedTimeZone zone(name);
    for (const char16_t* text : texts) {
      EXPECT_EQ(CStringToUtf8(CTimeToIsoText(IsoTextToCTime(text), 0)), CStringToUtf8(text))
          << name;
    }
  }
}

// In Shanghai 00:00 and 05:00 both become 28800, the offset itself, while 05:30 keeps its own
// 19800. From 08:00 on the result is the plain UTC time.
TEST(IsoTextToCTime, TimesWithinTheZoneOffsetOfTheEpochMoveToIt) {
  const struct {
    const char* zone;
    const char16_t* text;
    int64_t expected;
  } cases[] = {
      {"Asia/Shanghai", u"1970-01-01T00:00:00.000Z", 8 * 3600},
      {"Asia/Shanghai", u"1970-01-01T05:00:00.000Z", 8 * 3600},
      {"Asia/Shanghai", u"1970-01-01T08:00:00.000Z", 8 * 3600},
      {"Asia/Shanghai", u"1970-01-01T05:30:00.000Z", 5 * 3600 + 30 * 60},
      {"Asia/Shanghai", u"1970-01-01T09:00:00.000Z", 9 * 3600},
      {"Europe/Berlin", u"1970-01-01T00:00:00.000Z", 3600},
      {"Europe/Berlin", u"1970-01-01T05:00:00.000Z", 5 * 3600},
      {"Europe/Berlin", u"1970-01-02T00:00:00.000Z", 86400},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(IsoTextToCTime(c.text), c.expected) << c.zone << " " << CStringToUtf8(c.text);
  }
}

TEST(IsoTextToCTime, TextWithoutAValidTimeGivesZero) {
  const char16_t* const texts[] = {u"",
                                   u"garbage",
                                   u"2015-13-01T00:00:00.000Z",
                                   u"2015-02-29T00:00:00.000Z",
                                   u"2015-01-01T24:00:00.000Z",
                                   u"99999999999-01-01T00:00:00.000Z"};
  // In this zone 0 cannot be confused with the epoch's own text, which gives 28800.
  ScopedTimeZone zone("Asia/Shanghai");
  for (const char16_t* text : texts) EXPECT_EQ(IsoTextToCTime(text), 0) << CStringToUtf8(text);
}

}  // namespace
