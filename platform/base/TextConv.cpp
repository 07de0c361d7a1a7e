/*
 * Converts UTF-16 text to and from UTF-8 with hand-written loops, and to and from GBK through
 * iconv. Bad input never stops a conversion: the UTF-8 and GBK readers put in U+FFFD and go on,
 * and the GBK writer puts in a question mark. Both GBK functions return early for pure ASCII, keep
 * one iconv descriptor per thread, and fall back to the UTF-8 functions when that descriptor could
 * not be opened.
 */
#include "platform/base/TextConv.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Takes a code point that is already checked, at most 0x10FFFF and no surrogate. U+1F600 less
// 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// iconv descriptors are not thread-safe; one converter per thread and direction.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    // iconv_open reports failure as (iconv_t)-1, not null, and that value must not be passed to
    // iconv_close.
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

CString Utf8ToCString(std::string_view in) {
  std::u16string out;
  // No UTF-8 byte yields more than one UTF-16 unit (four bytes make a pair), so this is enough for
  // the whole result.
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    int extra;
    // min is the smallest value that needs this many bytes; it serves to reject overlong forms
    // below.
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { out += kReplacement; ++i; continue; }
    size_t j = 1;
    bool good = true;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) {
        good = false;
        break;
      }
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (!good) {
      // Replace the lead byte and what continued it, resume at the offending byte.
      out += kReplacement;
      // For E2 82 41, j is 2 here: one U+FFFD stands for E2 82 and the loop goes on at 41, so the
      // "A" is kept.
      i += j;
      continue;
    }
    // A complete sequence with a forbidden value is replaced as a whole: C0 80 decodes to 0, below
    // its min of 0x80, and becomes one U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
      i += extra + 1;
      continue;
    }
    AppendCodePoint(out, cp);
    i += extra + 1;
  }
  return CString(std::move(out));
}

std::string CStringToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // The bounds test comes before in[i + 1] is read. A high surrogate without its low half falls
    // to the next branch, and the unit after it is then examined on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

CString AnsiToCString(std::string_view gbk) {
  bool ascii = true;
  for (char c : gbk)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return CString(std::u16string(gbk.begin(), gbk.end()));
  thread_local Iconv cd("UTF-16LE", "GBK");
  if (!cd.ok()) return Utf8ToCString(gbk);
  // The descriptor outlives the call, so any state left by an earlier conversion is reset first.
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  std::u16string out;
  // A GBK character of one or two bytes becomes one two-byte unit, so twice the input length
  // leaves room.
  std::string buf(gbk.size() * 2 + 4, '\0');
  char* inPtr = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  while (inLeft > 0) {
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    const size_t produced = buf.size() - outLeft;
    // What was converted before an error is already in the buffer, so it is appended before the
    // result is examined.
    out.append(reinterpret_cast<const char16_t*>(buf.data()), produced / 2);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or cut-off byte sequence: mark it and step over one byte.
      out += kReplacement;
      ++inPtr;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return CString(std::move(out));
}

std::string CStringToAnsi(std::u16string_view text) {
  bool ascii = true;
  for (char16_t c : text)
    if (c >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(text.begin(), text.end());
  thread_local Iconv cd("GBK", "UTF-16LE");
  if (!cd.ok()) return CStringToUtf8(text);
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char buf[1024];
  // The char16_t memory is handed over as it lies, so this relies on a little-endian machine, as
  // the reinterpret_cast in AnsiToCString does.
  char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * 2;
  while (inLeft > 0) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buf, sizeof buf - outLeft);
    if (r == static_cast<size_t>(-1)) {
      // The fixed buffer is merely full: its content has been appended and inPtr has moved on, so
      // the loop continues with the rest.
      if (errno == E2BIG) continue;
      // Not representable in GBK: one "?" per character (a surrogate pair is one).
      out += '?';
      size_t skip = std::min<size_t>(inLeft, 2);
      // iconv leaves inPtr at the character it refused, so its distance from the start tells which
      // unit that is. In "A" followed by U+1F600 it is unit 1, a full pair: four bytes are skipped
      // and the result is "A?".
      const size_t at = (reinterpret_cast<const char16_t*>(inPtr) - text.data());
      if (at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF &&
          text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF)
        skip = 4;
      inPtr += skip;
      inLeft -= skip;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}
