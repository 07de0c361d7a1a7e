#pragma once
// The sort key of a name: its first pinyin-initials spelling, every character kept.

#include "platform/base/CString.h"

// 1 with the first initials combination of the text (flags 7) in initials, or 0
// when there is none (initials is then left as it was).
int GetPinyinInitials(const CString& text, CString& initials);
