#include <gtest/gtest.h>

#include <memory>

#include "core/xml/XmlRead.h"
#include "tests/support/CaseName.h"

namespace {

std::unique_ptr<TiXmlDocument> Parse(const char* xml) {
  auto doc = std::make_unique<TiXmlDocument>();
  doc->Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  EXPECT_FALSE(doc->Error()) << doc->ErrorDesc();
  return doc;
}

TEST(XPathText, PushElement_ReadsAttributeFromNestedContext) {
  auto doc = Parse(
      "<message><wyEvent xmlns='n'><removeChatRoom>"
      "<operator jid='&#x5F20;&amp;x@example.org/uc'/><chatRoom jid='r@riduzezezozo.d'/>"
      "</removeChatRoom></wyEvent></message>");
  const TiXmlElement* push =
      doc->RootElement()->FirstChildElement("wyEvent")->FirstChildElement("removeChatRoom");
  CString out = u"stale";
  XPathText(push, out, "/removeChatRoom/operator/@jid");
  EXPECT_EQ(out, u"张&x@example.org/uc");
  XPathText(push, out, "/removeChatRoom/chatRoom/@jid");
  EXPECT_EQ(out, u"r@riduzezezozo.d");
  XPathText(push, out, "/removeChatRoom/missing/@jid");
  EXPECT_TRUE(out.IsEmpty());
}

TEST(XPathText, NullElementOrBadExpression_GivesEmpty) {
  CString out = u"stale";
  XPathText(nullptr, out, "/a");
  EXPECT_TRUE(out.IsEmpty());
  auto doc = Parse("<a b='1'/>");
  out = u"stale";
  XPathText(doc->RootElement(), out, "/a/@b[");
  EXPECT_TRUE(out.IsEmpty());
}

struct ChildTextCase {
  const char* xml;
  const char* child;
  const char16_t* expected;
};

class GetChildTextTest : public ::testing::TestWithParam<ChildTextCase> {};

TEST_P(GetChildTextTest, ReadsFirstNodeWhenText) {
  auto doc = Parse(GetParam().xml);
  CString out = u"stale";
  GetChildText(doc->RootElement(), GetParam().child, out);
  EXPECT_EQ(out, GetParam().expected) << GetParam().xml;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetChildTextTest,
    ::testing::Values(
        ChildTextCase{"<r><UTC>2015-03-07T04:05:06.007Z</UTC></r>", "UTC",
                      u"2015-03-07T04:05:06.007Z"},
        ChildTextCase{"<r><name>未命名会议</name></r>", "name", u"未命名会议"},
        ChildTextCase{"<r><name>a &lt;b&gt; &amp; c</name></r>", "name", u"a <b> & c"},
        ChildTextCase{"<r><name><![CDATA[x<y]]></name></r>", "name", u"x<y"},
        ChildTextCase{"<r><name>first</name><name>second</name></r>", "name", u"first"},
        // A nested element before any text: empty.
        ChildTextCase{"<r><name><b>bold</b>after</name></r>", "name", u""},
        ChildTextCase{"<r><name/></r>", "name", u""},
        ChildTextCase{"<r><other>x</other></r>", "name", u""},
        // Only direct children count.
        ChildTextCase{"<r><x><name>deep</name></x></r>", "name", u""}),
    CaseName());

TEST(GetChildText, NullElement_GivesEmpty) {
  CString out = u"stale";
  GetChildText(nullptr, "x", out);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(FindChildAttribute, SkipsEmptyAndMissingValues) {
  auto doc = Parse(
      "<conferenceMemberState><participator sipAccount='' id='1'/>"
      "<other sipAccount='no'/><participator id='2'/>"
      "<participator sipAccount='8002' id='3'/><participator sipAccount='8003'/>"
      "</conferenceMemberState>");
  CString out;
  FindChildAttribute(doc->RootElement(), "sipAccount", "participator", out);
  EXPECT_EQ(out, u"8002");
  FindChildAttribute(doc->RootElement(), "name", "participator", out);
  EXPECT_TRUE(out.IsEmpty());
  out = u"stale";
  FindChildAttribute(nullptr, "name", "participator", out);
  EXPECT_TRUE(out.IsEmpty());
}

struct AttrIntCase {
  const char* xml;
  const char* attribute;
  int expected;
};

class GetParticipatorAttrIntTest : public ::testing::TestWithParam<AttrIntCase> {};

TEST_P(GetParticipatorAttrIntTest, AtoiOfFirstParticipatorWithAttribute) {
  auto doc = Parse(GetParam().xml);
  EXPECT_EQ(GetParticipatorAttrInt(doc->RootElement(), GetParam().attribute), GetParam().expected)
      << GetParam().xml;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetParticipatorAttrIntTest,
    ::testing::Values(
        AttrIntCase{"<e><participator role='2' state='1'/></e>", "role", 2},
        AttrIntCase{"<e><participator state='1'/><participator role='3'/></e>", "role", 3},
        // The first one that has the attribute counts, even when it is not a number.
        AttrIntCase{"<e><participator role='admin'/><participator role='3'/></e>", "role", 0},
        AttrIntCase{"<e><participator role=''/><participator role='3'/></e>", "role", 0},
        AttrIntCase{"<e><participator role='  12abc'/></e>", "role", 12},
        AttrIntCase{"<e><participator role='-7'/></e>", "role", -7},
        AttrIntCase{"<e><participator role='99999999999'/></e>", "role", 2147483647},
        AttrIntCase{"<e><member role='5'/></e>", "role", 0}, AttrIntCase{"<e/>", "role", 0}),
    CaseName());

TEST(GetParticipatorAttrInt, NullElement_GivesZero) {
  EXPECT_EQ(GetParticipatorAttrInt(nullptr, "id"), 0);
}

}  // namespace

namespace {

struct KeepCase {
  const char* name;
  const char* text;
  size_t keep;
  const char* expected;
  size_t dropped;
};

class KeepFirstXmlElementsTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepFirstXmlElementsTest, KeepsTheFirstOfTheLevelsNamedElements) {
  const KeepCase& c = GetParam();
  size_t dropped = 99;
  EXPECT_EQ(KeepFirstXmlElements(c.text, 3, "s", c.keep, &dropped), c.expected);
  EXPECT_EQ(dropped, c.dropped);
}

const KeepCase kKeepCases[] = {
    {"FewerThanKept", "<a><b><s/><s>x</s></b></a>", 2, "<a><b><s/><s>x</s></b></a>", 0},
    {"LaterOnesLeftOut", "<a><b><s i='1'/><s>2</s><s><c>3</c></s></b></a>", 1,
     "<a><b><s i='1'/></b></a>", 2},
    {"OtherNamesAndLevelsStay",
     "<a><s/><b><t/><s/><sx/><s><s/></s><t/></b></a>", 1,
     "<a><s/><b><t/><s/><sx/><t/></b></a>", 1},
    {"QuotedBracketsCommentsAndCdata",
     "<a><b><s v='>'/><!-- <s/> --><s v=\"<s>\"><![CDATA[</s>]]></s><s/></b></a>", 1,
     "<a><b><s v='>'/><!-- <s/> --></b></a>", 2},
    {"KeepNone", "<a><b><s/><s></s></b></a>", 0, "<a><b></b></a>", 2},
    {"UnclosedLeftOutOneEndsTheText", "<a><b><s/><s><c>", 1, "<a><b><s/>", 1},
    // Hostile answers: both quotes in values, stray "]]>", declarations, an answer cut
    // inside a quoted value or an open comment, the name nested below the level.
    {"BothQuotesInValues", "<a><b><s v=\"it's\" w='say \"<s/>\"'/><s v='\"'/></b></a>", 1,
     "<a><b><s v=\"it's\" w='say \"<s/>\"'/></b></a>", 1},
    {"StrayCdataEndInText", "<a><b><s/>x]]>y<s/>z</b></a>", 1, "<a><b><s/>x]]>yz</b></a>", 1},
    {"DeclarationAndDoctype", "<?xml version='1.0'?><!DOCTYPE a><a><b><s/><s/></b></a>", 1,
     "<?xml version='1.0'?><!DOCTYPE a><a><b><s/></b></a>", 1},
    {"CutInsideQuotedValue", "<a><b><s/><s v='x>", 1, "<a><b><s/><s v='x>", 0},
    {"CutInsideCommentOfLeftOut", "<a><b><s/><s><!-- </s></b></a>", 1, "<a><b><s/>", 1},
    {"SameNameNestedBelow", "<a><b><s><s/><s/></s><s/></b></a>", 1,
     "<a><b><s><s/><s/></s></b></a>", 1},
    {"TabAfterName", "<a><b><s\tv='1'/><s\nv='2'></s></b></a>", 1, "<a><b><s\tv='1'/></b></a>",
     1},
};

// A 100000-character attribute holding both quotes and brackets is kept or left out
// whole.
TEST(KeepFirstXmlElements, HugeAttribute_KeptOrLeftOutWhole) {
  const std::string value(100000, 'x');
  const std::string first = "<s v=\"" + value + "'<>'\"/>";
  const std::string text = "<a><b>" + first + "<s w='" + value + "\"<>\"'><![CDATA[]]>]]></s></b></a>";
  size_t dropped = 0;
  EXPECT_EQ(KeepFirstXmlElements(text, 3, "s", 1, &dropped), "<a><b>" + first + "</b></a>");
  EXPECT_EQ(dropped, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepFirstXmlElementsTest, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(XmlTagHasMoreAttributesThan, CountsTheQuotedValuesOfEachStartTag) {
  const auto wide = [](int n) {
    std::string s = "<a";
    for (int i = 0; i < n; ++i) s += " x" + std::to_string(i) + (i % 2 ? "='\"'" : "=\"'\"");
    return s + "/>";
  };
  struct Case {
    const char* name;
    std::string text;
    bool over;
  } cases[] = {
      {"none", "<a><b>text</b></a>", false},
      {"at the limit", "<r>" + wide(4) + "</r>", false},
      {"one over", "<r>" + wide(5) + "</r>", true},
      {"over in the last tag", "<r><b x='1'/>" + wide(5) + "</r>", true},
      {"spread over tags", "<r>" + wide(3) + wide(3) + wide(3) + "</r>", false},
      {"quotes in text are not values", "<r>'\"\"\"</r>", false},
      {"markup in a value", "<r a='<b c=\"1\" d=\"2\" e=\"3\">'/>", false},
      {"unended tag", wide(5).substr(0, wide(5).size() - 2), true},
      {"end tags and comments", "</r x='1' y='2' z='3' w='4' v='5'><!--  -->", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XmlTagHasMoreAttributesThan(c.text.c_str(), 4), c.over) << c.name;
  EXPECT_FALSE(XmlTagHasMoreAttributesThan(nullptr, 4));
}

}  // namespace
