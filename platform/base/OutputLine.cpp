/*
 * Turns text into a single printable line and back. PrintLine passes its whole line through
 * EscapeLine, so a value whose blanks must stay escaped has to go through LineValue before the
 * line is put together. EscapeLine reads UTF-16 units and yields UTF-8, while UnescapeLine can
 * work byte by byte because the escapes are plain ASCII.
 */
#include "platform/base/OutputLine.h"

#include <cstdio>

#include "platform/base/TextConv.h"

namespace {

// What LineValue puts for a blank; EscapeLine prints it as "\x20".
constexpr char16_t kValueBlank = u'\uFDD0';

constexpr char kHex[] = "0123456789abcdef";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One code unit (at most U+FFFF from the escapes) as UTF-8; a lone surrogate reads as
// U+FFFD, as the converter makes it.
void AppendUtf8(std::string& out, unsigned code) {
  // "\x85" therefore comes out as C2 85, the UTF-8 of U+0085, not as the raw byte 85.
  const char16_t unit = static_cast<char16_t>(code);
  out += CStringToUtf8(std::u16string_view(&unit, 1));
}

}  // namespace

CString LineValue(const CString& value) {
  std::u16string out(value.view());
  for (char16_t& c : out)
    if (c == u' ') c = kValueBlank;
  return CString(std::move(out));
}

std::string EscapeLine(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Runs without anything to escape go through the converter in one piece.
  size_t runStart = 0;
  // Writes the run that stops before end and starts the next one after it; with two escaped
  // characters side by side the second call finds an empty run and writes nothing. Surrogates are
  // not escaped, so a pair is never split between two conversions.
  auto flush = [&](size_t end) {
    if (end > runStart) out += CStringToUtf8(text.substr(runStart, end - runStart));
    runStart = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char* named = nullptr;
    switch (c) {
      case u'\\': named = "\\\\"; break;
      case u'\n': named = "\\n"; break;
      case u'\r': named = "\\r"; break;
      case u'\t': named = "\\t"; break;
      case u'\u2028': named = "\\u2028"; break;
      case u'\u2029': named = "\\u2029"; break;
      case kValueBlank: named = "\\x20"; break;
      default: break;
    }
    if (named) {
      flush(i);
      out += named;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      flush(i);
      out += "\\x";
      // U+001B gives "\x1b"; c is at most 0x9F here, so both indexes stay within the sixteen
      // digits.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  flush(text.size());
  return out;
}

std::string UnescapeLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A backslash at the very end has nothing to pair with and is kept.
    if (c != '\\' || i + 1 == line.size()) {
      out += c;
      continue;
    }
    const char next = line[i + 1];
    if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
      out += next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
      ++i;
    } else if (next == 'x' && i + 3 < line.size() && IsHex(line[i + 2]) && IsHex(line[i + 3])) {
      AppendUtf8(out, static_cast<unsigned>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3])));
      i += 3;
    } else if (next == 'u' && i + 5 < line.size() && IsHex(line[i + 2]) && IsHex(line[i + 3]) &&
               IsHex(line[i + 4]) && IsHex(line[i + 5])) {
      unsigned code = 0;
      for (size_t k = 2; k < 6; ++k) code = code * 16 + static_cast<unsigned>(HexValue(line[i + k]));
      AppendUtf8(out, code);
      i += 5;
    } else {
      // Only the backslash is copied; the next round takes the character after it as ordinary
      // text.
      out += c;
    }
  }
  return out;
}

void PrintLine(const CString& line) {
  const std::string text = EscapeLine(line.view());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
