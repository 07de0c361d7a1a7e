#include "core/text/LocalDateTimes.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include "core/log/Log.h"
#include "core/text/IsoFields.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t FloorSeconds(int64_t micros) {
  const int64_t seconds = micros / kMicrosPerSecond;
  return (micros % kMicrosPerSecond < 0) ? seconds - 1 : seconds;
}

// The local date-time of an instant with the offset the zone had at that
// instant; POCO's own lookup adds a fixed hour of daylight saving to today's
// standard offset, which is wrong for zones whose rules changed.
// The local fields come from the shifted instant at once: one calendar computation
// instead of one for UTC and another for the adjustment.
Poco::LocalDateTime LocalFromTimestamp(int64_t micros) {
  const int offset = LocalUtcOffsetSeconds(FloorSeconds(micros));
  const Poco::DateTime local{Poco::Timestamp(micros + int64_t{offset} * kMicrosPerSecond)};
  return Poco::LocalDateTime(offset, local, false);
}

}  // namespace

Poco::LocalDateTime MinLocalDateTime() { return LocalFromTimestamp(0); }

Poco::LocalDateTime MaxLocalDateTime() { return LocalFromTimestamp(kMaxTimestamp); }

Poco::LocalDateTime IsoTextToLocalDateTime(const CString& text) {
  if (text.IsEmpty()) {
    LogText(u"No time to fomat");
    return MinLocalDateTime();
  }
  const IsoFields f = ReadIsoFields(text);
  if (!IsValidIsoFields(f)) return MinLocalDateTime();
  const int64_t micros = UtcFieldsToSeconds(f) * kMicrosPerSecond + int64_t{f.millisecond} * 1000;
  return LocalFromTimestamp(micros);
}

CString LocalDateTimeToIsoText(const Poco::LocalDateTime& time) {
  const Poco::DateTime utc = time.utc();
  IsoFields f;
  f.year = utc.year();
  f.month = utc.month();
  f.day = utc.day();
  f.hour = utc.hour();
  f.minute = utc.minute();
  f.second = utc.second();
  f.millisecond = utc.millisecond();
  return WriteIsoText(f);
}

int64_t LocalDateTimeToTimestamp(const Poco::LocalDateTime& time) {
  return time.utc().timestamp().epochMicroseconds();
}

Poco::LocalDateTime TimestampToLocalDateTime(int64_t timestamp) {
  int64_t value = timestamp;
  if (value < 0 || value > kMaxTimestamp) {
    LogPrint(u"Time out of range : %I64d", timestamp);
    value = value < 0 ? 0 : kMaxTimestamp;
  }
  return LocalFromTimestamp(value);
}

Poco::LocalDateTime LocalDateTimeBatch::operator()(int64_t timestamp) {
  if (timestamp < 0 || timestamp > kMaxTimestamp) return TimestampToLocalDateTime(timestamp);
  const int64_t seconds = FloorSeconds(timestamp);
  if (seconds < start_ || seconds >= end_) LearnDay(seconds);
  if (!steady_) return LocalFromTimestamp(timestamp);
  // Fields from the day's, which spares the calendar's floating-point reckoning.
  const int secondOfDay = static_cast<int>(seconds - start_);
  const int micros = static_cast<int>(timestamp - seconds * kMicrosPerSecond);
  const Poco::DateTime local(year_, month_, day_, secondOfDay / 3600, secondOfDay / 60 % 60,
                             secondOfDay % 60, micros / 1000, micros % 1000);
  return Poco::LocalDateTime(offset_, local, false);
}

// The local day around the instant. Its fields serve when the zone's offset is the
// same at its first and its last second; a day with a change of offset (steady_ false)
// has each of its times converted on its own.
void LocalDateTimeBatch::LearnDay(int64_t utcSeconds) {
  const int offset = LocalUtcOffsetSeconds(utcSeconds);
  const int64_t local = utcSeconds + offset;
  const int64_t midnight = local - ((local % 86400) + 86400) % 86400;
  start_ = midnight - offset;
  end_ = start_ + 86400;
  steady_ = LocalUtcOffsetSeconds(start_) == offset && LocalUtcOffsetSeconds(end_ - 1) == offset;
  const IsoFields f = SecondsToUtcFields(midnight);
  offset_ = offset;
  year_ = f.year;
  month_ = f.month;
  day_ = f.day;
}

CString LocalDateTimeToMsText(const Poco::LocalDateTime& time) {
  return CString::Formatted(u"%I64d", LocalDateTimeToTimestamp(time) / 1000);
}
