#pragma once
// Splitting paths and URLs into folder, name and extension. Folders end with their
// "/" separator. Pure functions; any thread.

#include "platform/base/CString.h"

// folder = up to and including the last "/" (empty without one); base and extension
// = the rest split at its last "." (extension without the dot, empty without a dot).
// All three are emptied first.
void SplitFilePath(const CString& path, CString& folder, CString& base, CString& extension);

// Split at the last "/", which the folder keeps; without "/" the whole text is the
// folder and the name is empty. Both are emptied first.
void SplitDirFile(CString& folder, const CString& path, CString& name);

// Split at the last "."; without a dot the base is the whole name and the extension
// keeps what it held.
void SplitFileExt(CString& base, const CString& name, CString& extension);

// The text after the URL's last "/" split at its last "."; both are emptied first and
// stay empty when the URL has no "/".
void SplitUrlFileName(const CString& url, CString& base, CString& extension);
