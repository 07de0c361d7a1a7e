/*
 * Converts between the bytes of an INI file and UTF-16 text. DetectIniEncoding chooses the
 * encoding from the first bytes, and that value then steers the other functions. UTF-16 is
 * converted here byte by byte, while UTF-8 and ANSI go to the shared text converters. DecodeIni
 * and EncodeIni leave the byte-order mark alone: the caller cuts it off by the reported length and
 * puts it back from IniByteOrderMark.
 */
#include "platform/ini/IniEncoding.h"

#include "platform/base/TextConv.h"

namespace {

constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);
constexpr std::string_view kUtf16LeBom("\xFF\xFE", 2);
constexpr std::string_view kUtf16BeBom("\xFE\xFF", 2);

// An odd last byte is dropped, so a caller that needs it must keep it aside. Surrogates are copied
// unchecked, which lets EncodeUtf16 restore the same bytes.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
  }
  return out;
}

std::string EncodeUtf16(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8);
    const char lo = static_cast<char>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

}  // namespace

IniEncoding DetectIniEncoding(std::string_view bytes, size_t* bomLength) {
  IniEncoding encoding = IniEncoding::kAnsi;
  size_t length = 0;
  // substr stops at the end of the data, so a file shorter than a mark simply compares unequal,
  // and an empty file counts as ANSI.
  if (bytes.substr(0, 3) == kUtf8Bom) {
    encoding = IniEncoding::kUtf8Bom;
    length = 3;
  } else if (bytes.substr(0, 2) == kUtf16LeBom) {
    encoding = IniEncoding::kUtf16LeBom;
    length = 2;
  } else if (bytes.substr(0, 2) == kUtf16BeBom) {
    encoding = IniEncoding::kUtf16BeBom;
    length = 2;
  }
  if (bomLength) *bomLength = length;
  return encoding;
}

std::string_view IniByteOrderMark(IniEncoding encoding) {
  switch (encoding) {
    case IniEncoding::kUtf8Bom:
      return kUtf8Bom;
    case IniEncoding::kUtf16LeBom:
      return kUtf16LeBom;
    case IniEncoding::kUtf16BeBom:
      return kUtf16BeBom;
    case IniEncoding::kAnsi:
      break;
  }
  return {};
}

std::u16string DecodeIni(IniEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case IniEncoding::kUtf8Bom:
      return Utf8ToCString(bytes).str();
    case IniEncoding::kUtf16LeBom:
      return DecodeUtf16(bytes, false);
    case IniEncoding::kUtf16BeBom:
      return DecodeUtf16(bytes, true);
    case IniEncoding::kAnsi:
      break;
  }
  return AnsiToCString(bytes).str();
}

std::string EncodeIni(IniEncoding encoding, std::u16string_view text) {
  switch (encoding) {
    case IniEncoding::kUtf8Bom:
      return CStringToUtf8(text);
    case IniEncoding::kUtf16LeBom:
      return EncodeUtf16(text, false);
    case IniEncoding::kUtf16BeBom:
      return EncodeUtf16(text, true);
    case IniEncoding::kAnsi:
      break;
  }
  return CStringToAnsi(text);
}

// Finds out by a round trip: a character that ANSI lacks comes back different, so the texts no
// longer match. Pure ASCII skips both conversions.
bool CanEncodeIni(IniEncoding encoding, std::u16string_view text) {
  if (encoding != IniEncoding::kAnsi) return true;
  bool ascii = true;
  for (char16_t c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  return ascii || AnsiToCString(CStringToAnsi(text)).view() == text;
}
