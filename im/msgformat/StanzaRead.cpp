/*
 * Null-tolerant lookups over TinyXML elements that turn UTF-8 values into CString, so callers can
 * chain them without testing each step.
 */
#include "im/msgformat/StanzaRead.h"

#include "platform/base/TextConv.h"

CString AttrText(const TiXmlElement* element, const char* name) {
  if (!element) return CString();
  const char* value = element->Attribute(name);
  return value ? Utf8ToCString(value) : CString();
}

CString ElementText(const TiXmlElement* element) {
  if (!element) return CString();
  const TiXmlNode* first = element->FirstChild();
  // Text after a child element or a comment is not seen: the first node decides, and an element
  // that opens with another element reads as empty.
  if (!first || !first->ToText()) return CString();
  return Utf8ToCString(first->ValueStr());
}

CString ChildText(const TiXmlElement* element, const char* child) {
  return element ? ElementText(element->FirstChildElement(child)) : CString();
}

const TiXmlElement* FindChildInNamespace(const TiXmlElement* element, const char* name,
                                         const CString& ns) {
  if (!element) return nullptr;
  for (const TiXmlElement* c = element->FirstChildElement(name); c;
       c = c->NextSiblingElement(name)) {
    // The xmlns is read as a plain attribute, so a namespace inherited from the parent does not
    // match.
    if (AttrText(c, "xmlns") == ns) return c;
  }
  return nullptr;
}

bool IsXmlName(const CString& name) {
  if (name.IsEmpty()) return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    char16_t c = name[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
    bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    // Needed because the letter test accepts everything from 0x80 up, surrogates included. Digits,
    // hyphen and dot count only after the first character: a1 passes, 1a does not.
    if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return false;
    if (!(letter || (i > 0 && other))) return false;
  }
  return true;
}
