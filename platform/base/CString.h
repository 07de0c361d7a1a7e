/*
 * Keeps all text in one std::u16string and adds searching, editing, comparing and printf-style
 * formatting on top of it. Format empties the string and goes on to AppendFormat, which turns each
 * argument into a FormatArg through the MakeArg overloads and passes the array to FormatInto
 * together with the string to write to. A null char16_t pointer counts as empty text in the
 * constructors, the joins, == and the format itself, but prints as "(null)" when it is an
 * argument. Lengths and positions are int, unlike the size_t underneath.
 */
#pragma once
// CString: the program's UTF-16 string with the MFC operations the modules use.
// Plain value type; no thread affinity.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class CString;

namespace cstring_detail {

// One argument of Format, erased to the few kinds a conversion can take.
struct FormatArg {
  // Tells which of the fields below holds the value; the integer kinds and kChar fill both i and
  // u.
  enum Kind { kSigned, kUnsigned, kDouble, kWide, kNarrow, kChar, kPointer };
  Kind kind = kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  // Both views borrow the caller's text without copying it, so a FormatArg must not outlive the
  // argument it was made from.
  std::u16string_view wide;
  std::string_view narrow;
  const void* p = nullptr;

  // Filling both fields lets a conversion read the value with either signedness: Signed(-1) leaves
  // i at -1 and u at 0xFFFFFFFFFFFFFFFF.
  static FormatArg Signed(int64_t v) {
    FormatArg a;
    a.kind = kSigned;
    a.i = v;
    a.u = static_cast<uint64_t>(v);
    return a;
  }
  static FormatArg Unsigned(uint64_t v) {
    FormatArg a;
    a.kind = kUnsigned;
    a.i = static_cast<int64_t>(v);
    a.u = v;
    return a;
  }
  static FormatArg Double(double v) {
    FormatArg a;
    a.kind = kDouble;
    a.d = v;
    return a;
  }
  static FormatArg Wide(std::u16string_view v) {
    FormatArg a;
    a.kind = kWide;
    a.wide = v;
    return a;
  }
  static FormatArg Narrow(std::string_view v) {
    FormatArg a;
    a.kind = kNarrow;
    a.narrow = v;
    return a;
  }
  static FormatArg Char(char16_t v) {
    FormatArg a;
    a.kind = kChar;
    a.u = v;
    a.i = v;
    return a;
  }
  static FormatArg Pointer(const void* v) {
    FormatArg a;
    a.kind = kPointer;
    a.p = v;
    return a;
  }
};

// AppendFormat calls MakeArg by its qualified name, which finds only overloads declared before it,
// so this one is declared ahead of the class. Its body has to wait until view() is known.
inline FormatArg MakeArg(const CString& s);
inline FormatArg MakeArg(const std::u16string& s) { return FormatArg::Wide(s); }
inline FormatArg MakeArg(std::u16string_view s) { return FormatArg::Wide(s); }
inline FormatArg MakeArg(const char16_t* s) {
  // A view can't be built from a null pointer, so null is replaced before the conversion.
  return FormatArg::Wide(s ? std::u16string_view(s) : std::u16string_view(u"(null)"));
}
// Without this overload a non-const pointer would match the template below more closely and be
// formatted as an address instead of text.
inline FormatArg MakeArg(char16_t* s) { return MakeArg(static_cast<const char16_t*>(s)); }
inline FormatArg MakeArg(const std::string& s) { return FormatArg::Narrow(s); }
inline FormatArg MakeArg(std::string_view s) { return FormatArg::Narrow(s); }
inline FormatArg MakeArg(const char* s) {
  return FormatArg::Narrow(s ? std::string_view(s) : std::string_view("(null)"));
}
inline FormatArg MakeArg(char* s) { return MakeArg(static_cast<const char*>(s)); }
// Going through unsigned char prevents sign extension: where char is signed, byte 0xE9 would
// otherwise become 0xFFE9 instead of 0x00E9.
inline FormatArg MakeArg(char c) { return FormatArg::Char(static_cast<unsigned char>(c)); }
inline FormatArg MakeArg(char16_t c) { return FormatArg::Char(c); }
// The template would take a bool as unsigned, since is_signed_v<bool> is false.
inline FormatArg MakeArg(bool b) { return FormatArg::Signed(b ? 1 : 0); }

// Takes the types that have no overload of their own, such as int, double, enums and pointers to
// other than text.
template <typename T>
FormatArg MakeArg(T v) requires(std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                                std::is_pointer_v<T>) {
  if constexpr (std::is_enum_v<T>) {
    // Goes back through overload resolution, so an enum based on char becomes a character and one
    // based on int a signed number.
    return MakeArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_pointer_v<T>) {
    // Function pointers don't convert to const void* this way, so passing one fails to compile.
    return FormatArg::Pointer(static_cast<const void*>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    // Tested before signedness, because is_signed_v also holds for floating types and would cut
    // 2.5 down to 2.
    return FormatArg::Double(static_cast<double>(v));
  } else if constexpr (std::is_signed_v<T>) {
    return FormatArg::Signed(static_cast<int64_t>(v));
  } else {
    return FormatArg::Unsigned(static_cast<uint64_t>(v));
  }
}

// Formats with MSVC's printf conventions: %s and %c take wide text, %S and %hs
// narrow (UTF-8) text; %d/%u/%x are 32-bit unless I64, ll or l64 widen them.
void FormatInto(std::u16string& out, std::u16string_view fmt, const FormatArg* args, size_t n);

}  // namespace cstring_detail

class CString {
 public:
  CString() = default;
  CString(const char16_t* s) : s_(s ? s : u"") {}
  // A negative len gives an empty string. Otherwise exactly len units are read, zeros included, so
  // s must have that many.
  CString(const char16_t* s, int len) : s_(s ? std::u16string(s, len < 0 ? 0 : len) : u"") {}
  CString(std::u16string s) : s_(std::move(s)) {}
  CString(std::u16string_view s) : s_(s) {}
  // The parentheses select the count-and-character constructor: (u'x', 3) gives "xxx", and a
  // repeat of 0 or less gives an empty string.
  CString(char16_t ch, int repeat = 1) : s_(repeat > 0 ? repeat : 0, ch) {}
  // Narrow text is taken as UTF-8.
  CString(const char* utf8);
  CString(const std::string& utf8) : CString(utf8.c_str()) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const char16_t* GetString() const { return s_.c_str(); }
  // The pointer belongs to this string and is good only until the string is changed or destroyed.
  operator const char16_t*() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }
  std::u16string& str() { return s_; }
  std::u16string_view view() const { return s_; }

