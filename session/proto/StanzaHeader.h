#pragma once
// Parsed header of an incoming stanza. Plain value; the parsers are stateless
// and run on any thread (the XMPP client calls them on the UI thread).

#include <tinyxml.h>

#include "platform/base/CString.h"

struct StanzaHeader {
  CString Id;    // attribute id
  CString From;  // attribute from
  CString To;    // attribute to
  CString Type;  // attribute type
  // Message: tag of the first child element. IQ request: the text the XMPP
  // component passes with the request.
  CString Child;
  // Message: xmlns of the wyEvent child. IQ request: tag of the first child
  // element of the wyExtension child. Empty when there is none.
  CString Namespace;
};

// Fills the header of a message stanza; missing attributes give empty texts.
void ParseStanzaHeader(const TiXmlElement* stanza, StanzaHeader& out);

// Fills the header of an IQ request addressed to the client.
void ParseIqRequestHeader(const TiXmlElement* iq, const CString& componentText, StanzaHeader& out);

// First element child of the stanza's wyEvent child and its tag; null (and an
// empty tag) when either is missing.
const TiXmlElement* FindWyEventChild(const TiXmlElement* stanza, CString& tagName);
// First child element of the stanza's wyEvent child with the given tag, or null.
const TiXmlElement* FindWyEventChildByName(const TiXmlElement* stanza, const char* tag);
