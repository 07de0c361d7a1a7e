/*
 * Copies text through while checking its UTF-8 and its numeric character references, putting
 * U+FFFD in place of what XML forbids. Valid sequences and references are copied byte for byte,
 * not decoded, so markup stays as it was written.
 */
#include "platform/base/XmlText.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

bool AllowedInXml(uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The length of a character reference at text[at] ("&#65;", "&#x41;") and its value;
// 0 when there is none.
size_t CharReference(std::string_view text, size_t at, uint32_t& value) {
  size_t i = at + 2;
  // The shortest reference, "&#1;", has four characters; this check also makes the read of text[i]
  // below valid.
  if (text.size() < at + 4 || text[at] != '&' || text[at + 1] != '#') return 0;
  const bool hex = text[i] == 'x';
  if (hex) ++i;
  const size_t digits = i;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    // The cap keeps a long run of digits from wrapping round to an allowed value; 0x7FFFFFFF
    // itself is refused by AllowedInXml.
    v = std::min<uint64_t>(v * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x7FFFFFFF);
  }
  // "&#x41;" gives 4 * 16 + 1 = 65 and length 6. Without digits or the closing semicolon it is no
  // reference, and the caller copies the "&" as plain text.
  if (i == digits || i >= text.size() || text[i] != ';') return 0;
  value = static_cast<uint32_t>(v);
  return i + 1 - at;
}

}  // namespace

std::string SanitizeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      uint32_t value = 0;
      const size_t reference = c == '&' ? CharReference(text, i, value) : 0;
      if (reference > 0) {
        // The value is judged, not the spelling: "&#0;" is plain ASCII but names a NUL, so all
        // four characters become one U+FFFD.
        if (AllowedInXml(value)) out.append(text.substr(i, reference));
        else out += kReplacementUtf8;
        i += reference;
      } else {
        if (AllowedInXml(c)) out += static_cast<char>(c);
        else out += kReplacementUtf8;
        ++i;
      }
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    size_t j = 1;
    if (extra > 0) {
      for (; j <= extra && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    // In turn: not a lead byte, cut off, overlong, or a forbidden character. C0 80 reaches here
    // with j = 2 and cp = 0, and both bytes become one U+FFFD.
    if (extra == 0 || j <= extra || cp < min || !AllowedInXml(cp)) {
      // One replacement for the lead byte and what continued it; resume after that.
      out += kReplacementUtf8;
      i += extra == 0 ? 1 : j;
      continue;
    }
    out.append(text.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}
