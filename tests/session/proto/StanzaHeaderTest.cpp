/*
 * Checks how a parsed stanza is reduced to a StanzaHeader and how the event element inside a
 * message is found. Messages and iq requests fill the same header but give Child and Namespace
 * different meanings. The inputs are parsed by a local helper, and the element pointers handed
 * back belong to its document.
 */
#include <gtest/gtest.h>

#include <memory>

#include "session/proto/StanzaHeader.h"

namespace {

// Returns ownership of the document, so callers hold it in a variable for as long as they use its
// elements. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<TiXmlDocument> Parse(const char* xml) {
  auto doc = std::make_unique<TiXmlDocument>();
  doc->Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  EXPECT_FALSE(doc->Error()) << doc->ErrorDesc();
  return doc;
}

TEST(ParseStanzaHeader, MessageWithEvent) {
  auto doc = Parse(
      "<message id='m1' from='wyorganization.d' to='me@d/uc' type='normal'>"
      "text first<!-- c --><wyEvent xmlns='http://zalvo.invalid/ruv/organization'>"
      "<inviteUser><tenementId>7</tenementId></inviteUser></wyEvent><body>x</body></message>");
  StanzaHeader h;
  // Reused headers must not keep old values, so a stale one is planted first.
  h.Child = u"stale";
  // Child is the first child that is an element: the text and the comment ahead of wyEvent are
  // skipped, and body comes too late. Namespace is that child's xmlns.
  ParseStanzaHeader(doc->RootElement(), h);
  EXPECT_EQ(h.Id, u"m1");
  EXPECT_EQ(h.From, u"wyorganization.d");
  EXPECT_EQ(h.To, u"me@d/uc");
  EXPECT_EQ(h.Type, u"normal");
  EXPECT_EQ(h.Child, u"wyEvent");
  EXPECT_EQ(h.Namespace, u"http://zalvo.invalid/ruv/organization");
}

TEST(ParseStanzaHeader, MissingPartsGiveEmptyTexts) {
  auto doc = Parse("<message><body>hi</body></message>");
  StanzaHeader h;
  h.Namespace = u"stale";
  ParseStanzaHeader(doc->RootElement(), h);
  EXPECT_TRUE(h.Id.IsEmpty() && h.From.IsEmpty() && h.To.IsEmpty() && h.Type.IsEmpty());
  EXPECT_EQ(h.Child, u"body");
  EXPECT_TRUE(h.Namespace.IsEmpty());

  // A null element is accepted and empties the header.
  ParseStanzaHeader(nullptr, h);
  EXPECT_TRUE(h.Child.IsEmpty());
}

TEST(ParseIqRequestHeader, NamespaceIsFirstExtensionChild) {
  auto doc = Parse(
      "<iq id='q1' from='peer@d/uc' to='me@d/uc' type='set'>"
      "<wyExtension xmlns='http://zalvo.invalid/ruv/client/onlineFile'>"
      "<sendOnlineFile><file id='f'/></sendOnlineFile></wyExtension></iq>");
  StanzaHeader h;
  // For an iq request, Child is the text passed in, and Namespace holds the tag of the first
  // element inside wyExtension, not its xmlns.
  ParseIqRequestHeader(doc->RootElement(), u"component text", h);
  EXPECT_EQ(h.Id, u"q1");
  EXPECT_EQ(h.From, u"peer@d/uc");
  EXPECT_EQ(h.Type, u"set");
  EXPECT_EQ(h.Child, u"component text");
  EXPECT_EQ(h.Namespace, u"sendOnlineFile");

  auto bare = Parse("<iq id='q2' type='get'><query/></iq>");
  // The header still holds sendOnlineFile from the call above; without a wyExtension it must be
  // emptied.
  ParseIqRequestHeader(bare->RootElement(), u"", h);
  EXPECT_TRUE(h.Namespace.IsEmpty());
}

TEST(FindWyEventChild, FirstElementChildAndTag) {
  auto doc = Parse(
      "<message><wyEvent xmlns='n'>\n  <!-- x --><removeUser/><inviteUser/></wyEvent></message>");
  CString tag;
  const TiXmlElement* child = FindWyEventChild(doc->RootElement(), tag);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(tag, u"removeUser");
  // The lookup by name goes past the first child, and returns the very node in the tree, so the
  // pointers can be compared.
  EXPECT_EQ(FindWyEventChildByName(doc->RootElement(), "inviteUser"), child->NextSiblingElement());
  EXPECT_EQ(FindWyEventChildByName(doc->RootElement(), "missing"), nullptr);
}

TEST(FindWyEventChild, MissingPartsGiveNull) {
  auto noEvent = Parse("<message><body/></message>");
  auto emptyEvent = Parse("<message><wyEvent xmlns='n'/></message>");
  // The tag is cleared even when nothing is found, so it cannot name an event from an earlier
  // call.
  CString tag = u"stale";
  EXPECT_EQ(FindWyEventChild(noEvent->RootElement(), tag), nullptr);
  EXPECT_TRUE(tag.IsEmpty());
  EXPECT_EQ(FindWyEventChild(emptyEvent->RootElement(), tag), nullptr);
  EXPECT_EQ(FindWyEventChild(nullptr, tag), nullptr);
  EXPECT_EQ(FindWyEventChildByName(nullptr, "x"), nullptr);
  EXPECT_EQ(FindWyEventChildByName(emptyEvent->RootElement(), "x"), nullptr);
}

}  // namespace
