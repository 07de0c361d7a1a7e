#pragma once
// Conversions between the program's UTF-16 text and the byte encodings it meets:
// UTF-8 on every wire and file, GBK where the Windows client wrote "ANSI" text.

#include <string>
#include <string_view>

#include "platform/base/CString.h"

// Malformed UTF-8 becomes U+FFFD; never throws.
CString Utf8ToCString(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string CStringToUtf8(std::u16string_view text);
inline std::string CStringToUtf8(const CString& text) { return CStringToUtf8(text.view()); }
inline std::string CStringToUtf8(const std::u16string& text) {
  return CStringToUtf8(std::u16string_view(text));
}
inline std::string CStringToUtf8(const char16_t* text) {
  return CStringToUtf8(std::u16string_view(text ? text : u""));
}

// GBK (code page 936). Characters GBK cannot hold become "?".
CString AnsiToCString(std::string_view gbk);
std::string CStringToAnsi(std::u16string_view text);
inline std::string CStringToAnsi(const CString& text) { return CStringToAnsi(text.view()); }
