#pragma once
// Text preparation shared by the search filters and the member index.

#include "platform/base/CString.h"

// Upper-cased copy (letters only change).
CString SearchUpper(const CString& text);
// Upper-cased copy without spaces.
CString SearchUpperNoSpaces(const CString& text);
// Each Latin capital A-Z becomes its telephone-keypad digit; anything else stays.
CString KeypadDigits(const CString& upper);
// The number without the tenant's SIP code in front when it starts with it; an
// empty code removes nothing.
CString WithoutSipCode(const CString& number, const CString& sipCode);
// Code-unit substring test.
inline bool Contains(const CString& text, const CString& key) {
  return text.view().find(key.view()) != std::u16string_view::npos;
}
