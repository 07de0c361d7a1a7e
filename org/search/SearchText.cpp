#include "org/search/SearchText.h"

CString SearchUpper(const CString& text) {
  CString out = text;
  out.MakeUpper();
  return out;
}

CString SearchUpperNoSpaces(const CString& text) {
  CString out = text;
  out.Remove(u' ');
  out.MakeUpper();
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
