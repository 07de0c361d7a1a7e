/*
 * Looks up conference members in the map by call number; a returned pointer stays valid until that
 * member is erased.
 */
#include "session/records/ConfInfo.h"

ConfMember* ConfInfo::FindMember(const CString& key) {
  auto it = Members.find(key);
  return it == Members.end() ? nullptr : &it->second;
}

const ConfMember* ConfInfo::FindMember(const CString& key) const {
  auto it = Members.find(key);
  return it == Members.end() ? nullptr : &it->second;
}

void ConfInfo::AddMember(const CString& key, const ConfMember& member) {
  Members.emplace(key, member);
}

int ConfInfo::GetMemberValue(const CString& sipAccount) const {
  // ChairmanNumber serves as the map key, so an absent chairman entry gives 0.
  const ConfMember* chairman = FindMember(ChairmanNumber);
  return chairman && chairman->SipAccount == sipAccount ? 1 : 0;
}
