#pragma once
// Code that meets a member of whom only the digest is known (Kind 0) and needs a
// field of the full card calls RequestMemberCard with the JID; the organisation
// controller fetches the card once (its answer fires ICtrl_Org::OnMemberUpdated when
// the card changed). UI thread.

#include "platform/base/CString.h"

using MemberCardRequestFn = void (*)(void* object, const CString& jid);

// Set by the organisation controller at start-up; null clears it.
void SetMemberCardHook(void* object, MemberCardRequestFn function);
// Does nothing while no hook is set.
void RequestMemberCard(const CString& jid);
