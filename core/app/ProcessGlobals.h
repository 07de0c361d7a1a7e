#pragma once
// Process-wide values the shell owns: set on the UI thread at start-up (and the user
// folder at each login), read from any thread afterwards.

#include "core/log/InstallRoot.h"  // GetInstallRoot lives with the log
#include "platform/base/CString.h"

// The running client's version text ("DovraDlg.Version" of the UI text table).
CString ProgramVersionText();
void SetProgramVersionText(const CString& version);

// The logged-in user's folder, without a trailing separator; empty when logged out.
CString CurrentUserFolder();
void SetCurrentUserFolder(const CString& folder);
