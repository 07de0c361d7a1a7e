#pragma once
// Random (version 4) GUID texts for message, transfer, file and request ids.
// Any thread.

#include <string>

#include "platform/base/CString.h"

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X": 36 upper-case characters.
// Empty when the system has no random bytes to give.
CString NewGuidString();

// 32 hex digits without dashes; the third group is lower-case, the rest
// upper-case. Empty when the system has no random bytes to give.
std::string NewGuidHex();
