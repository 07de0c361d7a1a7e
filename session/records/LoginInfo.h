#pragma once
// The signed-in user's identity, filled by the user session at every login.
// Plain value; the session data module owns the live copy (UI thread).

#include "platform/base/CString.h"

struct LoginInfo {
  CString Password;  // as given to the login
  CString FullJid;   // BareJid + "/" + Resource
  CString BareJid;
  CString UserDir;   // accounts folder + BareJid with "@" as "#" + "/"
  CString UserName;  // what the account look-up returned
  CString Domain;    // service JIDs are service name + "." + Domain
  CString Resource;  // "uc"
};
