#pragma once
// The user's enterprise account, from the organisation service's tenement
// answer and the tenant pushes. Plain value.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct TenementInfo {
  int32_t Valid = 0;  // 1 once filled
  CString Id;
  CString SipCode;
  CString Name;
  CString ShortName;
  std::vector<CString> SuperAdmins;  // JIDs
  std::vector<CString> Admins;       // JIDs
  int32_t IsVoiceGatewayEnabled = 0;
  CString AdminName;  // the inviting administrator (tenant pushes)
  CString OldRole;
  CString NewRole;
};
