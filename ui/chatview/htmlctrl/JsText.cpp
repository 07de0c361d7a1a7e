/*
 * Escapes a text in one pass over its UTF-16 units, so a backslash added for one character is
 * never escaped a second time.
 */
#include "ui/chatview/htmlctrl/JsText.h"

CString JsEscape(const CString& text, char16_t quote) {
  std::u16string out;
  out.reserve(text.GetLength() + 8);
  const std::u16string_view in = text.view();
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\'': out += u"\\'"; break;
      case u'\r': out += u"\\r"; break;
      case u'\n': out += u"\\n"; break;
      case 0x2028: out += u"\\u2028"; break;
      case 0x2029: out += u"\\u2029"; break;
      case u'/':
        // The slash depends on the unit before it: "</b" becomes "<\/b", while "a/b" stays as it
        // is.
        if (i > 0 && in[i - 1] == u'<') {
          out += u"\\/";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  (void)quote;  // both quotes are escaped, whichever delimits the literal
  return CString(std::move(out));
}
