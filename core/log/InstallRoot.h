#pragma once
// The install root: the parent of the executable's folder, without a final
// separator. It holds the log folder and the pinyin table. The UI shell sets it
// once at start-up, before the modules are initialised; tests point it at a
// temporary folder. Any thread.

#include "platform/base/CString.h"

// Stores the install root for the rest of the run; a final "/" is dropped.
void SetInstallRoot(const CString& root);

// The stored install root; when none was set, the one derived from the
// executable's path.
CString GetInstallRoot();
