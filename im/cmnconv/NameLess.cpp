/*
 * Orders strings ignoring case, so two that differ only in case are equivalent, neither less.
 */
#include "im/cmnconv/NameLess.h"

#include <algorithm>

namespace {

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

bool NameLess(const CString& a, const CString& b) {
  CString x = a, y = b;
  x.MakeUpper();
  y.MakeUpper();
  const int n = std::min(x.GetLength(), y.GetLength());
  for (int i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    const bool ax = IsAsciiAlnum(x[i]), ay = IsAsciiAlnum(y[i]);
    // "A" goes before "#", although '#' (0x23) is below 'A' (0x41).
    if (ax != ay) return ax;
    return x[i] < y[i];
  }
  // Equal strings give false, as std::sort requires.
  return x.GetLength() < y.GetLength();
}
