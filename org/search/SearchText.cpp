#include "org/search/SearchText.h"

namespace {

// Upper-cases ASCII letters in place; false when some character may have a
// case of its own beyond ASCII (CJK, kana and hangul have none), left to Qt.
bool UpperFast(std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t& c = s[i];
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    } else if ((c >= 0x3000 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7A4) ||
               (c >= 0xF900 && c < 0xFB00)) {
    } else if (c >= 0xD840 && c < 0xD8C0 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
               s[i + 1] < 0xE000) {
      ++i;  // planes 2 and 3: ideographs only
    } else {
      return false;
    }
  }
  return true;
}

// Letters already upper-cased by the fast pass stay as MakeUpper leaves them.
void UpperInPlace(CString& text) {
  if (!UpperFast(text.str())) text.MakeUpper();
}

}  // namespace

CString SearchUpper(const CString& text) {
  CString out = text;
  UpperInPlace(out);
  return out;
}

CString SearchUpperNoSpaces(const CString& text) {
  CString out = text;
  out.Remove(u' ');
  UpperInPlace(out);
  return out;
}

CString KeypadDigits(const CString& upper) {
  static constexpr char kDigits[] = "22233344455566677778889999";
  CString out = upper;
  for (char16_t& c : out.str()) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(kDigits[c - u'A']);
  }
  return out;
}

CString WithoutSipCode(const CString& number, const CString& sipCode) {
  if (!sipCode.IsEmpty() && number.view().starts_with(sipCode.view()))
    return number.Mid(sipCode.GetLength());
  return number;
}
