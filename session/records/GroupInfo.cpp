/*
 * Searches the member list linearly; removal takes out one entry and keeps the order of the rest.
 */
#include "session/records/GroupInfo.h"

#include <algorithm>

int GroupInfo::HasMember(const CString& jid) const {
  return std::find(Members.begin(), Members.end(), jid) != Members.end() ? 1 : 0;
}

int GroupInfo::RemoveMember(const CString& jid) {
  auto it = std::find(Members.begin(), Members.end(), jid);
  if (it == Members.end()) return 0;
  Members.erase(it);
  return 1;
}
