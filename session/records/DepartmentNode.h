#pragma once
// One department of the organisation tree. Plain value.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/PackedTexts.h"

struct DepartmentNode {
  CString Id;
  CString Name;
  CString ParentId;
  IdList MemberIds;  // packed: the departments list every member again
  std::vector<CString> ChildIds;
  int32_t MemberCount = 0;
  int32_t MemberVisible = 0;
  CString Version;
};
