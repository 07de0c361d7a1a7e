#pragma once
// The conference service's pushes and answers as the protocol layer hands them on.
// Plain values.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ConfInfo.h"

struct ConfStateEvent {
  int32_t SerialNumber = 0;
  int32_t State = 0;
  CString ConferenceId;
  CString StartTime;
  CString Theme;
  CString PreNotifyTime;
};

struct ConfMemberStateEvent {
  int32_t SerialNumber = 0;
  CString ConferenceId;
  CString OnlineCount;
  ConfMember Member;
};

// Every answer starts with the code: 0 for a result holding the expected element,
// -1 for an error answer, a missing element or a time-out.
struct ConfCodeResult {
  int Code = -1;
};

struct ConfCreateResult {
  int Code = -1;
  int32_t SerialNumber = 0;
  CString ConferenceId;
  CString ChatRoomId;
};

struct ConfAttributesResult {
  int Code = -1;
  ConfInfo Info;
};

struct ConfListResult {
  int Code = -1;
  std::vector<ConfInfo> List;
};

struct ConfCountResult {
  int Code = -1;
  int32_t Count = 0;
};

struct ConfQueryResult {
  int Code = -1;
  int32_t SerialNumber = 0;
  CString ConferenceId;
  int32_t Type = 0;
  int32_t State = 0;
  CString Subject;
  CString Chairman;
  CString ChatRoomId;
  std::map<CString, ConfMember> Members;  // by call number
};

struct ConfControlResult {
  int Code = -1;
  std::vector<std::pair<CString, CString>> Values;  // in key order
};

// One entry of a delete-participators request.
struct ConfParticipatorRef {
  CString SipAccount;
  CString CallNumber;
};
