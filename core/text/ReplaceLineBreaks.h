#pragma once
// Any thread.

#include "platform/base/CString.h"

// Replaces every CR LF pair, then every lone CR, then every lone LF with the
// replacement.
void ReplaceLineBreaks(const CString& replacement, CString& text);