  // The index isn't checked here, nor in SetAt and operator[]; callers keep it from 0 to
  // GetLength() - 1.
  char16_t GetAt(int i) const { return s_[i]; }
  void SetAt(int i, char16_t ch) { s_[i] = ch; }
  char16_t operator[](int i) const { return s_[i]; }

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const char16_t* set) const;
  CString SpanExcluding(const char16_t* set) const;

  int Find(char16_t ch, int start = 0) const;
  int Find(const char16_t* sub, int start = 0) const;
  int Find(const CString& sub, int start = 0) const { return Find(sub.GetString(), start); }
  int ReverseFind(char16_t ch) const;
  int FindOneOf(const char16_t* set) const;

  int Replace(char16_t from, char16_t to);
  int Replace(const char16_t* from, const char16_t* to);
  int Replace(const CString& from, const CString& to) {
    return Replace(from.GetString(), to.GetString());
  }
  int Remove(char16_t ch);
  int Insert(int index, char16_t ch);
  int Insert(int index, const char16_t* s);
  int Delete(int index, int count = 1);

  CString& Trim();
  CString& Trim(char16_t ch);
  CString& Trim(const char16_t* set);
  CString& TrimLeft();
  CString& TrimLeft(char16_t ch);
  CString& TrimLeft(const char16_t* set);
  CString& TrimRight();
  CString& TrimRight(char16_t ch);
  CString& TrimRight(const char16_t* set);

  CString& MakeLower();
  CString& MakeUpper();
  CString& MakeReverse();

  int Compare(const char16_t* other) const;
  int CompareNoCase(const char16_t* other) const;

  // Next token after position pos; pos becomes -1 (and the result empty) when none is left.
  CString Tokenize(const char16_t* delims, int& pos) const;

  template <typename... Args>
  void Format(const char16_t* fmt, const Args&... args) {
    // The arguments are read after this, so none of them may be this string or point into it.
    s_.clear();
    AppendFormat(fmt, args...);
  }
  template <typename... Args>
  void AppendFormat(const char16_t* fmt, const Args&... args) {
    // An array of size zero isn't valid C++, so a call without arguments passes null and a count
    // of 0.
    if constexpr (sizeof...(Args) == 0) {
      cstring_detail::FormatInto(s_, fmt ? fmt : u"", nullptr, 0);
    } else {
      // Expands to one MakeArg call per argument, in order, so list[0] belongs to the first one
      // after fmt.
      const cstring_detail::FormatArg list[] = {cstring_detail::MakeArg(args)...};
      cstring_detail::FormatInto(s_, fmt ? fmt : u"", list, sizeof...(Args));
    }
  }
  template <typename... Args>
  static CString Formatted(const char16_t* fmt, const Args&... args) {
    CString s;
    s.AppendFormat(fmt, args...);
    return s;
  }

  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(const char16_t* o) {
    // The null check comes first because std::u16string can't append a null pointer.
    if (o) s_ += o;
    return *this;
  }
  CString& operator+=(char16_t ch) {
    s_ += ch;
    return *this;
  }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char16_t* b) {
    return CString(a.s_ + (b ? b : u""));
  }
  friend CString operator+(const char16_t* a, const CString& b) {
    return CString((a ? a : u"") + b.s_);
  }
  friend CString operator+(const CString& a, char16_t b) { return CString(a.s_ + b); }
  friend CString operator+(char16_t a, const CString& b) { return CString(a + b.s_); }

  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.s_ == (b ? b : u""); }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const char16_t* b) { return !(a == b); }
  // Declared so that comparisons never fall back to the implicit pointer conversion
  // (std::pair and std::tuple compare through <=>).
  friend std::strong_ordering operator<=>(const CString& a, const CString& b) {
    // Orders by UTF-16 code unit, not by language or case: "Z" (0x5A) comes before "a" (0x61).
    return a.s_ <=> b.s_;
  }

 private:
  std::u16string s_;
};

namespace cstring_detail {
inline FormatArg MakeArg(const CString& s) { return FormatArg::Wide(s.view()); }
}  // namespace cstring_detail

template <>
struct std::hash<CString> {
  // Hashes the same string that == compares, so equal CStrings get equal hashes, as unordered
  // containers require.
  size_t operator()(const CString& s) const noexcept {
    return std::hash<std::u16string>()(s.str());
  }
};
