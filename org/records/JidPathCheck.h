#pragma once
// Member and account JIDs come from the server and name files in the user's folder
// (pictures). Before a JID becomes part of a path it must be a plain bare JID, so
// that it can only name a file inside the intended folder. Stateless; any thread.

#include "platform/base/CString.h"

// Longest JID (in UTF-8 bytes) used as a file name: leaves room for the suffixes
// such as "_big.png" within the 255-byte name limit.
inline constexpr int kMaxJidFileNameBytes = 239;

// True when the text is a bare JID ([local "@"] domain) that is safe as a file
// name: no separators ("/" or "\"), no "..", no control characters, at most one
// "@" with text on both sides, a domain that neither starts nor ends with ".",
// none of the characters a JID's local part forbids (" & ' : < > and blanks), and
// no more than kMaxJidFileNameBytes bytes.
bool IsPathSafeJid(const CString& jid);
