#pragma once
// Code that meets a member of whom only the digest is known (Kind 0) and needs a
// field of the full card calls RequestMemberCard with the JID; the organisation
// controller fetches the card once (its answer fires ICtrl_Org::OnMemberUpdated when
// the card changed). UI thread.

#include "platform/base/CString.h"

using MemberCardRequestFn = void (*)(void* object, const CString& jid);
using MemberCardFlushFn = void (*)(void* object);

// Set by the organisation controller at start-up; null clears it. `flush` sends what
// a batch collected.
void SetMemberCardHook(void* object, MemberCardRequestFn function, MemberCardFlushFn flush = nullptr);
// Does nothing while no hook is set.
void RequestMemberCard(const CString& jid);

// While one lives, the cards asked for are collected and go out together as one
// request when the outermost one ends: a list filling twenty lines asks once.
class MemberCardBatch {
 public:
  MemberCardBatch();
  ~MemberCardBatch();
  MemberCardBatch(const MemberCardBatch&) = delete;
  MemberCardBatch& operator=(const MemberCardBatch&) = delete;
  static bool Open();
};
