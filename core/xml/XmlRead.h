#pragma once
// Readers over TinyXML elements for service answers and pushes. Stateless; any
// thread. Texts in documents are UTF-8 and come back as UTF-16 CStrings. Every
// reader takes a possibly null element and then gives an empty result.

#include <tinyxml.h>

#include <string>
#include <string_view>

#include "platform/base/CString.h"
#include "platform/base/XmlText.h"

// String value of the XPath expression evaluated from the element (a leading "/"
// stands for the element's parent, so "/removeChatRoom/operator/@jid" works from
// the <removeChatRoom> element). Empty when nothing matches.
void XPathText(const TiXmlElement* element, CString& out, const char* expression);

// Text of the first child element named `child`, when that child's first node is
// text (CDATA counts); empty when absent or when it starts with anything else.
void GetChildText(const TiXmlElement* element, const char* child, CString& out);

// The named attribute of the first `child` element, in document order, on which
// it is present and not empty; empty when there is none.
void FindChildAttribute(const TiXmlElement* element, const char* attribute, const char* child,
                        CString& out);

// Decimal value (atoi rules: leading blanks, sign, digits; 0 when none) of the
// attribute on the first "participator" child that has it; 0 when none.
int GetParticipatorAttrInt(const TiXmlElement* element, const char* attribute);

// atoi without its undefined overflow: the leading number, clamped to int.
int AtoiText(const char* text);

// Whether the XML text may nest elements deeper than `limit`. TinyXML parses by
// recursion, and in time quadratic in the depth, so text from a peer is measured
// before it is parsed. Counts every start tag outside quotes, so it never reports
// less than the real depth.
bool XmlNestsDeeperThan(const char* text, int limit);

// Whether a tag of the XML text may hold more than `limit` attributes. TinyXML looks
// for each attribute among those before it, in time quadratic in their number, so
// text from a peer is measured before it is parsed. Counts the quoted values of each
// start tag: never less than its attributes.
bool XmlTagHasMoreAttributesThan(const char* text, int limit);

// The text with, of the elements named `name` at nesting level `level` (the root
// element is level 1), only the first `keep` left in; each later one is left out whole
// and counted in *dropped. One pass, linear in the length, nothing parsed: a list of
// any length costs a parser only what is kept. Text that is not well formed comes out
// no better formed (the parser then refuses it).
std::string KeepFirstXmlElements(const std::string& text, int level, const char* name, size_t keep,
                                 size_t* dropped);

// SanitizeXmlText, for text from a peer, is in platform/base/XmlText.h.
