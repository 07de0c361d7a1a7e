#pragma once
// Conversions between POCO local date-times, 64-bit microsecond timestamps (the
// form times take in the SQLite stores and stored JSON) and the ISO-8601 UTC
// text of the protocol. Any thread; the local zone is read from the process's
// TZ setting on every call, so the results follow a zone change made with tzset.

#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "platform/base/CString.h"

// Latest timestamp the program keeps (in the year 2952): the value for "no end".
inline constexpr int64_t kMaxTimestamp = 31000000000000000;

// Local date-time of timestamp 0, the program's value for "no time".
Poco::LocalDateTime MinLocalDateTime();
// Local date-time of kMaxTimestamp, the program's value for "no end".
Poco::LocalDateTime MaxLocalDateTime();

// The UTC time in the ISO text as a local date-time, milliseconds kept. An empty
// text is logged; it and a text that names no valid time give MinLocalDateTime.
Poco::LocalDateTime IsoTextToLocalDateTime(const CString& text);
// ISO text of the instant in UTC, milliseconds kept.
CString LocalDateTimeToIsoText(const Poco::LocalDateTime& time);

// Microseconds since 1970-01-01 00:00 UTC.
int64_t LocalDateTimeToTimestamp(const Poco::LocalDateTime& time);
// Values outside 0..kMaxTimestamp are logged and clamped to that range.
Poco::LocalDateTime TimestampToLocalDateTime(int64_t timestamp);
// TimestampToLocalDateTime for many timestamps in a row (a page of messages): the
// zone's offset and the local date are looked up once for each local day met, not
// for each timestamp; the same results. One object serves one batch: a zone change
// made meanwhile is seen by the next batch's object.
class LocalDateTimeBatch {
 public:
  Poco::LocalDateTime operator()(int64_t timestamp);

 private:
  void LearnDay(int64_t utcSeconds);

  int64_t start_ = 0, end_ = 0;  // UTC seconds of the day learnt: [start_, end_)
  bool steady_ = false;          // one offset all that day
  int offset_ = 0, year_ = 0, month_ = 0, day_ = 0;
};
// Decimal milliseconds since 1970-01-01 00:00 UTC (microseconds / 1000, truncated).
CString LocalDateTimeToMsText(const Poco::LocalDateTime& time);
