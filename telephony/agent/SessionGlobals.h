#pragma once
// Session-wide values of the UC agent layer, read and written in place. UI thread.

#include <vector>

#include "platform/base/CString.h"

struct SessionGlobals {
  // Written by the user session at every successful login.
  CString UserName;
  CString Password;
  CString UserDir;
  CString Domain;
  CString Resource;
  CString BareJid;
  // Written by the update check.
  CString ServerVersion;
  CString DownloadUrl;
  std::vector<CString> VersionLog;
  bool UpdateAvailable = false;
  // The running client's version, read by the update check.
  CString RunningVersion;
};

SessionGlobals& GetSessionGlobals();

// The login agent's state. The user session sets 0 when a login starts, 6 when it
// succeeds and 7 when a logout completes.
enum LoginAgentState { kLoginAgentStarting = 0, kLoginAgentLoggedIn = 6, kLoginAgentLoggedOut = 7 };
int& LoginAgentStateRef();
