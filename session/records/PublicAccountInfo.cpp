#include "session/records/PublicAccountInfo.h"

#include <algorithm>

namespace {

bool Contains(const std::vector<CString>& list, const CString& jid) {
  return std::find(list.begin(), list.end(), jid) != list.end();
}

bool RemoveFirst(std::vector<CString>& list, const CString& jid) {
  auto it = std::find(list.begin(), list.end(), jid);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// A plain "system before company" test would leave other types equal to both
// and break the strict weak order std::sort needs; ranking every type keeps
// "system" before "company" and stays a valid order.
int TypeRank(const CString& type) {
  if (type == u"system") return 0;
  if (type == u"company") return 1;
  return 2;
}

const CString& FirstPyHead(const PublicAccountInfo& a) {
  static const CString empty;
  return a.PyHead.empty() ? empty : a.PyHead.front();
}

}  // namespace

bool PublicAccountInfo::IsAdmin(const CString& jid) const { return Contains(Admins, jid); }

bool PublicAccountInfo::IsSupportAssociate(const CString& jid) const {
  return Contains(SupportAssociates, jid);
}

bool PublicAccountInfo::RemoveAdmin(const CString& jid) { return RemoveFirst(Admins, jid); }

bool PublicAccountInfo::RemoveSupportAssociate(const CString& jid) {
  return RemoveFirst(SupportAssociates, jid);
}

bool PublicAccountLess(const PublicAccountInfo& a, const PublicAccountInfo& b) {
  int ra = TypeRank(a.Type), rb = TypeRank(b.Type);
  if (ra != rb) return ra < rb;
  return FirstPyHead(a) < FirstPyHead(b);
}
