#pragma once
// Conversions between NUL-terminated byte texts and standard UTF-16 strings, for
// callers that do not hold a CString. Built on the CString conversions of
// platform/base/TextConv.h. A null pointer counts as empty text. Any thread.

#include <string>

// UTF-8 bytes -> UTF-16.
std::u16string Utf8ToStdWString(const char* utf8);
// UTF-16 -> UTF-8 bytes.
std::string WideToUtf8(const char16_t* text);
// GBK ("ANSI") bytes -> UTF-16.
std::u16string AnsiToStdWString(const char* ansi);
// UTF-16 -> GBK bytes; characters GBK cannot hold become "?".
std::string WideToAnsi(const char16_t* text);
