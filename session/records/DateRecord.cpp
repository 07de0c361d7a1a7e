/*
 * Turns a time into local date fields and those into fixed-order digits.
 */
#include "session/records/DateRecord.h"

#include <cstdio>
#include <ctime>

DateRecord DateFromTime64(int64_t time) {
  DateRecord r;
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  // Rejects a time that time_t cannot hold and a year that would not fit int16_t.
  if (static_cast<int64_t>(t) != time || !localtime_r(&t, &local) || local.tm_year + 1900 > 32767 ||
      local.tm_year + 1900 < 0) {
    r.Hour = -1;
    r.Minute = -1;
    return r;
  }
  r.Year = static_cast<int16_t>(local.tm_year + 1900);
  r.Month = static_cast<int16_t>(local.tm_mon + 1);
  r.Day = static_cast<int16_t>(local.tm_mday);
  r.Hour = static_cast<int16_t>(local.tm_hour);
  r.Minute = static_cast<int16_t>(local.tm_min);
  return r;
}

CString FormatTimeId(const DateRecord& d) {
  char buf[64];
  // 5 March 2024, 14:07 gives "20240305001407"; the failure record gives "0000000000-1-1".
  std::snprintf(buf, sizeof buf, "%04hd%02hd%02hd%02hd%02hd%02hd", d.Year, d.Month, d.Day, d.Unused,
                d.Hour, d.Minute);
  return CString(buf);
}
