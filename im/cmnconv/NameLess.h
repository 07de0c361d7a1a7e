#pragma once
// Name order of the common conversations' initials: upper-cased copies compared
// code unit by code unit; at the first difference an ASCII letter or digit comes
// before any other character, otherwise the smaller unit first; a proper prefix
// comes first.

#include "platform/base/CString.h"

bool NameLess(const CString& a, const CString& b);
