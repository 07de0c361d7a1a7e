#pragma once
// Calendar times in whole seconds since 1970-01-01 00:00 UTC (the program's
// CTime values) and the ISO-8601 UTC text of the protocol answers. Any thread;
// the local zone is read from the process's TZ setting on every call.

#include <cstdint>

#include "platform/base/CString.h"

// The local zone's standard offset in minutes, daylight saving left out, with
// UTC = local time + offset (China: -480).
int GetTimeZoneBias();

// Seconds of the UTC time in the text; milliseconds are ignored. A time within
// the local zone's offset after 1970-01-01 00:00 is moved to that offset. A text
// that names no valid time gives 0.
int64_t IsoTextToCTime(const CString& text);

// ISO text of the instant time + milliseconds (-999 to 999) in UTC. Times before
// 1970-01-02 00:00 local time are written as that time.
CString CTimeToIsoText(int64_t time, int milliseconds);
