#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "tests/support/CaseName.h"

namespace {

struct EscapeCase {
  std::u16string in;
  std::u16string out;
};

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscapeTest, Escapes) { EXPECT_EQ(XmlEscape(GetParam().in).str(), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    ::testing::Values(EscapeCase{u"", u""}, EscapeCase{u"plain", u"plain"},
                      EscapeCase{u"&lt;", u"&amp;lt;"},  // escaped once, the letters stay
                      EscapeCase{u"<a href=\"x\">it's</a>",
                                 u"&lt;a href=&quot;x&quot;&gt;it&apos;s&lt;/a&gt;"},
                      EscapeCase{u"张三 未命名会议", u"张三 未命名会议"},
                      EscapeCase{u"tab\tlf\ncr\r", u"tab\tlf\ncr\r"},
                      // Characters XML 1.0 forbids are dropped.
                      EscapeCase{std::u16string(u"a\x01"
                                                u"b\x0B"
                                                u"c\x1F"
                                                u"d\0e",
                                                9),
                                 u"abcde"},
                      EscapeCase{u"x\xFFFE"
                                 u"y\xFFFF"
                                 u"z",
                                 u"xyz"},
                      EscapeCase{u"lone\xD800"
                                 u"high",
                                 u"lonehigh"},
                      EscapeCase{u"lone\xDC00"
                                 u"low",
                                 u"lonelow"},
                      EscapeCase{u"pair\xD83D\xDE00"
                                 u"ok",
                                 u"pair\xD83D\xDE00"
                                 u"ok"},
                      EscapeCase{u"\xD83D", u""}),
    CaseName());

// Hostile ids and JIDs must come back unchanged from a parser, never as markup.
TEST(XmlEscape, HostileValuesStayInsideTheirAttribute) {
  const char16_t* hostile[] = {
      u"x' to='evil@example.org",
      u"\"/><iq type='set' id='2'><query/></iq><x a='",
      u"a&b&amp;c]]>",
      u"<![CDATA[",
      u"u@d/res'\"<>&",
  };
  for (const char16_t* value : hostile) {
    CString xml;
    xml.Format(u"<iq id='%s' to=\"%s\">%s</iq>", XmlEscape(value), XmlEscape(value),
               XmlEscape(value));
    TiXmlDocument doc;
    doc.Parse(CStringToUtf8(xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << CStringToUtf8(xml);
    const TiXmlElement* iq = doc.RootElement();
    EXPECT_EQ(Utf8ToCString(iq->Attribute("id")), value);
    EXPECT_EQ(Utf8ToCString(iq->Attribute("to")), value);
    EXPECT_EQ(iq->FirstChildElement(), nullptr);
    ASSERT_NE(iq->GetText(), nullptr);
    EXPECT_EQ(Utf8ToCString(iq->GetText()), value);
    // Nothing but the one attribute pair was created.
    int attributes = 0;
    for (const TiXmlAttribute* a = iq->FirstAttribute(); a; a = a->Next()) ++attributes;
    EXPECT_EQ(attributes, 2);
  }
}

TEST(StripXmlForbiddenChars, KeepsMarkupDropsForbidden) {
  EXPECT_EQ(StripXmlForbiddenChars(u"<a>&\x01\x08"
                                   u"b\xFFFF")
                .str(),
            u"<a>&b");
}

TEST(MakeXmlElement, EscapesText) {
  EXPECT_EQ(MakeXmlElement(u"FN", u"a<b").str(), u"<FN>a&lt;b</FN>");
  EXPECT_EQ(MakeXmlElement(u"actionKey", u"").str(), u"<actionKey></actionKey>");
  EXPECT_EQ(MakeXmlElement(u"name", u"R&D \x02").str(), u"<name>R&amp;D </name>");
}

TEST(IsXmlSafeText, FiveCharactersAreUnsafe) {
  EXPECT_TRUE(IsXmlSafeText(u"项目组 2024"));
  EXPECT_TRUE(IsXmlSafeText(u""));
  for (const char16_t* bad : {u"a&b", u"a<b", u"a>b", u"it's", u"say \"x\""}) {
    EXPECT_FALSE(IsXmlSafeText(bad)) << CStringToUtf8(bad);
  }
}

TEST(AppendAttrElements, OneElementPerValueEscaped) {
  CString out = u"<getVCard>";
  AppendAttrElements(u"user", u"jid", {u"a@d", u"b'c@d", u"e&f@d"}, out);
  EXPECT_EQ(out.str(),
            u"<getVCard><user jid='a@d'/><user jid='b&apos;c@d'/><user jid='e&amp;f@d'/>");
  CString unchanged = u"x";
  AppendAttrElements(u"user", u"jid", {}, unchanged);
  EXPECT_EQ(unchanged, u"x");
}

}  // namespace
