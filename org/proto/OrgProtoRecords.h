#pragma once
// Answer records of the organisation requests. Each is handed to the caller's
// callback by pointer and is valid only during the call. Code is 0 for an answer
// of type "result" holding the expected payload element, -1 for an error answer, a
// missing payload element or a time-out; with -1 every other field is empty.

#include <cstdint>
#include <vector>

#include "org/records/Contact.h"
#include "org/records/Department.h"
#include "platform/base/CString.h"
#include "session/records/TenementInfo.h"

struct OrgTenementResult {
  int32_t Code = -1;
  TenementInfo Tenement;  // Valid 0 when the answer names no tenant
  std::vector<Department> Departments;
};

struct OrgDepartmentsResult {
  int32_t Code = -1;
  std::vector<Department> Departments;
};

struct OrgUrlResult {
  int32_t Code = -1;
  CString Url;
};

struct DepartmentUser {
  CString Jid;
  CString ModificationDate;
};

struct DepartmentUsers {
  CString DepartmentId;
  std::vector<DepartmentUser> Users;
};

struct OrgDepartmentUsersResult {
  int32_t Code = -1;
  std::vector<DepartmentUsers> Departments;
};

struct OrgVCardsResult {
  int32_t Code = -1;
  std::vector<OrgMember> Members;  // in answer order
};

struct OrgSetVCardResult {
  int32_t Code = -1;
  CString ModificationDate;
};

struct OrgHeadImgResult {
  int32_t Code = -1;
  CString Type;
  CString BinVal;
  CString ExtVal;
};

struct ChatAvailability {
  CString Jid;
  int32_t IsAvailable = 1;
};

struct ChatAvailabilityResult {
  int32_t Code = -1;
  std::vector<ChatAvailability> Users;
  std::vector<ChatAvailability> ChatRooms;
};
