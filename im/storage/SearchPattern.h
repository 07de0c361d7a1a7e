#pragma once
// LIKE pattern of a search text, for "LIKE ? ESCAPE '&'": "&", "_", "%" and "["
// are matched literally, and the text may stand anywhere. Any thread.

#include "platform/base/CString.h"

CString MakeSearchPattern(const CString& text);
