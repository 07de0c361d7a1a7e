#pragma once
// Texts placed into scripts run in the chat pages.

#include "platform/base/CString.h"

// The text escaped for a JavaScript string literal delimited by `quote` (' or "): the
// backslash, both quotes, CR, LF, U+2028 and U+2029 are escaped, and "</" is written
// "<\/", so no text ends the literal, the line or a script element.
CString JsEscape(const CString& text, char16_t quote = u'"');
