#pragma once
// Splitting and joining JIDs. Stateless; any thread.

#include "platform/base/CString.h"

struct JidParts {
  CString Bare;
  CString Resource;

  CString ToString() const;
};

// Cut at the first "/": without one the bare JID is the whole text and the
// resource is empty.
void SplitFullJid(const CString& fullJid, CString& bareJid, CString& resource);
JidParts SplitJid(const CString& jid);
// Bare + "/" + resource when the resource is not empty, else the bare JID.
CString JoinJid(const JidParts& parts);
// The bare JID of a full or bare JID.
CString BareJidOf(const CString& jid);

// Cut at the first "@" and the first "/" after it. Without "@" the node is the
// whole text; "@" without "/" gives the rest as domain and an empty resource.
void ParseJid(const CString& jid, CString& node, CString& domain, CString& resource);
