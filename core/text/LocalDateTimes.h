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
// Decimal milliseconds since 1970-01-01 00:00 UTC (microseconds / 1000, truncated).
CString LocalDateTimeToMsText(const Poco::LocalDateTime& time);
