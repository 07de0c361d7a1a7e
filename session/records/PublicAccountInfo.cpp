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

// Initials compare upper-cased; at the first difference an ASCII letter or digit
// comes before any other character, and within a class by code unit; a proper
// prefix comes first.
bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool InitialsLess(const CString& a, const CString& b) {
  const int n = std::min(a.GetLength(), b.GetLength());
  for (int i = 0; i < n; ++i) {
    const char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x == y) continue;
    const bool ax = IsAsciiAlnum(x), ay = IsAsciiAlnum(y);
    if (ax != ay) return ax;
    return x < y;
  }
  return a.GetLength() < b.GetLength();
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
  return InitialsLess(FirstPyHead(a), FirstPyHead(b));
}
