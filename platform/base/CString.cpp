/*
 * Implements a UTF-16 string whose positions and lengths count 16-bit units, not whole characters,
 * with searching, slicing, in-place editing and printf-style formatting. Slices return new
 * strings, while the trimming and case methods change the string and return it so that calls can
 * be chained. FormatInto is separate from the class: it appends to a caller's buffer, leaves
 * number formatting to snprintf and pads text through Pad.
 */
#include "platform/base/CString.h"

#include <QString>
#include <algorithm>
#include <cstdio>

#include "platform/base/TextConv.h"

namespace {

// A null set matches nothing, so SpanIncluding then gives an empty string, SpanExcluding the whole
// string, and the trims remove nothing.
bool InSet(char16_t ch, const char16_t* set) {
  if (!set) return false;
  for (; *set; ++set)
    if (*set == ch) return true;
  return false;
}

// Besides the blank and the range from tab to carriage return, this takes the ideographic space
// (0x3000) and the no-break space (0xA0).
bool IsSpace(char16_t ch) {
  return ch == u' ' || (ch >= u'\t' && ch <= u'\r') || ch == 0x3000 || ch == 0xA0;
}

}  // namespace

CString::CString(const char* utf8) {
  if (utf8) *this = Utf8ToCString(utf8);
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  const int len = GetLength();
  if (first >= len) return CString();
  // Compared with what is left rather than by adding first and count, which could overflow when
  // count is huge. Mid(2, 10) of "hello" has 3 units left and gives "llo".
  if (count > len - first) count = len - first;
  return CString(s_.substr(first, count));
}

CString CString::Left(int count) const {
  if (count <= 0) return CString();
  return CString(s_.substr(0, std::min(count, GetLength())));
}

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  const int len = GetLength();
  if (count >= len) return *this;
  return CString(s_.substr(len - count));
}

CString CString::SpanIncluding(const char16_t* set) const {
  int i = 0;
  while (i < GetLength() && InSet(s_[i], set)) ++i;
  return Left(i);
}

CString CString::SpanExcluding(const char16_t* set) const {
  int i = 0;
  while (i < GetLength() && !InSet(s_[i], set)) ++i;
  return Left(i);
}

int CString::Find(char16_t ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  auto pos = s_.find(ch, start);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char16_t* sub, int start) const {
  // A start equal to the length is allowed here, unlike in the single-character search, so an
  // empty sub is found at the very end.
  if (!sub || start < 0 || start > GetLength()) return -1;
  auto pos = s_.find(sub, start);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char16_t ch) const {
  auto pos = s_.rfind(ch);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const char16_t* set) const {
  for (int i = 0; i < GetLength(); ++i)
    if (InSet(s_[i], set)) return i;
  return -1;
}

int CString::Replace(char16_t from, char16_t to) {
  int n = 0;
  for (auto& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

// Builds the result in a second string and searches only the original, so replaced text is never
// matched again: "aaa" with "aa" to "a" gives "aa" and returns 1. As s_ stays unchanged until the
// swap, from and to may point into this string. A null to deletes the matches.
int CString::Replace(const char16_t* from, const char16_t* to) {
  if (!from || !*from) return 0;
  const std::u16string_view f(from);
  const std::u16string_view t(to ? to : u"");
  std::u16string out;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    size_t hit = s_.find(f, pos);
    if (hit == std::u16string::npos) break;
    out.append(s_, pos, hit - pos);
    out.append(t);
    pos = hit + f.size();
    ++n;
  }
  if (n) {
    out.append(s_, pos, std::u16string::npos);
    s_.swap(out);
  }
  return n;
}

int CString::Remove(char16_t ch) {
  const auto before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, char16_t ch) {
  // An index past the end appends and a negative one inserts at the front; the result is the new
  // length, not the position.
  index = std::clamp(index, 0, GetLength());
  s_.insert(s_.begin() + index, ch);
  return GetLength();
}

int CString::Insert(int index, const char16_t* s) {
  index = std::clamp(index, 0, GetLength());
  if (s) s_.insert(index, s);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // A negative index moves to the front without shortening count: Delete(-2, 3) removes the first
  // three units.
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) s_.erase(index, count);
  return GetLength();
}

