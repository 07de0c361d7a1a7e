#pragma once
// The byte encodings an INI file can have, as the Windows profile functions tell them
// apart: a byte-order mark selects UTF-8 or UTF-16, anything else is ANSI (GBK).

#include <string>
#include <string_view>

enum class IniEncoding { kAnsi, kUtf8Bom, kUtf16LeBom, kUtf16BeBom };

// The encoding of a file's bytes and the length of its byte-order mark.
IniEncoding DetectIniEncoding(std::string_view bytes, size_t* bomLength);
std::string_view IniByteOrderMark(IniEncoding encoding);

// Text without byte-order mark to and from the encoding's bytes. Bytes that do not
// decode become U+FFFD; ANSI cannot hold every character (see CanEncodeIni).
std::u16string DecodeIni(IniEncoding encoding, std::string_view bytes);
std::string EncodeIni(IniEncoding encoding, std::u16string_view text);
bool CanEncodeIni(IniEncoding encoding, std::u16string_view text);

// Width of one code unit in bytes: 2 for UTF-16, else 1.
inline size_t IniUnitSize(IniEncoding encoding) {
  return encoding == IniEncoding::kUtf16LeBom || encoding == IniEncoding::kUtf16BeBom ? 2 : 1;
}
