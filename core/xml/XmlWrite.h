#pragma once
// Writers of XML text pieces for IQ payloads and stanzas. Stateless; any thread.
//
// Everything that comes from outside (ids, JIDs, names, message text) must go
// through XmlEscape before it is pasted into an element or attribute. Besides the
// five special characters, XmlEscape drops characters that XML 1.0 does not allow
// at all (C0 controls other than tab, LF and CR, U+FFFE, U+FFFF and lone
// surrogates): sent as they are, they would make the server close the stream.

#include <vector>

#include "platform/base/CString.h"

// "&" "<" ">" "'" and the double quote become "&amp;" "&lt;" "&gt;" "&apos;"
// "&quot;"; forbidden characters are dropped; everything else is kept.
CString XmlEscape(const CString& text);

// The text without the characters XML 1.0 forbids, nothing else changed. For
// text handed to TinyXML, which escapes markup itself but would write forbidden
// characters as character references that no parser accepts.
CString StripXmlForbiddenChars(const CString& text);

// "<tag>escaped text</tag>".
CString MakeXmlElement(const CString& tag, const CString& text);

// True when the text holds none of the five characters XmlEscape replaces.
bool IsXmlSafeText(const CString& text);

// Appends "<tag attribute='escaped value'/>" for each value, in order, without
// separators; an empty list appends nothing.
void AppendAttrElements(const CString& tag, const CString& attribute,
                        const std::vector<CString>& values, CString& out);
