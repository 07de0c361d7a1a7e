#include "core/text/ReplaceLineBreaks.h"

#include <string>

void ReplaceLineBreaks(const CString& replacement, CString& text) {
  // One pass, so that a replacement holding CR or LF is not replaced again.
  const std::u16string& in = text.str();
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t ch = in[i];
    if (ch == u'\r') {
      if (i + 1 < in.size() && in[i + 1] == u'\n') ++i;
      out += replacement.view();
    } else if (ch == u'\n') {
      out += replacement.view();
    } else {
      out += ch;
    }
  }
  text = CString(std::move(out));
}
