#pragma once
// The top-contact service ("wyprivatecontact", "/ruv/topContact"): the query, the
// add and delete requests and their pushes. Every request is answered exactly once
// (code -1 for an error answer or the time-out). UI thread.

#include <vector>

#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

class IProto_CmnConversation {
 public:
  virtual ~IProto_CmnConversation() = default;
  // The answer gets a pointer to the int code.
  virtual void AddTopContacts(const std::vector<CString>& contacts,
                              const std::vector<CString>& chatRooms, const ResultDelegate& answer,
                              AsyContext* context) = 0;
  virtual void DeleteTopContacts(const std::vector<CString>& contacts,
                                 const std::vector<CString>& chatRooms,
                                 const ResultDelegate& answer, AsyContext* context) = 0;
  // The answer gets a TopContactsResult.
  virtual void QueryTopContact(const ResultDelegate& answer, AsyContext* context) = 0;

  Signal<std::vector<CString>, std::vector<CString>> OnTopAdded;    // contacts, rooms
  Signal<std::vector<CString>, std::vector<CString>> OnTopDeleted;  // contacts, rooms
};
