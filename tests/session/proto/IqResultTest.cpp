/*
 * Checks how the text of an iq answer becomes an IqResult and how a payload element is picked out
 * of it. ParseIqResult parses into a document the caller supplies; the elements belong to that
 * document, so it has to outlive their use. SelectIqExtensionChild then follows a path below
 * wyExtension and reports 0 or -1 through its last argument.
 */
#include <gtest/gtest.h>

#include "session/proto/IqResult.h"

namespace {

TEST(ParseIqResult, ResultAnswer) {
  TiXmlDocument doc;
  IqResult r;
  const std::string xml =
      "<iq type='result' id='1001' from='wyversion.d' to='me@d/uc'><wyExtension xmlns='n'>"
      "<queryVersion><version>2.0</version></queryVersion></wyExtension></iq>";
  ASSERT_TRUE(ParseIqResult(xml, doc, r));
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Type, u"result");
  EXPECT_EQ(r.Id, u"1001");
  EXPECT_EQ(r.From, u"wyversion.d");
  EXPECT_EQ(r.To, u"me@d/uc");
  EXPECT_EQ(r.Xml, xml);
  ASSERT_NE(r.Root, nullptr);

  // Starts at 5 so that the 0 checked below must have been written by the call.
  int code = 5;
  TiXmlElement* payload = SelectIqExtensionChild(r, "/queryVersion", code);
  EXPECT_EQ(code, 0);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->ValueStr(), "queryVersion");

  // An empty or null path selects wyExtension itself.
  EXPECT_EQ(SelectIqExtensionChild(r, "", code)->ValueStr(), "wyExtension");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SelectIqExtensionChild(r, nullptr, code)->ValueStr(), "wyExtension");
  EXPECT_EQ(SelectIqExtensionChild(r, "/getTime", code), nullptr);
  EXPECT_EQ(code, -1);
}

TEST(SelectIqExtensionChild, ErrorAnswerWithExtensionGivesMinusOne) {
  TiXmlDocument doc;
  IqResult r;
  // Parsing succeeds because the text is well formed; the error type shows up as Code -1. The
  // lookup then gives null although queryVersion is present.
  ASSERT_TRUE(
      ParseIqResult("<iq type='error' id='7'><wyExtension xmlns='n'><queryVersion/></wyExtension>"
                    "<error type='cancel'/></iq>",
                    doc, r));
  EXPECT_EQ(r.Code, -1);
  EXPECT_NE(r.Root, nullptr);
  int code = 0;
  EXPECT_EQ(SelectIqExtensionChild(r, "/queryVersion", code), nullptr);
  EXPECT_EQ(code, -1);
}

TEST(SelectIqExtensionChild, TimeOutGivesMinusOne) {
  IqResult timeout;  // Type empty, Root null
  int code = 0;
  EXPECT_EQ(SelectIqExtensionChild(timeout, "/queryVersion", code), nullptr);
  EXPECT_EQ(code, -1);
}

TEST(SelectIqExtensionChild, DoesNotLookAtCode) {
  TiXmlDocument doc;
  IqResult r;
  ASSERT_TRUE(ParseIqResult("<iq type='result'><wyExtension><x/></wyExtension></iq>", doc, r));
  // Type is still "result", so the lookup succeeds whatever Code says.
  r.Code = -1;
  int code = -1;
  EXPECT_NE(SelectIqExtensionChild(r, "/x", code), nullptr);
  EXPECT_EQ(code, 0);
}

TEST(ParseIqResult, MalformedAnswer) {
  TiXmlDocument doc;
  IqResult r;
  // A failed parse must clear what an earlier answer left behind, yet Xml still keeps the rejected
  // text.
  r.Type = u"stale";
  EXPECT_FALSE(ParseIqResult("<iq type='result'><unclosed></iq>", doc, r));
  EXPECT_EQ(r.Code, -1);
  EXPECT_TRUE(r.Type.IsEmpty());
  EXPECT_EQ(r.Root, nullptr);
  EXPECT_EQ(r.Xml, "<iq type='result'><unclosed></iq>");
  EXPECT_FALSE(ParseIqResult("", doc, r));
}

}  // namespace
