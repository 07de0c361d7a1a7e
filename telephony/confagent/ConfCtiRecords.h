#pragma once
// What the conference agent hands a CTI request's completion: the acknowledgement's
// result byte and its data converted. Plain values.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ConfInfo.h"

struct ConfCtiResult {
  int Result = 0;
  CString Text;  // empty for result-only acknowledgements
};

struct ConfCtiRoom {
  uint32_t ConferenceId = 0;
  CString Reference;
  CString Text;
};

struct ConfCtiLogin {
  CString SipAccount;
  uint8_t Extra = 0;
};

struct ConfCtiMembers {
  uint32_t Value = 0;
  CString Text, Subject, Text2, Text3;
  uint8_t Byte53 = 0, Byte54 = 0;
  std::map<CString, ConfMember> Members;  // by call number
};

struct ConfCtiControl {
  bool Locked = false;
  bool Muted = false;
};

struct ConfCtiAck {
  int Result = 0;
  const void* Data = nullptr;  // one of the records above, ConfInfo or std::vector<ConfInfo>
};
