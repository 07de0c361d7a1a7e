#pragma once
// SHA-256 of exactly 36 bytes as 64 lower-case hex digits. Any thread.

#include <cstddef>
#include <cstdint>

#include "platform/base/CString.h"

CString Sha256Hex36(const uint8_t bytes[36]);
// The same for any length.
CString Sha256Hex(const uint8_t* bytes, size_t length);
