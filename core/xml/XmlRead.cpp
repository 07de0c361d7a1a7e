#include "core/xml/XmlRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/base/TextConv.h"
#include "platform/xpath/XPathProcessor.h"

void XPathText(const TiXmlElement* element, CString& out, const char* expression) {
  out.Empty();
  if (!element || !expression) return;
  out = Utf8ToCString(XPathString(element, expression));
}

void GetChildText(const TiXmlElement* element, const char* child, CString& out) {
  out.Empty();
  if (!element || !child) return;
  const TiXmlElement* c = element->FirstChildElement(child);
  if (!c) return;
  const TiXmlNode* first = c->FirstChild();
  if (!first || !first->ToText()) return;
  out = Utf8ToCString(first->ValueStr());
}

void FindChildAttribute(const TiXmlElement* element, const char* attribute, const char* child,
                        CString& out) {
  out.Empty();
  if (!element || !attribute || !child) return;
  for (const TiXmlElement* c = element->FirstChildElement(child); c;
       c = c->NextSiblingElement(child)) {
    const char* value = c->Attribute(attribute);
    if (value && *value) {
      out = Utf8ToCString(value);
      return;
    }
  }
}

int GetParticipatorAttrInt(const TiXmlElement* element, const char* attribute) {
  if (!element || !attribute) return 0;
  for (const TiXmlElement* c = element->FirstChildElement("participator"); c;
       c = c->NextSiblingElement("participator")) {
    if (const char* value = c->Attribute(attribute)) return AtoiText(value);
  }
  return 0;
}

int AtoiText(const char* text) {
  if (!text) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool XmlNestsDeeperThan(const char* text, int limit) {
  int depth = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p != '<') continue;
    if (p[1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (p[1] == '!' || p[1] == '?' || p[1] == '\0') continue;
    // A start tag: find its end outside quoted attribute values.
    char quote = 0;
    const char* q = p + 1;
    for (; *q; ++q) {
      if (quote) {
        if (*q == quote) quote = 0;
      } else if (*q == '\'' || *q == '"') {
        quote = *q;
      } else if (*q == '>') {
        break;
      }
    }
    bool selfClosing = *q == '>' && q[-1] == '/';
    if (!selfClosing && ++depth > limit) return true;
    if (!*q) return false;
    p = q;
  }
  return false;
}

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

bool AllowedInXml(uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The length of a character reference at text[at] ("&#65;", "&#x41;") and its value;
// 0 when there is none.
size_t CharReference(std::string_view text, size_t at, uint32_t& value) {
  size_t i = at + 2;
  if (text.size() < at + 4 || text[at] != '&' || text[at + 1] != '#') return 0;
  const bool hex = text[i] == 'x';
  if (hex) ++i;
  const size_t digits = i;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    v = std::min<uint64_t>(v * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x7FFFFFFF);
  }
  if (i == digits || i >= text.size() || text[i] != ';') return 0;
  value = static_cast<uint32_t>(v);
  return i + 1 - at;
}

}  // namespace

std::string SanitizeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      uint32_t value = 0;
      const size_t reference = c == '&' ? CharReference(text, i, value) : 0;
      if (reference > 0) {
        if (AllowedInXml(value)) out.append(text.substr(i, reference));
        else out += kReplacementUtf8;
        i += reference;
      } else {
        if (AllowedInXml(c)) out += static_cast<char>(c);
        else out += kReplacementUtf8;
        ++i;
      }
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    size_t j = 1;
    if (extra > 0) {
      for (; j <= extra && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (extra == 0 || j <= extra || cp < min || !AllowedInXml(cp)) {
      // One replacement for the lead byte and what continued it; resume after that.
      out += kReplacementUtf8;
      i += extra == 0 ? 1 : j;
      continue;
    }
    out.append(text.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}
