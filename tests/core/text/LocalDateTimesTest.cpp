/*
 * Checks conversions between ISO text in UTC, microsecond timestamps and Poco local date-times,
 * with the offset in force at the given instant. The zone is process-wide, so the tests set it
 * through ScopedTimeZone before they convert anything. Tests of rejected or clamped values also
 * use a LogFolder, in most cases to read back what was logged. The batch converter is compared
 * with the single conversion instead of with fixed texts.
 */
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/LocalDateTimes.h"
#include "platform/base/TextConv.h"
#include "tests/core/log/LogFolderFixture.h"
#include "tests/core/text/ScopedTimeZone.h"

namespace {

// Shows the local fields down to milliseconds. The remaining microseconds are dropped, so a test
// that cares about them has to compare them separately.
std::string Local(const Poco::LocalDateTime& time) {
  return Poco::DateTimeFormatter::format(time, "%Y-%m-%d %H:%M:%S.%i");
}

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// One instant in several forms: tzd is the offset east of UTC in seconds, daylight saving
// included, and timestamp is in microseconds since the epoch. For example 12:00 UTC with tzd 7200
// is 14:00 local.
struct ZoneCase {
  const char* zone;
  const char16_t* iso;
  const char* local;
  int tzd;
  int64_t timestamp;
};

// The Berlin rows sit on the edges of the 2015 changes. In March 01:59:59.999 is followed a
// millisecond later by 03:00:00.000. In October 02:59:59 is followed by 02:00:00, so the local
// fields alone do not tell which of the two hours is meant; tzd does, with 7200 before and 3600
// after.
TEST(IsoTextToLocalDateTime, GivesTheLocalTimeOfTheZoneInForceAtThatInstant) {
  const ZoneCase cases[] = {
      {"Asia/Shanghai", u"2015-01-15T12:00:00.123Z", "2015-01-15 20:00:00.123", 28800,
       1421323200123000},
      {"Asia/Shanghai", u"2015-07-15T12:00:00.123Z", "2015-07-15 20:00:00.123", 28800,
       1436961600123000},
      {"Asia/Shanghai", u"2015-12-31T20:30:00.000Z", "2016-01-01 04:30:00.000", 28800,
       1451593800000000},
      {"Europe/Berlin", u"2015-01-15T12:00:00.123Z", "2015-01-15 13:00:00.123", 3600,
       1421323200123000},
      {"Europe/Berlin", u"2015-07-15T12:00:00.123Z", "2015-07-15 14:00:00.123", 7200,
       1436961600123000},
      {"Europe/Berlin", u"2015-03-29T00:59:59.999Z", "2015-03-29 01:59:59.999", 3600,
       1427590799999000},
      {"Europe/Berlin", u"2015-03-29T01:00:00.000Z", "2015-03-29 03:00:00.000", 7200,
       1427590800000000},
      {"Europe/Berlin", u"2015-10-25T00:59:59.000Z", "2015-10-25 02:59:59.000", 7200,
       1445734799000000},
      {"Europe/Berlin", u"2015-10-25T01:00:00.000Z", "2015-10-25 02:00:00.000", 3600,
       1445734800000000},
  };
  for (const ZoneCase& c : cases) {
    ScopedTimeZone zone(c.zone);
    const std::string iso = CStringToUtf8(c.iso);
    const Poco::LocalDateTime local = IsoTextToLocalDateTime(c.iso);
    EXPECT_EQ(Local(local), c.local) << c.zone << " " << iso;
    EXPECT_EQ(local.tzd(), c.tzd) << c.zone << " " << iso;
    // The way back to text must use the offset held in the value, or the repeated October hour
    // would come out an hour wrong.
    EXPECT_EQ(CStringToUtf8(LocalDateTimeToIsoText(local)), iso) << c.zone;
    EXPECT_EQ(LocalDateTimeToTimestamp(local), c.timestamp) << c.zone << " " << iso;
    EXPECT_EQ(Local(TimestampToLocalDateTime(c.timestamp)), c.local) << c.zone << " " << iso;
  }
}

// A conversion that held on to the zone of its first call would give 20:00 both times.
TEST(IsoTextToLocalDateTime, FollowsAZoneChangeWithinTheProcess) {
  const char16_t* const summer = u"2015-07-15T12:00:00.000Z";
  std::string inShanghai, inBerlin;
  {
    ScopedTimeZone zone("Asia/Shanghai");
    inShanghai = Local(IsoTextToLocalDateTime(summer));
  }
  {
    ScopedTimeZone zone("Europe/Berlin");
    inBerlin = Local(IsoTextToLocalDateTime(summer));
  }
  EXPECT_EQ(inShanghai, "2015-07-15 20:00:00.000");
  EXPECT_EQ(inBerlin, "2015-07-15 14:00:00.000");
}

TEST(IsoTextToLocalDateTime, MissingFieldsCountAsZero) {
  ScopedTimeZone zone("Asia/Shanghai");
  EXPECT_EQ(Local(IsoTextToLocalDateTime(u"2015-03-07T04:05:06Z")), "2015-03-07 12:05:06.000");
  EXPECT_EQ(Local(IsoTextToLocalDateTime(u"2015-03-07")), "2015-03-07 08:00:00.000");
}

TEST(IsoTextToLocalDateTime, InvalidTextGivesMinLocalDateTimeAndOnlyEmptyTextIsLogged) {
  LogFolder log;
  ScopedTimeZone zone("Europe/Berlin");
  const char16_t* const invalid[] = {u"2015-13-01T00:00:00.000Z", u"2015-01-01T00:00:00.1000Z",
                                     u"2015-02-30T00:00:00.000Z", u"2015-01-01T00:60:00.000Z",
                                     u"garbage"};
  // These texts go first, while the log is still empty, so the check after the loop proves that
  // they are silent. The ".1000" text fails because its milliseconds exceed 999.
  for (const char16_t* text : invalid) {
    EXPECT_EQ(IsoTextToLocalDateTime(text), MinLocalDateTime()) << CStringToUtf8(text);
  }
  EXPECT_EQ(log.Bytes(), "");

  EXPECT_EQ(IsoTextToLocalDateTime(u""), MinLocalDateTime());
  EXPECT_EQ(Count(log.Bytes(), " -->WARNING\rNo time to fomat\n"), 1u);
}

// The lower limit is timestamp 0, which reads 08:00 in Shanghai and 01:00 in Berlin. The upper
// limit is kMaxTimestamp microseconds, about 982 years after 1970.
TEST(MinMaxLocalDateTime, AreTheEpochAndTheYear2952InLocalTime) {
  {
    ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(Local(MinLocalDateTime()), "1970-01-01 08:00:00.000");
    EXPECT_EQ(MaxLocalDateTime().year(), 2952);
  }
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(Local(MinLocalDateTime()), "1970-01-01 01:00:00.000");
  EXPECT_EQ(LocalDateTimeToTimestamp(MinLocalDateTime()), 0);
  EXPECT_EQ(LocalDateTimeToTimestamp(MaxLocalDateTime()), kMaxTimestamp);
}

TEST(TimestampToLocalDateTime, ClampsAndLogsValuesOutOfRange) {
  LogFolder log;
  ScopedTimeZone zone("Asia/Shanghai");
  EXPECT_EQ(LocalDateTimeToTimestamp(TimestampToLocalDateTime(-5)), 0);
  EXPECT_EQ(Local(TimestampToLocalDateTime(-5)), "1970-01-01 08:00:00.000");
  EXPECT_EQ(LocalDateTimeToTimestamp(TimestampToLocalDateTime(kMaxTimestamp + 1)), kMaxTimestamp);
  EXPECT_EQ(LocalDateTimeToTimestamp(TimestampToLocalDateTime(kMaxTimestamp)), kMaxTimestamp);
  EXPECT_EQ(LocalDateTimeToTimestamp(TimestampToLocalDateTime(0)), 0);

  // -5 was converted twice and the value above the maximum once, which makes three lines. The
  // limits 0 and kMaxTimestamp themselves count as in range.
  const std::string bytes = log.Bytes();
  EXPECT_EQ(Count(bytes, "\rTime out of range : -5\n"), 2u);
  EXPECT_EQ(Count(bytes, "\rTime out of range : 31000000000000001\n"), 1u);
  EXPECT_EQ(Count(bytes, "Time out of range"), 3u) << "values in range are not logged";
}

// A batch converts as each time converted alone would: offset, fields and instant, on
// days with a change of offset and without, in order and back and forth.
TEST(LocalDateTimeBatch, GivesWhatEachTimestampGivesAlone) {
  struct Span {
    const char* zone;
    int64_t from;  // microseconds
  };
  const Span spans[] = {
      {"Europe/Berlin", 1427500000000000},        // 2015-03-28, the spring change a day on
      {"Europe/Berlin", 1445650000000000},        // 2015-10-24, the autumn change a day on
      {"Australia/Lord_Howe", 1443880000000000},  // a half-hour change
      {"America/Sao_Paulo", 1413600000000000},    // a change at midnight
      {"Asia/Shanghai", 1425701106007000},
      {"Asia/Kolkata", 0},  // the first day, half-hour offset
  };
  // Steps of 7 min 13.000123 s over three days; then again backwards and jumping.
  constexpr int64_t kStep = 433000123;
  for (const Span& span : spans) {
    ScopedTimeZone zone(span.zone);
    std::vector<int64_t> times;
    // Three days at 433.000123 s a step give 599 times per span. The odd 123 microseconds shift
    // the fraction with each step, so the times do not all fall on whole milliseconds.
    for (int64_t t = span.from; t < span.from + 3 * 86400000000; t += kStep) times.push_back(t);
    const size_t forward = times.size();
    // Appends the same times in reverse. It works by index because push_back may move the storage,
    // and forward was taken beforehand so that the appended copies are not walked again.
    for (size_t i = forward; i-- > 0;) times.push_back(times[i]);
    // Jumps about the span: with 599 times the picks are 0, 92, 184 and so on, wrapping round,
    // roughly 11 hours apart, so neighbouring calls often fall on different days.
    for (size_t i = 0; i < forward; i += 37) times.push_back(times[(i * 7919) % forward]);
    // Returns to within a second of the start, with a large fraction.
    times.push_back(span.from + 999999);
    // One batch takes the whole sequence, so anything it carries from one call to the next is
    // tried across day and offset changes. It is created inside the zone's scope and does not
    // outlive it.
    LocalDateTimeBatch batch;
    for (int64_t t : times) {
      // The single conversion is the reference; the batch must match it in offset, instant,
      // fields, microseconds and weekday.
      const Poco::LocalDateTime alone = TimestampToLocalDateTime(t);
      const Poco::LocalDateTime batched = batch(t);
      ASSERT_EQ(batched.tzd(), alone.tzd()) << span.zone << " " << t;
      ASSERT_EQ(LocalDateTimeToTimestamp(batched), t) << span.zone << " " << t;
      ASSERT_EQ(Local(batched), Local(alone)) << span.zone << " " << t;
      ASSERT_EQ(batched.microsecond(), alone.microsecond()) << span.zone << " " << t;
      ASSERT_EQ(batched.dayOfWeek(), alone.dayOfWeek()) << span.zone << " " << t;
      ASSERT_TRUE(batched == alone) << span.zone << " " << t;
    }
  }
}

TEST(LocalDateTimeBatch, ClampsAsTimestampToLocalDateTime) {
  LogFolder log;
  ScopedTimeZone zone("Asia/Shanghai");
  // The same batch goes from the lowest to the highest time in one step, so a clamped call must
  // not disturb the one after it.
  LocalDateTimeBatch batch;
  EXPECT_EQ(LocalDateTimeToTimestamp(batch(-5)), 0);
  EXPECT_EQ(LocalDateTimeToTimestamp(batch(kMaxTimestamp + 1)), kMaxTimestamp);
  EXPECT_EQ(LocalDateTimeToTimestamp(batch(kMaxTimestamp)), kMaxTimestamp);
  EXPECT_EQ(Local(batch(kMaxTimestamp)), Local(MaxLocalDateTime()));
}

// -1500 microseconds tell truncation from rounding down: truncation gives -1, rounding down would
// give -2. Berlin's offset must not enter the number, as 0 still gives "0".
TEST(LocalDateTimeToMsText, TruncatesMicrosecondsTowardZero) {
  ScopedTimeZone zone("Europe/Berlin");
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {999, "0"}, {1234567, "1234"}, {1425772800123456, "1425772800123"}, {-1500, "-1"},
  };
  for (const auto& [micros, expected] : cases) {
    const Poco::LocalDateTime local{Poco::DateTime(Poco::Timestamp(micros))};
    EXPECT_EQ(CStringToUtf8(LocalDateTimeToMsText(local)), expected) << micros;
  }
}

}  // namespace
