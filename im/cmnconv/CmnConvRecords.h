#pragma once
// Records of the common conversations (the user's top contacts and chat rooms).
// Plain values.

#include <cstdint>
#include <vector>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"

enum TopKind : int32_t { kTopContact = 0, kTopChatRoom = 1 };

// One cached entry of the controller.
struct TopEntry {
  CString Id;  // bare JID of the contact, or the chat room's JID
  CString Name;
  int32_t Kind = kTopContact;
  int32_t HasInitials = 0;
  CString Initials;  // the sort key
};

// What the controller hands out.
struct TopItem {
  CString Id;
  CString Name;
  int32_t Kind = kTopContact;
};

// The answer of the top-contact query.
struct TopContactsResult {
  int32_t Code = -1;
  std::vector<CString> Contacts;
  std::vector<CString> ChatRooms;
};
