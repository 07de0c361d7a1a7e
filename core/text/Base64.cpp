/*
 * Converts bytes to Base64 text and back, both directions sharing one order of characters:
 * kAlphabet maps a 6-bit value to its character and SextetOf maps it back. Each direction moves
 * three bytes as four characters through a 24-bit group, then treats a short last group apart. The
 * encoder pads and breaks lines, and the decoder skips both because they fall outside the
 * alphabet.
 */
#include "core/text/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 76;

int SextetOf(char16_t ch) {
  if (ch >= u'A' && ch <= u'Z') return ch - u'A';
  if (ch >= u'a' && ch <= u'z') return ch - u'a' + 26;
  if (ch >= u'0' && ch <= u'9') return ch - u'0' + 52;
  if (ch == u'+') return 62;
  if (ch == u'/') return 63;
  return -1;
}

}  // namespace

int Base64EncodeToString(int byteCount, CString& out, const uint8_t* bytes) {
  out.Empty();
  if (byteCount < 0 || (byteCount > 0 && bytes == nullptr)) return 0;

  std::u16string& text = out.str();
  const size_t encoded = (static_cast<size_t>(byteCount) + 2) / 3 * 4;
  text.reserve(encoded + encoded / kLineLength * 2);
  int column = 0;
  // The break is written only when a further character comes, so 57 bytes give 76 characters with
  // no CR LF, while 58 give it before the last four.
  auto put = [&](char ch) {
    if (column == kLineLength) {
      text += u"\r\n";
      column = 0;
    }
    text += static_cast<char16_t>(ch);
    ++column;
  };
  int i = 0;
  for (; i + 2 < byteCount; i += 3) {
    const uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    put(kAlphabet[(group >> 18) & 0x3F]);
    put(kAlphabet[(group >> 12) & 0x3F]);
    put(kAlphabet[(group >> 6) & 0x3F]);
    put(kAlphabet[group & 0x3F]);
  }
  const int rest = byteCount - i;
  if (rest > 0) {
    const uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    put(kAlphabet[(group >> 18) & 0x3F]);
    put(kAlphabet[(group >> 12) & 0x3F]);
    put(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    put('=');
  }
  return 1;
}

int Base64DecodeToBytes(const CString& text, std::string& out) {
  out.clear();
  if (text.IsEmpty()) return 0;
  out.reserve(static_cast<size_t>(text.GetLength()) / 4 * 3);
  uint32_t group = 0;
  int sextets = 0;
  for (char16_t ch : text.view()) {
    const int value = SextetOf(ch);
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++sextets == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      sextets = 0;
    }
  }
  // A short last group yields only its whole bytes: 2 sextets -> 1, 3 -> 2.
  if (sextets == 2) {
    // Two sextets hold 12 bits, so the low 4 are dropped; a single leftover sextet holds no whole
    // byte and yields nothing.
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (sextets == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return 1;
}
