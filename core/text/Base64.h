#pragma once
// Base64 with the standard alphabet and "=" padding, in the MIME line form the
// history export and the message bodies use. Any thread.

#include <cstdint>
#include <string>

#include "platform/base/CString.h"

// Encodes byteCount bytes; a CR LF pair follows every 76 characters except the
// last line's. Returns 1, or 0 with an empty text when the arguments are unusable.
int Base64EncodeToString(int byteCount, CString& out, const uint8_t* bytes);

// Decodes a Base64 text, skipping every character outside the alphabet (line
// breaks, "=", blanks). Returns 1, or 0 with an empty result for an empty text.
int Base64DecodeToBytes(const CString& text, std::string& out);
