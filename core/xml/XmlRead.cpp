#include "core/xml/XmlRead.h"

#include <cerrno>
#include <climits>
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
