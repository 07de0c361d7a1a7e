#pragma once
// The SIP instance id of this installation for one user, kept in "sipInstance" in the
// user's folder (a random UUID, made when first needed). Registrations carry it as
// +sip.instance, so the registrar replaces this installation's earlier binding
// instead of keeping one more per run: a run that ended without unregistering (killed,
// crashed, the desktop session ended) leaves its binding there until it expires.

#include <string>

#include "platform/base/CString.h"

namespace SipInstanceFile {

inline constexpr char16_t kFileName[] = u"sipInstance";

// The id the file at `path` holds ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case);
// a new one, written there (0600), when the file is missing or holds no id. Empty only
// when the system gives no random bytes.
std::string ReadOrMake(const CString& path);

}  // namespace SipInstanceFile
