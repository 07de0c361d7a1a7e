#pragma once
// Parsed answer of one IQ request. Owned by the XMPP client and valid only
// during the answer callback (Root points into the client's document).

#include <tinyxml.h>

#include <string>

#include "platform/base/CString.h"

struct IqResult {
  int Code = -1;  // 0 for type "result"; -1 for any other type and for a time-out
  CString Type;
  CString Id;
  CString From;
  CString To;
  std::string Xml;               // the raw answer, UTF-8
  TiXmlElement* Root = nullptr;  // the answer's iq element; null for a time-out
  size_t DroppedItems = 0;       // list items a capped request's answer left out
};

// Parses the answer text into the document and fills the result from its first
// element. Text that does not parse gives Code -1, empty texts and no Root
// (Xml is kept either way). Returns whether it parsed.
bool ParseIqResult(const std::string& xml, TiXmlDocument& doc, IqResult& out);
// The same from a document already parsed from xml (an empty one: no Root).
bool FillIqResult(const std::string& xml, TiXmlDocument& doc, IqResult& out);

// The payload element of an answer: "/iq/wyExtension" followed by path (empty
// or starting with "/"), evaluated on Root, when Type is "result" and Root is
// set. code is 0 with an element, else -1 with null. Code is not looked at.
TiXmlElement* SelectIqExtensionChild(const IqResult& result, const char* path, int& code);
