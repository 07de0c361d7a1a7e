#pragma once
// One result of the local search: the text that matched (as stored) and the
// candidate record it came from. Plain value.

#include "platform/base/CString.h"

class OrgMember;
struct GroupInfo;
struct PublicAccountInfo;

struct SearchHit {
  CString Text;
  // An OrgMember for member searches, a GroupInfo for chat-room searches, a
  // PublicAccountInfo for public-account searches. Member pointers live as long as
  // the member stays in the organisation tree; room and account pointers until the
  // next search of the same kind.
  const void* Item = nullptr;

  const OrgMember* Member() const { return static_cast<const OrgMember*>(Item); }
  const GroupInfo* Group() const { return static_cast<const GroupInfo*>(Item); }
  const PublicAccountInfo* PublicAccount() const {
    return static_cast<const PublicAccountInfo*>(Item);
  }
};
