/*
 * Checks which stanza texts the XML helpers take. One table drives two parameterised tests, so
 * ParseStanzas, which builds tags, and IsStanzaText, which only says yes or no, are held to the
 * same verdict for each text; a new row tests both. A separate test covers ParseSingleStanza,
 * which also wants exactly one element and a given element name.
 */
#include <gtest/gtest.h>

#include "platform/xmpp/XamvoXml.h"
#include "tests/support/CaseName.h"

namespace {

struct StanzaCase {
  const char* text;
  int stanzas;  // -1: refused
};

class ParseStanzasTest : public ::testing::TestWithParam<StanzaCase> {};

TEST_P(ParseStanzasTest, ParseStanzas_AcceptsOnlyCompleteElements) {
  std::vector<std::unique_ptr<gloox::Tag>> tags;
  const StanzaCase& c = GetParam();
  bool ok = ParseStanzas(c.text, &tags);
  if (c.stanzas < 0) {
    // A refusal must leave the list empty as well: in `<message/></message>` the first element is
    // complete, yet it may not be handed out.
    EXPECT_FALSE(ok) << c.text;
    EXPECT_TRUE(tags.empty());
  } else {
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(static_cast<int>(tags.size()), c.stanzas) << c.text;
  }
}

// The check that sends use keeps no copy and judges every text the same way.
TEST_P(ParseStanzasTest, IsStanzaText_JudgesAsParseStanzas) {
  const StanzaCase& c = GetParam();
  EXPECT_EQ(IsStanzaText(c.text), c.stanzas >= 0) << c.text;
}

// The count is of top-level elements: two presences with white space between them give 2, an iq
// with nested children gives 1. Empty or blank text is a refusal, not a success with 0 stanzas.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStanzasTest,
    ::testing::Values(
        StanzaCase{"<message to='a@b'><body>hi</body></message>", 1},
        StanzaCase{"<presence/> \r\n\t<presence type='unavailable'/>", 2},
        StanzaCase{
            "<iq type='get' to='x.y'>\t\t<wyExtension xmlns='u'>\t<q/>\t</wyExtension>   </iq>", 1},
        StanzaCase{"<message><body>a &amp; b &lt;c&gt; &#20013;</body></message>", 1},
        StanzaCase{"", -1}, StanzaCase{"   ", -1}, StanzaCase{"<message><body>open", -1},
        StanzaCase{"<message/></message>", -1}, StanzaCase{"</stream:stream>", -1},
        StanzaCase{"<message/></xamvo-wrapper><xamvo-wrapper>", -1},
        StanzaCase{"<message/>text between<presence/>", -1},
        StanzaCase{"<?xml version='1.0'?><message/>", -1},
        StanzaCase{"<!-- note --><message/>", -1},
        StanzaCase{"<message><body><![CDATA[</message>]]></body></message>", -1},
        StanzaCase{"<message a='1' a='2'/>", 1}, StanzaCase{"<a><b></a></b>", -1}),
    CaseName());

TEST(ParseSingleStanzaTest, ParseSingleStanza_WantsOneElementOfTheName) {
  EXPECT_NE(ParseSingleStanza("<iq type='get'/>", "iq"), nullptr);
  EXPECT_EQ(ParseSingleStanza("<iq type='get'/><iq/>", "iq"), nullptr);
  EXPECT_EQ(ParseSingleStanza("<message/>", "iq"), nullptr);
  // A prefixed name does not match, even with its prefix bound to the client namespace.
  EXPECT_EQ(ParseSingleStanza("<x:iq xmlns:x='jabber:client'/>", "iq"), nullptr);
  auto iq = ParseSingleStanza("<iq type='set' to='s.d'><q xmlns='n'>t</q></iq>", "iq");
  ASSERT_NE(iq, nullptr);
  EXPECT_EQ(iq->findAttribute("to"), "s.d");
  EXPECT_EQ(iq->findChild("q")->cdata(), "t");
}

}  // namespace
