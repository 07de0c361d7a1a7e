/*
 * Builds escaped XML text from UTF-16 strings. XmlEscape and StripXmlForbiddenChars share
 * ForEachAllowed, which decides what may stay, while EntityFor decides what is replaced. The
 * element writers pass their values through XmlEscape but paste tag and attribute names as they
 * stand, so those must already be valid names.
 */
#include "core/xml/XmlWrite.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls f(i, length) for every code point XML 1.0 allows, skipping the others.
template <typename F>
void ForEachAllowed(const std::u16string& s, F&& f) {
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t c = s[i];
    if (IsHighSurrogate(c)) {
      // A surrogate pair is one code point, so f gets both halves in a single call with length 2.
      if (i + 1 < n && IsLowSurrogate(s[i + 1])) {
        f(i, 2);
        ++i;
      }
      continue;  // a lone high surrogate is dropped
    }
    // Pairs are consumed above, so a low half met here stands alone.
    if (IsLowSurrogate(c)) continue;
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') continue;
    if (c == 0xFFFE || c == 0xFFFF) continue;
    f(i, 1);
  }
}

const char16_t* EntityFor(char16_t c) {
  switch (c) {
    case u'&':
      return u"&amp;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    case u'\'':
      return u"&apos;";
    case u'"':
      return u"&quot;";
    default:
      return nullptr;
  }
}

}  // namespace

CString XmlEscape(const CString& text) {
  const std::u16string& s = text.str();
  std::u16string out;
  out.reserve(s.size() + s.size() / 8);
  ForEachAllowed(s, [&](size_t i, size_t len) {
    // None of the five escaped characters needs two units, so pairs go straight to the append.
    if (len == 1) {
      if (const char16_t* entity = EntityFor(s[i])) {
        out += entity;
        return;
      }
    }
    out.append(s, i, len);
  });
  return CString(std::move(out));
}

CString StripXmlForbiddenChars(const CString& text) {
  const std::u16string& s = text.str();
  std::u16string out;
  out.reserve(s.size());
  ForEachAllowed(s, [&](size_t i, size_t len) { out.append(s, i, len); });
  return CString(std::move(out));
}

CString MakeXmlElement(const CString& tag, const CString& text) {
  CString out;
  // Tag "a" with text "x<y" gives "<a>x&lt;y</a>".
  out.Format(u"<%s>%s</%s>", tag, XmlEscape(text), tag);
  return out;
}

bool IsXmlSafeText(const CString& text) {
  for (char16_t c : text.str()) {
    // Only the five markup characters are looked for; characters that XML 1.0 forbids do not make
    // the result false.
    if (EntityFor(c)) return false;
  }
  return true;
}

void AppendAttrElements(const CString& tag, const CString& attribute,
                        const std::vector<CString>& values, CString& out) {
  for (const CString& value : values) {
    out.AppendFormat(u"<%s %s='%s'/>", tag, attribute, XmlEscape(value));
  }
}
