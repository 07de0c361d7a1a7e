#pragma once
// Records of the schedule service. Plain values.

#include <cstdint>
#include <vector>

#include "session/records/ScheduleItem.h"

// The answer of a month request: a time in the month, the first day of its
// six-week grid, how many entries the month has, and 0 (or -1 when the month
// could not be had from the server and the store answered alone).
struct ScheduleMonthAnswer {
  int64_t Month = 0;
  int64_t GridStart = 0;
  int32_t Count = 0;
  int32_t Code = 0;
};

// One entry of a day: its time, whether the user has looked at it (0 new), and
// the record.
struct ScheduleDayEntry {
  int64_t Time = 0;
  int32_t Read = 0;
  ScheduleItem Item;
};

// The answer of a request about one schedule (code 0, or -1 with an error answer,
// a refusal or the time-out; Text says why).
struct ScheduleAnswer {
  int32_t Code = -1;
  ScheduleItem Item;
  CString Error;
};

// The answer of a month query.
struct ScheduleListAnswer {
  int32_t Code = -1;
  std::vector<ScheduleItem> Items;
  bool TooLarge = false;  // the answer came, too large for the stream to take in
};
