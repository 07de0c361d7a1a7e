#include "session/records/JidParts.h"

CString JidParts::ToString() const { return JoinJid(*this); }

void SplitFullJid(const CString& fullJid, CString& bareJid, CString& resource) {
  // Neither node nor domain may hold "/": the first one starts the resource, which
  // may hold more of them.
  int slash = fullJid.Find(u'/');
  if (slash < 0) {
    bareJid = fullJid;
    resource.Empty();
    return;
  }
  // Copies first: the outputs may alias the input.
  CString bare = fullJid.Left(slash);
  CString res = fullJid.Mid(slash + 1);
  bareJid = bare;
  resource = res;
}

JidParts SplitJid(const CString& jid) {
  JidParts parts;
  SplitFullJid(jid, parts.Bare, parts.Resource);
  return parts;
}

CString JoinJid(const JidParts& parts) {
  if (parts.Resource.IsEmpty()) return parts.Bare;
  return parts.Bare + u"/" + parts.Resource;
}

CString BareJidOf(const CString& jid) { return SplitJid(jid).Bare; }

void ParseJid(const CString& jid, CString& node, CString& domain, CString& resource) {
  const CString text = jid;  // the outputs may alias the input
  int at = text.Find(u'@');
  if (at < 0) {
    node = text;
    domain.Empty();
    resource.Empty();
    return;
  }
  node = text.Left(at);
  int slash = text.Find(u'/', at + 1);
  if (slash < 0) {
    domain = text.Mid(at + 1);
    resource.Empty();
  } else {
    domain = text.Mid(at + 1, slash - at - 1);
    resource = text.Mid(slash + 1);
  }
}
