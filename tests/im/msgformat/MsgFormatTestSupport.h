#pragma once
// Shared set-up of the message format tests: the process-wide settings the
// program makes at start-up, stanza parsing and message comparison.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>

#include "platform/base/CString.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/ImMsg.h"

inline constexpr char16_t kOwnDomain[] = u"zalvo.test";
inline constexpr char16_t kOwnJid[] = u"me@zalvo.test";

inline std::string U8(const CString& text) { return CStringToUtf8(text); }

struct ParsedStanza {
  TiXmlDocument doc;
  const TiXmlElement* root = nullptr;
  StanzaHeader header;
};

// Parses the stanza text; the root is null when it is not well-formed.
std::unique_ptr<ParsedStanza> ParseStanza(const CString& xml);

// The install root back at the scratch folder with the shipped emoticons, and the
// emoticon catalogue read from it again: tests of other folders run in the same
// process may have moved the root and built the catalogue elsewhere.
void UseShippedEmoticons();

// Decodes the envelope and runs the readers in the protocol layer's order.
// Returns the name of the reader that took the stanza, "envelope" when the
// envelope refused it, or "none".
std::string ReadStanza(const CString& xml, ImMsg& msg);

// Every field and item, for failure messages and comparisons.
std::string Describe(const ImMsg& msg);
std::string Describe(const std::vector<ImMsgItem>& items);

ImMsgItem Item(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes);
