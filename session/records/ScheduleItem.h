#pragma once
// One schedule entry of the schedule panel and dialogs. Plain value.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct ScheduleItem {
  CString Id;
  CString Content;
  int64_t Time = 0;          // local time, seconds since 1970
  int32_t RemindType = 0;    // 0 none, 1 ring, 2 shake, 3 both
  int32_t RemindBefore = 0;  // seconds before Time
  int32_t Detail = 0;        // 0: the schedule service still has to fetch the details
  CString Creator;           // bare JID
  std::vector<CString> Receivers;
};
