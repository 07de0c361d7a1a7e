#pragma once
// The common conversations: the contacts and chat rooms the user pinned as
// frequent, kept by the server, loaded after every login and reconnection and
// followed through the server's pushes; rooms first, then contacts, each by their
// names' pinyin initials. UI thread.

#include <vector>

#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "im/cmnconv/CmnConvRecords.h"

class ICtrl_CmnConversation {
 public:
  virtual ~ICtrl_CmnConversation() = default;
  // Clears the list, then every cached entry in order.
  virtual void GetTopList(std::vector<TopItem>& out) = 0;
  // The completion gets the request's ConvContext and a pointer to the code (0 or
  // -1); the list itself changes with the server's push that follows.
  virtual void AddTopContact(const CString& jid, const ResultDelegate& completion) = 0;
  virtual void AddTopChatRoom(const CString& roomJid, const ResultDelegate& completion) = 0;
  virtual void DeleteTopContact(const CString& jid, const ResultDelegate& completion) = 0;
  virtual void DeleteTopChatRoom(const CString& roomJid, const ResultDelegate& completion) = 0;

  Signal<std::vector<CString>, std::vector<CString>> OnTopAdded;    // contacts, rooms
  Signal<std::vector<CString>, std::vector<CString>> OnTopDeleted;  // contacts, rooms
};
