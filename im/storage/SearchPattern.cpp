/*
 * Wraps the text in % and puts & before each special character: a_b becomes %a&_b%.
 */
#include "im/storage/SearchPattern.h"

CString MakeSearchPattern(const CString& text) {
  CString pattern = u"%";
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c == u'&' || c == u'_' || c == u'%' || c == u'[') pattern += u'&';
    pattern += c;
  }
  pattern += u"%";
  return pattern;
}
