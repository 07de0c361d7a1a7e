#pragma once
// Local calendar arithmetic on 64-bit times (seconds since 1970, broken down in
// the local time zone). Days and months are stepped on the broken-down date and
// normalised with mktime (daylight saving "unknown"), never by adding 86400, so a
// day of 23 or 25 hours keeps every date right. Any thread.

#include <cstdint>

struct LocalDate {
  int Year = 0;
  int Month = 0;  // 1-12
  int Day = 0;    // 1-31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Weekday = 0;  // 0 Sunday ... 6 Saturday
};

// The years the calendars step through.
inline constexpr int kFirstCalendarYear = 1970;
inline constexpr int kLastCalendarYear = 2100;

// False when the C library cannot break the time down.
bool BreakDownLocal(int64_t t, LocalDate& out);
// The local time of the fields (month 1-12; day, hour and minute may overflow and
// are normalised). False for a year before 1900 or a month outside 1-12.
bool MakeLocal(int year, int month, int day, int hour, int minute, int second, int64_t& out);
// Local midnight of t's day (the first moment of the day where midnight does not exist).
bool LocalMidnight(int64_t t, int64_t& out);
// Midnight of the day n days after t's day.
bool AddLocalDays(int64_t t, int n, int64_t& out);
// Midnight of the 1st of the month `delta` months after t's month (January and
// December wrap the year).
bool FirstOfMonth(int64_t t, int delta, int64_t& out);
// The first day of a six-week grid starting on Sunday for t's month: the Sunday
// before the 1st (a whole week before when the 1st is a Sunday).
bool GridStart(int64_t t, int64_t& out);
// Whether a and b fall on the same local day / in the same local month.
bool SameLocalDay(int64_t a, int64_t b);
bool SameLocalMonth(int64_t a, int64_t b);
// year * 100 + month of t; 0 when it cannot be broken down.
int MonthKey(int64_t t);
