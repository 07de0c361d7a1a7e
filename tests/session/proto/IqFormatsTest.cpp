/*
 * Checks the text of XMPP iq stanzas: the raw format strings, and what the builders make of them.
 * FormatIqRequest returns its text, while BuildIqResult and BuildIqError answer a StanzaHeader
 * that the helper Request fills and write into a string the caller passes. Some tests compare the
 * whole text. Others turn it into UTF-8 and parse it with TinyXML, to check the structure a
 * receiver would see.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "platform/base/TextConv.h"
#include "session/proto/IqFormats.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/CaseName.h"

namespace {

// Whole texts, tabs and doubled blanks included.
TEST(IqFormats, ExactTexts) {
  // The %s slots are positional. In a request they take type, service, domain, namespace and
  // payload in that order, so moving an attribute within the format means moving the matching
  // argument too.
  EXPECT_EQ(std::u16string(IQ_REQUEST_FORMAT),
            u"<iq type='%s' to='%s.%s'>\t\t\t\t\t\t<wyExtension xmlns='%s'>\t\t\t\t\t\t\t%s\t\t\t\t"
            u"\t\t</wyExtension>\t\t\t\t\t   </iq>");
  // The slots here are to, from, id, namespace and payload. The error form below has the same
  // first three and then takes a complete error element.
  EXPECT_EQ(std::u16string(IQ_RESULT_FORMAT),
            u"<iq to='%s'  from='%s'  type='result' id='%s'>\t\t\t<wyExtension xmlns='%s'>%s"
            u"</wyExtension></iq>");
  EXPECT_EQ(std::u16string(IQ_ERROR_FORMAT),
            u"<iq to='%s'  from='%s'  type='error' id='%s'>%s</iq>");
  EXPECT_EQ(std::u16string(SERVICE_UNAVAILABLE_ERROR),
            u"<error type='cancel'>\t\t\t<service-unavailable "
            u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>");
}

TEST(FormatIqRequest, FillsEnvelope) {
  CString text = FormatIqRequest(kIqGet, kServiceUtils, u"example.org", kNsUtils, u"<getTime />");
  EXPECT_EQ(text.str(),
            u"<iq type='get' to='wyutils.example.org'>\t\t\t\t\t\t<wyExtension "
            u"xmlns='http://zalvo.invalid/ruv/utils'>\t\t\t\t\t\t\t<getTime />\t\t\t\t\t\t"
            u"</wyExtension>\t\t\t\t\t   </iq>");
}

TEST(FormatIqRequest, EscapesDomainButNotPayload) {
  // The domain lands inside a single-quoted attribute, so its apostrophe has to become &apos; or
  // it would end the value early. The payload is markup already and goes in untouched; escaping it
  // would turn the element into plain text.
  CString text = FormatIqRequest(kIqSet, kServiceCti, u"d'x", kNsCti, u"<a b='1'/>");
  EXPECT_NE(text.Find(u"to='cti.d&apos;x'"), -1);
  EXPECT_NE(text.Find(u"<a b='1'/>"), -1);
}

// Stands for a request that has arrived, so From is the peer and To is this side. The type is set
// to "set" to show that a reply takes its type from the builder and not from the request.
StanzaHeader Request(const char16_t* id, const char16_t* from, const char16_t* to) {
  StanzaHeader h;
  h.Id = id;
  h.From = from;
  h.To = to;
  h.Type = u"set";
  return h;
}

TEST(BuildIqReply, ResultForm) {
  CString out;
  // The addresses swap: the request's From becomes the reply's to, and its To becomes the reply's
  // from. The id is repeated, since XMPP matches an answer to its request by id.
  BuildIqResult(Request(u"r-17", u"peer@d/uc", u"me@d/uc"), kNsOnlineFile, u"<ok/>", out);
  EXPECT_EQ(out.str(),
            u"<iq to='peer@d/uc'  from='me@d/uc'  type='result' id='r-17'>\t\t\t<wyExtension "
            u"xmlns='http://zalvo.invalid/ruv/client/onlineFile'><ok/></wyExtension></iq>");
}

TEST(BuildIqReply, ErrorForm) {
  CString out;
  // The request was addressed to me@d/mobile, yet the reply comes from me@d/uc: the bare JID is
  // kept and the resource is replaced by uc.
  BuildIqError(Request(u"5", u"peer@d/uc", u"me@d/mobile"), IqRefusal::kServiceUnavailable, out);
  EXPECT_EQ(out.str(),
            u"<iq to='peer@d/uc'  from='me@d/uc'  type='error' id='5'><error type='cancel'>\t\t\t"
            u"<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error>"
            u"</iq>");
}

TEST(BuildIqReply, ToWithTwoSlashesKeepsTheBareJid) {
  CString out;
  // The bare JID ends at the first slash, so me@d/a/b gives me@d and then me@d/uc. Cutting at the
  // last slash would leave me@d/a.
  BuildIqError(Request(u"1", u"p@d/x", u"me@d/a/b"), IqRefusal::kForbidden, out);
  EXPECT_NE(out.Find(u"from='me@d/uc'"), -1);
  // With no slash the whole To is the bare JID, and /uc is still appended. An empty namespace and
  // payload are accepted.
  BuildIqResult(Request(u"1", u"p@d/x", u"me@d"), u"", u"", out);
  EXPECT_NE(out.Find(u"from='me@d/uc'"), -1);
}

// Every refusal carries one error element with a defined condition and the type that
// goes with it (a server drops an error reply without them).
TEST(BuildIqReply, EveryRefusalCarriesItsConditionAndType) {
  const struct {
    IqRefusal why;
    const char* type;
    const char* condition;
  } cases[] = {
      {IqRefusal::kBadRequest, "modify", "bad-request"},
      {IqRefusal::kConflict, "cancel", "conflict"},
      {IqRefusal::kFeatureNotImplemented, "cancel", "feature-not-implemented"},
      {IqRefusal::kForbidden, "auth", "forbidden"},
      {IqRefusal::kNotAcceptable, "modify", "not-acceptable"},
      {IqRefusal::kRemoteServerTimeout, "wait", "remote-server-timeout"},
      {IqRefusal::kResourceConstraint, "wait", "resource-constraint"},
      {IqRefusal::kServiceUnavailable, "cancel", "service-unavailable"},
  };
  for (const auto& c : cases) {
    CString out;
    BuildIqError(Request(u"7", u"p@d/uc", u"me@d/uc"), c.why, out);
    TiXmlDocument doc;
    doc.Parse(CStringToUtf8(out).c_str(), nullptr, TIXML_ENCODING_UTF8);
    // An ASSERT, because the lines below follow pointers into the parsed tree, which can be null
    // after a failed parse.
    ASSERT_FALSE(doc.Error()) << CStringToUtf8(out);
    const TiXmlElement* iq = doc.RootElement();
    EXPECT_STREQ(iq->Attribute("type"), "error") << c.condition;
    const TiXmlElement* error = iq->FirstChildElement("error");
    ASSERT_NE(error, nullptr) << c.condition;
    EXPECT_EQ(error->NextSiblingElement(), nullptr) << c.condition;
    // Attribute returns a C string, or null when the attribute is missing. EXPECT_STREQ compares
    // the characters and copes with null, where EXPECT_EQ would compare addresses.
    EXPECT_STREQ(error->Attribute("type"), c.type) << c.condition;
    const TiXmlElement* condition = error->FirstChildElement();
    ASSERT_NE(condition, nullptr) << c.condition;
    EXPECT_EQ(condition->ValueStr(), c.condition);
    EXPECT_STREQ(condition->Attribute("xmlns"), "urn:ietf:params:xml:ns:xmpp-stanzas")
        << c.condition;
    // The condition has to be the sole element inside error, just as error is the sole one inside
    // iq.
    EXPECT_EQ(condition->NextSiblingElement(), nullptr) << c.condition;
  }
}

// A peer chooses the request's id and its own JID; neither may change the
// reply's shape.
struct HostileCase {
  const char16_t* id;
  const char16_t* from;
  const char16_t* to;
  // The complete reply, escapes included; the test compares it character for character.
  const char16_t* expected;
};

class BuildIqReplyHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(BuildIqReplyHostileTest, EscapesPastedValues) {
  const HostileCase& c = GetParam();
  CString out;
  BuildIqError(Request(c.id, c.from, c.to), IqRefusal::kServiceUnavailable, out);
  EXPECT_EQ(out.str(), c.expected);

  TiXmlDocument doc;
  doc.Parse(CStringToUtf8(out).c_str(), nullptr, TIXML_ENCODING_UTF8);
  ASSERT_FALSE(doc.Error()) << CStringToUtf8(out);
  const TiXmlElement* iq = doc.RootElement();
  // Parsing undoes the escapes, so the id and the peer's JID must come back exactly as they were
  // sent, which shows that escaping loses nothing.
  EXPECT_EQ(Utf8ToCString(iq->Attribute("id")), c.id);
  EXPECT_EQ(Utf8ToCString(iq->Attribute("to")), c.from);
  EXPECT_STREQ(iq->Attribute("type"), "error");
  int attributes = 0;
  for (const TiXmlAttribute* a = iq->FirstAttribute(); a; a = a->Next()) ++attributes;
  // The four are to, from, type and id. A quote that got through unescaped could end its value and
  // let the rest of the text add further attributes.
  EXPECT_EQ(attributes, 4);
  ASSERT_NE(iq->FirstChildElement(), nullptr);
  EXPECT_EQ(iq->FirstChildElement()->ValueStr(), "error");
  EXPECT_EQ(iq->FirstChildElement()->NextSiblingElement(), nullptr);
}

// The first id tries to close its quote and add a second type. The second case puts all five XML
// special characters into From. The third id tries to end the stanza and start another; its To,
// me@d'/x/uc, is also cut at the first slash and escaped, giving me@d&apos;/uc.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildIqReplyHostileTest,
    ::testing::Values(
        HostileCase{u"1' type='result", u"p@d/uc", u"me@d/uc",
                    u"<iq to='p@d/uc'  from='me@d/uc'  type='error' id='1&apos; "
                    u"type=&apos;result'><error type='cancel'>\t\t\t<service-unavailable "
                    u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t</error></iq>"},
        HostileCase{u"a\"<b>&c", u"p@d/r'\"<&>", u"me@d/uc",
                    u"<iq to='p@d/r&apos;&quot;&lt;&amp;&gt;'  from='me@d/uc'  type='error' "
                    u"id='a&quot;&lt;b&gt;&amp;c'><error type='cancel'>\t\t\t"
                    u"<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t"
                    u"</error></iq>"},
        HostileCase{u"x'/><iq to='victim@d' type='set'><query/></iq><y z='", u"p@d/uc",
                    u"me@d'/x/uc",
                    u"<iq to='p@d/uc'  from='me@d&apos;/uc'  type='error' id='x&apos;/&gt;"
                    u"&lt;iq to=&apos;victim@d&apos; type=&apos;set&apos;&gt;&lt;query/&gt;"
                    u"&lt;/iq&gt;&lt;y z=&apos;'><error type='cancel'>\t\t\t"
                    u"<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t"
                    u"</error></iq>"}),
    CaseName());

TEST(BuildIqReply, ControlCharactersInIdAreDropped) {
  CString out;
  // XML 1.0 does not allow U+0001 even as a character reference, so it has to be dropped and
  // cannot be escaped. The literal is split because a hex escape takes every hex digit that
  // follows: \x01b would be the single character U+001B.
  BuildIqError(Request(u"a\x01"
                       u"b",
                       u"p@d/uc", u"me@d/uc"),
               IqRefusal::kForbidden, out);
  EXPECT_NE(out.Find(u"id='ab'"), -1);
}

TEST(ProtocolConstants, NamespacesShareTheBase) {
  EXPECT_EQ(std::u16string(kNsOrganization), std::u16string(kNamespaceBase) + u"/ruv/organization");
  EXPECT_EQ(std::u16string(kNsOnlineFile),
            std::u16string(kNamespaceBase) + u"/ruv/client/onlineFile");
  // This namespace is a text of its own and does not start with the shared base.
  EXPECT_EQ(std::u16string(kNsRichMsg), u"wy:x:richMsg");
  // Two constants that must hold the same text; changing one alone fails here.
  EXPECT_EQ(std::u16string(kServiceChatRoom), std::u16string(kChatRoomMark));
}

}  // namespace
