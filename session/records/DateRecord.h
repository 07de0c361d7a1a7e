#pragma once
// Date fields of the conference windows and their compact text form. Any thread.

#include <cstdint>

#include "platform/base/CString.h"

struct DateRecord {
  int16_t Year = 0;
  int16_t Month = 0;
  int16_t Day = 0;
  int16_t Unused = 0;
  int16_t Hour = 0;
  int16_t Minute = 0;
};

// Local date and time of a 64-bit time (seconds since 1970); on failure year,
// month and day 0 and hour and minute -1.
DateRecord DateFromTime64(int64_t time);
// "%04hd%02hd%02hd%02hd%02hd%02hd" of the six fields ("startTime" of a conference).
CString FormatTimeId(const DateRecord& date);
