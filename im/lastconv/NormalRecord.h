#pragma once
// One entry of a conversation list: the recent-conversation store's row in memory
// (and the call history's record). Plain copyable value; no thread affinity.

#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "platform/base/CString.h"

enum ConversationIdType { MEMBER_ID = 0, PRIVATECONTACT_ID = 1, CHATGROUP_ID = 3 };

class NormalRecord {
 public:
  NormalRecord();  // empty texts, the current local time, a new record id
  virtual ~NormalRecord() = default;
  NormalRecord(const NormalRecord&) = default;
  NormalRecord& operator=(const NormalRecord&) = default;

  int64_t recordId;
  CString id;
  CString originalName;
  int idType = MEMBER_ID;
  Poco::LocalDateTime endTime;
  CString innerId;
  CString content;
  int isTop = 0;
};
