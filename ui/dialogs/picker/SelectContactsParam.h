#pragma once
// What a caller asks of the contact picker and where the picker writes the choice.
// The outputs are written only when the user confirms. Plain value.

#include <vector>

#include "platform/base/CString.h"

struct SelectContactsParam {
  // Required: on confirmation the fixed members, then the chosen ones, are appended.
  std::vector<CString>* result = nullptr;
  // Optional outputs: the room subject typed and the room option checked.
  CString* subject = nullptr;
  int* groupRight = nullptr;
  // Optional: shown as chosen when the picker opens.
  const std::vector<CString>* preselected = nullptr;
  // Optional: already part of the target; they count towards the limits but cannot be
  // chosen or removed, and are returned first.
  const std::vector<CString>* fixedMembers = nullptr;
  int limit = -1;  // fixed plus chosen; -1 no limit
  int minCount = 1;
  CString title = u"选择联系人";
  int centerOnDesktop = 0;
  int noGroupInfo = 0;
};
