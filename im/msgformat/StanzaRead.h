#pragma once
// Small readers over stanza elements shared by the body readers. A null
// element or a missing attribute or child reads as empty text. Any thread.

#include <tinyxml.h>

#include "core/xml/XmlRead.h"  // XmlNestsDeeperThan
#include "platform/base/CString.h"

// The attribute's value.
CString AttrText(const TiXmlElement* element, const char* name);
// The text of the element (its first child node when that is text).
CString ElementText(const TiXmlElement* element);
// The text of the first child element with that name.
CString ChildText(const TiXmlElement* element, const char* child);
// The first child element named `name` whose xmlns equals the namespace.
const TiXmlElement* FindChildInNamespace(const TiXmlElement* element, const char* name,
                                         const CString& ns);
// Whether the attribute value is usable as an XML attribute name as written.
bool IsXmlName(const CString& name);

