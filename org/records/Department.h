#pragma once
// One department of the tenant as the organisation service sends it and the table
// OrgStruct of "Org.db" stores it. Plain value.

#include <cstdint>

#include "platform/base/CString.h"

struct Department {
  CString Id;
  CString Name;
  CString ParentId;
  CString Version;  // compared by the incremental update
  int32_t MemberCount = 0;
  int32_t MemberVisible = 0;  // 1 when members may be shown

  friend bool operator==(const Department&, const Department&) = default;
};
