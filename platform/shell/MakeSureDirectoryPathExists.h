#pragma once
// Creates every folder named in the path up to its last "/": "a/b/" and "a/b/file"
// both create a and a/b. True when they all exist afterwards. Any thread.

#include "platform/base/CString.h"

bool MakeSureDirectoryPathExists(const CString& path);
