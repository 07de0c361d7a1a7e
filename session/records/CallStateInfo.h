#pragma once
// The record of one SIP call, as the call module and its store keep it. Plain value.

#include <cstdint>

#include "platform/base/CString.h"

struct CallStateInfo {
  CString Id;  // GUID text
  CString Number;
  CString ContactId;
  int64_t StartTime = 0;   // seconds since 1970
  int64_t AnswerTime = 0;  // seconds since 1970
  int32_t TimeLen = 0;     // seconds
  int32_t Type = 0;
};
