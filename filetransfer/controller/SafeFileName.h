#pragma once
// Local names for files that a peer or the server names. A received file never
// leaves the folder it is received into and never overwrites a file there. Pure
// functions apart from looking at the folder; any thread.

#include "platform/base/CString.h"

// The name as one plain file name: only the part after the last "/" or "\", without
// control characters and the characters Windows forbids, without leading or trailing
// dots and blanks (so never "." or ".."), a device name ("CON", "NUL", "COM1" ...)
// prefixed with "_", at most 200 characters; "file" when nothing is left.
CString SafeFileName(const CString& name);

// folder (ending with "/") + the safe name; while that path exists, " (2)", " (3)" ...
// goes before the extension.
CString UniqueTargetPath(const CString& folder, const CString& name);
