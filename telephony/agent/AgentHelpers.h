#pragma once
// Small helpers of the telephony agent. UI thread.

#include <cstdint>

#include "platform/base/CString.h"

// The server-corrected current time as seconds since 1970.
int64_t CurrentTime64();

// When the number begins with the tenant's SIP code, removes it and returns 1 (an
// empty code counts as a prefix of every number and removes nothing); else 0.
int StripDialPrefix(CString& number);
