#pragma once
// The pictures that many list lines show alike (the default head pictures), read,
// scaled and encoded once per file and size instead of once per line.

#include "platform/base/CString.h"
#include "platform/skin/SkinTypes.h"

// As SetElementImageFile, with the result kept for the next element of the same width.
// Only for files of the installation, which do not change while the program runs.
bool SetSharedImageFile(ISkinObjResBase* element, const CString& path);
