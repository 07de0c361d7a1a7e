#pragma once
// The call store: one row per finished SIP call in the user's "Call.db". When the
// database is not open every operation does nothing and reports 0 or an empty result.
// UI thread only.

#include <vector>

#include "platform/base/CString.h"
#include "telephony/call/CallStateInfo.h"

// The newest calls a party's calls are read from: the history grows with every call, and
// a party's read and the call list's page take the same calls.
inline constexpr int kNewestCallsRead = 10000;

class IStorage_Call {
 public:
  virtual ~IStorage_Call() = default;
  // The party's calls among the newest kNewestCallsRead (GetPage's first rows), newest
  // StartTime first.
  virtual void GetByContactAndNumber(const CString& contactId, const CString& number,
                                     std::vector<CallStateInfo>& out) = 0;
  virtual void GetByContact(const CString& contactId, std::vector<CallStateInfo>& out) = 0;
  virtual int GetById(const CString& id, CallStateInfo& out) = 0;
  // Empties the list, then the rows offset.. offset+count-1 by StartTime, newest first
  // (calls of one time in the order they were stored).
  // A negative offset starts at the first row; a count of 0 or less reads nothing
  // (INT_MAX: every row from the offset on).
  virtual void GetPage(std::vector<CallStateInfo>& out, int offset, int count) = 0;
  // 1 on success, 0 on a failure (a duplicate Id included).
  virtual int Insert(const CallStateInfo& info) = 0;
  virtual void Delete(const CString& id) = 0;
  // Deletes the listed rows of one party in one transaction: a contact's rows
  // (ContactId = contactId), or with byNumber a bare number's rows (empty ContactId,
  // Number = number). A listed Id of another party is left alone. The count deleted;
  // on a failure nothing is deleted and -1 comes back.
  virtual int DeletePartyRecords(const std::vector<CString>& ids, const CString& contactId,
                                 const CString& number, bool byNumber) = 0;
};
