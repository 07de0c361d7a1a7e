#pragma once
// The one rule for naming a file that a peer or the server names: the plain name it
// gets, and the path each further copy of that name gets in a folder. Pure: it looks at
// nothing on disk (the caller says which paths are taken); any thread.

#include <functional>

#include "platform/base/CString.h"

// The name as one plain file name: only the part after the last "/" or "\", without
// control characters and the characters Windows forbids, without leading or trailing
// dots and blanks (so never "." or ".."), a device name ("CON", "NUL", "COM1" ...)
// prefixed with "_", at most 200 UTF-8 bytes (an extension of up to 15 characters
// kept); "file" when nothing is left.
CString SafeFileName(const CString& name);

// folder (a "/" is added when missing) + the safe name; while taken(path) says so,
// "(1)", "(2)" ... goes before the extension; past 100000 copies a new GUID names it.
CString PickFilePath(const CString& folder, const CString& name,
                     const std::function<bool(const CString& path)>& taken);
