/*
 * Reads and writes typed values in an INI file through the private-profile functions. A key is one
 * text, "Section.Name", split on each call; numbers are written as decimal text. The lock covers
 * only the path, which a read or write fetches once, so it works on one file throughout even if
 * SetPath runs meanwhile.
 */
#include "core/config/IniFile.h"

#include <limits>

#include "platform/ini/PrivateProfile.h"

namespace {

// _wtoi64: blanks, a sign, decimal digits; saturates at the 64-bit range.
int64_t LeadingInt64(const CString& text) {
  const char16_t* p = text.GetString();
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  constexpr uint64_t kMaxMagnitude = uint64_t{std::numeric_limits<int64_t>::max()};
  // The negative side reaches one further, to 9223372036854775808.
  const uint64_t limit = negative ? kMaxMagnitude + 1 : kMaxMagnitude;
  uint64_t total = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - u'0');
    // Tests before multiplying, so total cannot overflow: with total 922337203685477580 a next
    // digit 8 saturates a positive number but still fits a negative one.
    if (total > (limit - digit) / 10) {
      total = limit;
      break;
    }
    total = total * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(total);
  // The lowest value has no positive counterpart in int64_t, so it is returned directly instead of
  // being negated.
  return total == kMaxMagnitude + 1 ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(total);
}

}  // namespace

void SplitIniKey(const CString& text, CString& section, CString& key) {
  const int dot = text.Find(u'.');
  // Splits at the first dot: "A.b.c" gives "A" and "b.c". Without a dot, or with the first one at
  // either end, the whole text is a key in "Default".
  if (dot <= 0 || dot == text.GetLength() - 1) {
    section = u"Default";
    key = text;
    return;
  }
  section = text.Left(dot);
  key = text.Mid(dot + 1);
}

void IniFile::SetPath(const CString& path) {
  std::lock_guard<std::mutex> guard(pathLock_);
  path_ = path;
}

CString IniFile::GetPath() const {
  std::lock_guard<std::mutex> guard(pathLock_);
  return path_;
}

CString IniFile::GetString(const CString& key, const CString& def) const {
  CString section, name;
  SplitIniKey(key, section, name);
  return GetPrivateProfileString(section, name, def, kBufferChars, GetPath());
}

bool IniFile::SetString(const CString& key, const CString& value) {
  CString section, name;
  SplitIniKey(key, section, name);
  return WritePrivateProfileString(section, name, value, GetPath());
}

int IniFile::GetInt(const CString& key, int def) const {
  CString section, name;
  SplitIniKey(key, section, name);
  return static_cast<int>(GetPrivateProfileInt(section, name, def, GetPath()));
}

bool IniFile::SetInt(const CString& key, int value) {
  return SetString(key, CString::Formatted(u"%d", value));
}

int64_t IniFile::GetInt64(const CString& key) const {
  // "d" stands for a missing key and reads as 0, as any text without digits does.
  return LeadingInt64(GetString(key, u"d"));
}

bool IniFile::SetInt64(const CString& key, int64_t value) {
  return SetString(key, CString::Formatted(u"%I64d", value));
}