// The right end goes first, so the erase at the front has fewer units to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char16_t ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const char16_t* set) { return TrimRight(set).TrimLeft(set); }

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimLeft(char16_t ch) {
  size_t i = 0;
  while (i < s_.size() && s_[i] == ch) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimLeft(const char16_t* set) {
  size_t i = 0;
  while (i < s_.size() && InSet(s_[i], set)) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimRight() {
  while (!s_.empty() && IsSpace(s_.back())) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(char16_t ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(const char16_t* set) {
  while (!s_.empty() && InSet(s_.back(), set)) s_.pop_back();
  return *this;
}

CString& CString::MakeLower() {
  bool ascii = true;
  for (auto& c : s_) {
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    else if (c >= 0x80) ascii = false;
  }
  // The loop has already handled ASCII text. Anything from 0x80 up sends the whole string through
  // Qt, whose mapping may change the length, so the result is assigned anew rather than written
  // back in place.
  if (!ascii) {
    QString q = QString::fromUtf16(s_.data(), static_cast<qsizetype>(s_.size())).toLower();
    s_.assign(reinterpret_cast<const char16_t*>(q.utf16()), q.size());
  }
  return *this;
}

CString& CString::MakeUpper() {
  bool ascii = true;
  for (auto& c : s_) {
    if (c >= u'a' && c <= u'z') c = c - u'a' + u'A';
    else if (c >= 0x80) ascii = false;
  }
  if (!ascii) {
    QString q = QString::fromUtf16(s_.data(), static_cast<qsizetype>(s_.size())).toUpper();
    s_.assign(reinterpret_cast<const char16_t*>(q.utf16()), q.size());
  }
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

// Orders by 16-bit unit values, not by language rules, and reduces the result to exactly -1, 0 or
// 1; null compares as an empty string.
int CString::Compare(const char16_t* other) const {
  int r = s_.compare(other ? other : u"");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Both sides are lowered as copies, which also decides the order: "_" (0x5F) comes before "A"
// here, as that becomes "a" (0x61), but after it in Compare.
int CString::CompareNoCase(const char16_t* other) const {
  CString a(*this), b(other);
  a.MakeLower();
  b.MakeLower();
  return a.Compare(b.GetString());
}

// Start with pos at 0 and loop until it turns negative. For ",a,,b" split at commas, the calls
// return "a" with pos 3, "b" with pos 5, then an empty string with pos -1. Runs of delimiters
// count as one, so no empty token comes out in between, and the last token still leaves pos at the
// length.
CString CString::Tokenize(const char16_t* delims, int& pos) const {
  if (pos < 0) return CString();
  int i = pos;
  const int len = GetLength();
  while (i < len && InSet(s_[i], delims)) ++i;
  if (i >= len) {
    pos = -1;
    return CString();
  }
  int end = i;
  while (end < len && !InSet(s_[end], delims)) ++end;
  pos = end < len ? end + 1 : end;
  return CString(s_.substr(i, end - i));
}

namespace cstring_detail {

namespace {

void AppendAscii(std::u16string& out, const char* s, size_t n) {
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a 0xFFxx
  // unit.
  for (size_t i = 0; i < n; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
}

// A width of -1, meaning none was given, yields no fill. Zeros are used only on the left side,
// since zeros after the text would change how it reads.
void Pad(std::u16string& out, std::u16string_view body, int width, bool left, bool zero) {
  const int fill = width > static_cast<int>(body.size()) ? width - static_cast<int>(body.size()) : 0;
  if (left) {
    out.append(body);
    out.append(fill, u' ');
  } else {
    out.append(fill, zero ? u'0' : u' ');
    out.append(body);
  }
}

}  // namespace

// Arguments are used strictly from left to right, and each carries its own kind, so a mismatched
// conversion letter is converted or replaced by a fixed text instead of misreading memory.
void FormatInto(std::u16string& out, std::u16string_view fmt, const FormatArg* args, size_t n) {
  size_t next = 0;
  // Gives null once the arguments run out; each conversion below has its own substitute for that,
  // such as 0 or empty text.
  auto take = [&]() -> const FormatArg* { return next < n ? &args[next++] : nullptr; };
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    // A single percent sign at the end of the format prints nothing.
    if (++i >= fmt.size()) break;
    if (fmt[i] == u'%') {
      out += u'%';
      continue;
    }
    std::string flags;
    while (i < fmt.size() && (fmt[i] == u'-' || fmt[i] == u'+' || fmt[i] == u' ' ||
                              fmt[i] == u'#' || fmt[i] == u'0')) {
      flags += static_cast<char>(fmt[i++]);
    }
    int width = -1, precision = -1;
    if (i < fmt.size() && fmt[i] == u'*') {
      const FormatArg* a = take();
      width = a ? static_cast<int>(a->i) : 0;
      // As in printf, a negative width passed for * means left alignment: -8 becomes the flag "-"
      // and width 8.
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9')
        width = (width < 0 ? 0 : width * 10) + (fmt[i++] - u'0');
    }
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      // A dot without digits means precision 0, while -1 stands for no precision at all. A
      // negative value passed for * also counts as none, because the later tests ask for >= 0.
      precision = 0;
      if (i < fmt.size() && fmt[i] == u'*') {
        const FormatArg* a = take();
        precision = a ? static_cast<int>(a->i) : 0;
        ++i;
      } else {
        while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9')
          precision = precision * 10 + (fmt[i++] - u'0');
      }
    }
    // Length modifiers: only the 64-bit ones and h (narrow text) change anything.
    bool wide64 = false, narrow = false, wideText = false;
    for (;;) {
      if (i >= fmt.size()) break;
      std::u16string_view rest = fmt.substr(i);
      if (rest.starts_with(u"I64")) { wide64 = true; i += 3; }
      else if (rest.starts_with(u"I32")) { i += 3; }
      else if (rest.starts_with(u"ll")) { wide64 = true; i += 2; }
      else if (rest[0] == u'I' || rest[0] == u'z' || rest[0] == u'j' || rest[0] == u't') {
        wide64 = true; ++i;
      }
      else if (rest[0] == u'h') { narrow = true; ++i; }
      else if (rest[0] == u'l' || rest[0] == u'w') { wideText = true; ++i; }
      else if (rest[0] == u'L') { ++i; }
      else break;
    }
    if (i >= fmt.size()) break;
    const char16_t conv = fmt[i];
    const bool left = flags.find('-') != std::string::npos;
    // Taken after the width and precision, so "%*.*f" uses its arguments in the order width,
    // precision, value.
    const FormatArg* a = take();
    switch (conv) {
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
      case u'e': case u'E': case u'f': case u'g': case u'G': case u'a': case u'A': {
        // The specification is rebuilt for snprintf with any * already turned into digits: "%-*d"
        // with width 5 becomes "%-5lld".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        char buf[512];
        int len = 0;
        const bool floating = !(conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' ||
                                conv == u'X' || conv == u'o');
        if (floating) {
          double v = !a ? 0.0 : a->kind == FormatArg::kDouble ? a->d
                              : a->kind == FormatArg::kUnsigned ? static_cast<double>(a->u)
                                                                 : static_cast<double>(a->i);
          spec += static_cast<char>(conv);
          len = std::snprintf(buf, sizeof buf, spec.c_str(), v);
        } else {
          uint64_t bits = !a ? 0 : a->kind == FormatArg::kDouble ? static_cast<uint64_t>(static_cast<int64_t>(a->d))
                              : a->kind == FormatArg::kChar ? a->u
                              : a->kind == FormatArg::kPointer ? reinterpret_cast<uintptr_t>(a->p)
                                                               : a->u;
          if (a && a->kind == FormatArg::kSigned) bits = static_cast<uint64_t>(a->i);
          // Integers are always passed as 64-bit values, so the size the format asked for is
          // applied by the casts below. Without a 64-bit modifier, %d of 3000000000 prints
          // -1294967296 and %x of -1 prints ffffffff.
          spec += "ll";
          spec += static_cast<char>(conv);
          if (conv == u'd' || conv == u'i') {
            long long v = wide64 ? static_cast<long long>(bits)
                                 : static_cast<long long>(static_cast<int32_t>(bits));
            len = std::snprintf(buf, sizeof buf, spec.c_str(), v);
          } else {
            unsigned long long v = wide64 ? bits : static_cast<uint32_t>(bits);
            len = std::snprintf(buf, sizeof buf, spec.c_str(), v);
          }
        }
        // snprintf returns the length it would have needed, which can exceed the buffer, so at
        // most the 511 characters really written are copied.
        if (len > 0) AppendAscii(out, buf, std::min<size_t>(len, sizeof buf - 1));
        break;
      }
      case u'p': {
        char buf[32];
        // Sixteen upper-case digits without a prefix: 0x1234 prints as 0000000000001234. Width is
        // left to Pad.
        int len = std::snprintf(buf, sizeof buf, "%016llX",
                                static_cast<unsigned long long>(
                                    a && a->kind == FormatArg::kPointer ? reinterpret_cast<uintptr_t>(a->p)
                                    : a ? a->u : 0));
        std::u16string body;
        AppendAscii(body, buf, len);
        Pad(out, body, width, left, false);
        break;
      }
      case u'c': case u'C': {
        char16_t ch = u'\0';
        if (a) ch = a->kind == FormatArg::kSigned ? static_cast<char16_t>(a->i) : static_cast<char16_t>(a->u);
        // The explicit length of 1 lets a zero character through, where a terminated string would
        // come out empty.
        Pad(out, std::u16string_view(&ch, 1), width, left, false);
        break;
      }
      case u's': case u'S': {
        // %s is wide text, %S / %hs narrow; our arguments carry their own width,
        // so the argument decides and the letter only matters for the name.
        (void)narrow;
        (void)wideText;
        // Declared outside the branches because body may be a view into it and is still read by
        // Pad.
        std::u16string conv16;
        std::u16string_view body;
        if (!a) {
          body = u"";
        } else if (a->kind == FormatArg::kWide) {
          body = a->wide;
        } else if (a->kind == FormatArg::kNarrow) {
          conv16 = Utf8ToCString(a->narrow).str();
          body = conv16;
        } else {
          // An argument that is not text is never followed as an address. A missing one counts as
          // empty text but is still padded to the width.
          body = u"(null)";
        }
        // Precision counts UTF-16 units after the conversion from UTF-8, not source bytes; the cut
        // comes before the padding, so "%5.2s" of "abc" gives three blanks and "ab".
        if (precision >= 0 && static_cast<size_t>(precision) < body.size()) body = body.substr(0, precision);
        Pad(out, body, width, left, false);
        break;
      }
      default:
        // Unknown conversion: print it as written, as the C runtime does.
        out += u'%';
        out += conv;
        // Gives the argument back for the next conversion; when none was left, take did not
        // advance and there is nothing to undo.
        if (a) --next;
        break;
    }
  }
}

}  // namespace cstring_detail
