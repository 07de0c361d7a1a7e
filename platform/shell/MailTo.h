#pragma once
// Opening web and mail addresses with the desktop's programs. Only "http", "https"
// and "mailto" addresses are opened, each checked and encoded first, and "xdg-open"
// gets the address as one argument (no shell). Any thread; the association query
// waits up to kAssociationTimeoutMs.

#include "platform/base/CString.h"

enum class MailToResult {
  kOpened,
  kNoMailProgram,  // the desktop names no program for "mailto:"
  kNotAssociated,  // a program is named but could not be started for the address
  kFailed,         // "xdg-open" could not be started
  kBadAddress,     // not a plain e-mail address: nothing is started
};

// A plain address: local part and domain of letters, digits and ".-_+", one "@".
bool IsPlainMailAddress(const CString& address);
// "mailto:" + the percent-encoded address, empty for an address that is not plain.
CString BuildMailToUrl(const CString& address);
MailToResult OpenMailTo(const CString& address);

// Opens an http or https address; false for any other scheme, a malformed address or
// when "xdg-open" could not be started.
bool OpenWebAddress(const CString& url);
