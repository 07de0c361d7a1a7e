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

