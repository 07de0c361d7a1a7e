#pragma once
// One call's row for the call store: built by the call module as the call goes and
// inserted when it ends. Plain value.

#include <cstdint>

#include "platform/base/CString.h"

// Type values.
enum CallInfoType : int {
  kCallIncomingAnswered = 0,
  kCallIncomingNotAnswered = 1,
  kCallOutgoingAnswered = 2,
  kCallOutgoingNotAnswered = 3,
};

struct CallStateInfo {
  CString Id;              // a new GUID text
  CString Number;          // remote number without dial prefix
  CString ContactId;       // the organisation member of the number, may be empty
  int64_t StartTime = 0;   // seconds since 1970 (server-corrected)
  int64_t AnswerTime = 0;  // same unit; not stored
  int TimeLen = 0;         // talk time in seconds, 0 when not answered
  int Type = 0;            // CallInfoType
};
