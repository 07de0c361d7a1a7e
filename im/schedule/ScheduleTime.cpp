/*
 * Converts between seconds since 1970 and local calendar fields, and steps by days and months. The
 * steps break a time down, shift its fields and rebuild it rather than add 86400 seconds, because
 * a local day can last 23 or 25 hours when the clocks change.
 */
#include "im/schedule/ScheduleTime.h"

#include <ctime>

bool BreakDownLocal(int64_t t, LocalDate& out) {
  const time_t value = static_cast<time_t>(t);
  std::tm tm{};
  if (!localtime_r(&value, &tm)) return false;
  out.Year = tm.tm_year + 1900;
  out.Month = tm.tm_mon + 1;
  out.Day = tm.tm_mday;
  out.Hour = tm.tm_hour;
  out.Minute = tm.tm_min;
  out.Second = tm.tm_sec;
  out.Weekday = tm.tm_wday;
  return true;
}

bool MakeLocal(int year, int month, int day, int hour, int minute, int second, int64_t& out) {
  if (year < 1900 || month < 1 || month > 12) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime decide on daylight saving for the date; 0 would shift summer times.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // -1 is also one second before 1970 UTC; accept it only when the fields say so.
  if (t == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
    return false;
  out = static_cast<int64_t>(t);
  return true;
}

bool LocalMidnight(int64_t t, int64_t& out) {
  LocalDate d;
  return BreakDownLocal(t, d) && MakeLocal(d.Year, d.Month, d.Day, 0, 0, 0, out);
}

bool AddLocalDays(int64_t t, int n, int64_t& out) {
  LocalDate d;
  // The day may leave the month: 31 January plus 1 is day 32, which mktime turns into 1 February.
  return BreakDownLocal(t, d) && MakeLocal(d.Year, d.Month, d.Day + n, 0, 0, 0, out);
}

bool FirstOfMonth(int64_t t, int delta, int64_t& out) {
  LocalDate d;
  if (!BreakDownLocal(t, d)) return false;
  // January 2024 with delta -1 gives 24287, which splits into year 2023 and month 12.
  int months = d.Year * 12 + (d.Month - 1) + delta;
  return MakeLocal(months / 12, months % 12 + 1, 1, 0, 0, 0, out);
}

bool GridStart(int64_t t, int64_t& out) {
  int64_t first = 0;
  LocalDate d;
  if (!FirstOfMonth(t, 0, first) || !BreakDownLocal(first, d)) return false;
  // A first on a Wednesday goes back 3 days and one on a Sunday a full week, so the grid starts on
  // a Sunday before the first.
  const int k = d.Weekday == 0 ? 7 : d.Weekday;
  return AddLocalDays(first, -k, out);
}

bool SameLocalDay(int64_t a, int64_t b) {
  LocalDate x, y;
  return BreakDownLocal(a, x) && BreakDownLocal(b, y) && x.Year == y.Year && x.Month == y.Month &&
         x.Day == y.Day;
}

// Key 0 marks a failed conversion, so two such times do not count as the same month.
bool SameLocalMonth(int64_t a, int64_t b) { return MonthKey(a) != 0 && MonthKey(a) == MonthKey(b); }

int MonthKey(int64_t t) {
  LocalDate d;
  return BreakDownLocal(t, d) ? d.Year * 100 + d.Month : 0;
}
