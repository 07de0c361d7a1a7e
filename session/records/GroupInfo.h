#pragma once
// One chat room: a row of "ChatRoomV1" plus its members. Plain value.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct GroupInfo {
  CString Id;  // room JID
  CString Subject;
  CString Desc;
  CString AdminId;
  int64_t CreateDate = 0;
  int64_t ModifyDate = 0;
  int32_t CanInvite = 0;
  int32_t CanExit = 0;
  std::vector<CString> PyFull;  // pinyin forms of the subject
  std::vector<CString> PyHead;
  std::vector<CString> Members;  // member JIDs

  // Exact comparison.
  int HasMember(const CString& jid) const;
  // Removes the first equal entry: 1, else 0.
  int RemoveMember(const CString& jid);
};
