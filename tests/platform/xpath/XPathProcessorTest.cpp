/*
 * Runs XPath expressions against small TinyXML documents and compares the resulting strings,
 * numbers, types and node sets. Parse builds most of the documents; its owning pointer has to stay
 * alive while elements or processors taken from it are in use. A table of expression and expected
 * text covers the string results over one shared fixture, while the separate tests cover contexts,
 * conversions, node order, nesting depth and threads. Refused expressions are expected to give
 * empty results, so some tests check validity or type as well.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpath/XPathProcessor.h"
#include "tests/support/CaseName.h"

namespace {

// The error check is non-fatal: on malformed XML the test is marked failed, yet the document is
// still returned and the caller carries on with whatever was parsed.
std::unique_ptr<TiXmlDocument> Parse(const char* xml) {
  auto doc = std::make_unique<TiXmlDocument>();
  doc->Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  EXPECT_FALSE(doc->Error()) << doc->ErrorDesc();
  return doc;
}

// Items a, b and c are direct children and d sits one level deeper, so a child step finds three
// items and a descendant step four. The n='x' on item c is not a number, which turns sums over all
// items into NaN and makes numeric comparisons with it false. Many expected values depend on this
// layout.
const char* kFixture =
    "<list version='3'>"
    "<item id='a' n='1'>first</item>"
    "<item id='b' n='2'>second<sub>inner</sub>tail</item>"
    "<!-- note -->"
    "<item id='c' n='x'/>"
    "<group><item id='d' n='4'>deep</item></group>"
    "<text><![CDATA[<raw & text>]]></text>"
    "</list>";

// String results of expressions evaluated from the document's root element.
struct StringCase {
  const char* expression;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. The quotes
// keep the empty expression visible.
void PrintTo(const StringCase& c, std::ostream* os) { *os << "\"" << c.expression << "\""; }

class XPathStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(XPathStringTest, XPathString_FromRootElement) {
  auto doc = Parse(kFixture);
  EXPECT_EQ(XPathString(doc->RootElement(), GetParam().expression), GetParam().expected)
      << GetParam().expression;
}

// An expected empty string covers both a valid path that matches nothing and a refused expression;
// these cases do not tell them apart. For item[@n > 1], the values 1, 2 and x compare as false,
// true and false, leaving b. The sum over all three is 1 + 2 + NaN, so NaN, while filtering out x
// first leaves 3. In (item/@id)[2] the position counts over the whole collected set, giving b.
INSTANTIATE_TEST_SUITE_P(
    Expressions, XPathStringTest,
    ::testing::Values(
        // Absolute paths start at the context's parent (here the document).
        StringCase{"/list/@version", "3"},
        StringCase{"/list/item/@id", "a"},  // first in document order
        StringCase{"/list/item[2]/@id", "b"}, StringCase{"/list/item[last()]/@id", "c"},
        StringCase{"/list/item[@id='c']/@n", "x"},
        StringCase{"/list/item[@id=\"b\"]", "secondinnertail"},  // text content
        StringCase{"/list/item[@n='2']/sub", "inner"},
        StringCase{"/list/item[@id!='a'][1]/@id", "b"}, StringCase{"/list/item[@n > 1]/@id", "b"},
        StringCase{"/list/item[sub]/@id", "b"}, StringCase{"/list/item[@missing]/@id", ""},
        StringCase{"/list/item[9]/@id", ""}, StringCase{"/list/text", "<raw & text>"},
        StringCase{"/list/group/item/@id", "d"},
        // Relative paths start at the context itself.
        StringCase{"item/@id", "a"}, StringCase{"group/item", "deep"}, StringCase{"@version", "3"},
        StringCase{"./item[3]/@id", "c"}, StringCase{"item[2]/text()", "second"},
        StringCase{"item[2]/text()[2]", "tail"}, StringCase{"//item[@id='d']/@n", "4"},
        StringCase{".//sub", "inner"}, StringCase{"group/item/../../@version", "3"},
        StringCase{"*[2]/@id", "b"}, StringCase{"item/@*", "a"}, StringCase{"name()", "list"},
        StringCase{"name(item[2]/@n)", "n"},
        StringCase{"concat(item[1]/@id, '-', item[2]/@id)", "a-b"}, StringCase{"count(item)", "3"},
        StringCase{"count(//item)", "4"}, StringCase{"count(item[@n='x'] | item[@n='1'])", "2"},
        StringCase{"sum(item/@n)", "NaN"}, StringCase{"sum(item[@n != 'x']/@n)", "3"},
        StringCase{"item[1]/@n + 2", "3"}, StringCase{"7 div 2", "3.5"}, StringCase{"7 mod 2", "1"},
        StringCase{"-item[2]/@n", "-2"}, StringCase{"string-length(item[1])", "5"},
        StringCase{"normalize-space('  a   b ')", "a b"},
        StringCase{"substring-before(@version, '3')", ""},
        StringCase{"contains(item[2], 'inner')", "true"},
        StringCase{"starts-with(item[1], 'fir')", "true"}, StringCase{"not(item)", "false"},
        StringCase{"item[position() = 2]/@id", "b"},
        StringCase{"count(item[2]/preceding-sibling::item)", "1"},
        StringCase{"item[1]/following-sibling::item[1]/@id", "b"},
        StringCase{"count(descendant::item)", "4"},
        StringCase{"group/item/ancestor::list/@version", "3"}, StringCase{"comment()", " note "},
        StringCase{"(item/@id)[2]", "b"}, StringCase{"(//item)[last()]/@id", "d"},
        // Not well-formed: an empty result, never a crash.
        StringCase{"/list/item[", ""}, StringCase{"/list/item[@id='a]", ""}, StringCase{"", ""},
        StringCase{"/list/!", ""}, StringCase{"unknownfunction()", ""},
        StringCase{"count('text')", ""}),
    CaseName());

TEST(XPathProcessor, LeadingSlash_IsTheParentOfANestedContext) {
  auto doc = Parse("<a><b id='1'><c id='2'/></b><b id='3'/></a>");
  const TiXmlElement* b = doc->RootElement()->FirstChildElement("b");
  EXPECT_EQ(XPathString(b, "/b/@id"), "1");
  EXPECT_EQ(XPathString(b, "/b/c/@id"), "2");
  EXPECT_EQ(XPathString(b, "/b[2]/@id"), "3");  // the parent's other <b> child
  // The path starts at the parent <a> and looks among its children, so <a> itself cannot be
  // matched.
  EXPECT_EQ(XPathString(b, "/a/@id"), "");
  EXPECT_EQ(XPathString(b, "count(/b)"), "2");
}

TEST(XPathProcessor, LeadingSlash_DetachedElementGetsAMadeUpRoot) {
  TiXmlElement detached("removeChatRoom");
  TiXmlElement op("operator");
  op.SetAttribute("jid", "x@y/uc");
  // InsertEndChild stores a clone, so the attribute has to be set on op before this call.
  detached.InsertEndChild(op);
  EXPECT_EQ(XPathString(&detached, "/removeChatRoom/operator/@jid"), "x@y/uc");
  // The made-up root has the detached element as its one child, which lets absolute paths and ".."
  // work as if it had a parent.
  EXPECT_EQ(XPathString(&detached, "count(/*)"), "1");
  EXPECT_EQ(XPathString(&detached, "../removeChatRoom/operator/@jid"), "x@y/uc");
  EXPECT_EQ(XPathElement(&detached, "/"), nullptr);
  EXPECT_EQ(XPathString(&detached, "/"), "");
}

// Unlike an element, a document is not replaced by its parent for a leading slash, so absolute and
// relative paths both begin at it and name list first.
TEST(XPathProcessor, DocumentContext_IsItsOwnRoot) {
  auto doc = Parse(kFixture);
  EXPECT_EQ(XPathString(doc.get(), "/list/item[2]/@id"), "b");
  EXPECT_EQ(XPathString(doc.get(), "list/@version"), "3");
}

TEST(XPathProcessor, NullContext_GivesEmptyResults) {
  XPathProcessor p(nullptr, "/a");
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.ComputeString(), "");
  EXPECT_TRUE(std::isnan(p.ComputeNumber()));
  EXPECT_FALSE(p.ComputeBoolean());
  EXPECT_EQ(p.FirstElement(), nullptr);
  // An int cannot hold NaN, so the integer form gives 0 where the number form gives NaN.
  EXPECT_EQ(XPathInt(nullptr, "/a"), 0);
}

TEST(XPathProcessor, ResultTypes) {
  auto doc = Parse(kFixture);
  const TiXmlElement* root = doc->RootElement();
  EXPECT_EQ(XPathProcessor(root, "item").Type(), XPathProcessor::kNodeSet);
  EXPECT_EQ(XPathProcessor(root, "'x'").Type(), XPathProcessor::kString);
  EXPECT_EQ(XPathProcessor(root, "count(item)").Type(), XPathProcessor::kNumber);
  // The outermost operation decides the type: this compares a node set with a number, yet the
  // result is a boolean.
  EXPECT_EQ(XPathProcessor(root, "item/@n = 2").Type(), XPathProcessor::kBoolean);
  EXPECT_EQ(XPathProcessor(root, "item[").Type(), XPathProcessor::kInvalid);

  XPathProcessor items(root, "/list/item");
  // This has to be fatal, because the next line dereferences the first element.
  ASSERT_EQ(items.Nodes().size(), 3u);
  EXPECT_STREQ(items.FirstElement()->Attribute("id"), "a");
  XPathProcessor attrs(root, "item/@id");
  ASSERT_EQ(attrs.Nodes().size(), 3u);
  EXPECT_EQ(attrs.Nodes()[2].kind, XPathNode::kAttribute);
  EXPECT_EQ(attrs.FirstElement(), nullptr);  // attributes are not elements
}

TEST(XPathProcessor, Numbers) {
  auto doc = Parse("<r><v>  42 </v><w>4x</w><n>-3.75</n><e></e><big>99999999999</big></r>");
  const TiXmlElement* r = doc->RootElement();
  EXPECT_EQ(XPathNumber(r, "v"), 42);
  EXPECT_TRUE(std::isnan(XPathNumber(r, "w")));  // XPath numbers take no trailing junk
  EXPECT_EQ(XPathNumber(r, "n"), -3.75);
  // Conversion to int truncates toward zero, so -3.75 becomes -3 and not -4.
  EXPECT_EQ(XPathInt(r, "n"), -3);
  EXPECT_TRUE(std::isnan(XPathNumber(r, "e")));
  EXPECT_TRUE(std::isnan(XPathNumber(r, "missing")));
  // The value exceeds the int range and is clamped to the largest int instead of wrapping.
  EXPECT_EQ(XPathInt(r, "big"), 2147483647);
  EXPECT_EQ(XPathString(r, "v + 1"), "43");
  EXPECT_EQ(XPathString(r, "1 div 0"), "Infinity");
}

TEST(XPathProcessor, NodeSetsInDocumentOrderWithoutDuplicates) {
  auto doc = Parse("<a><b id='1'><b id='2'/></b><b id='3'/></a>");
  // The three operands select 3, 2 and 1 nodes, six in all, and the union has to reduce them to
  // three distinct ones. Element 2 is nested in element 1, so it comes before element 3.
  XPathProcessor p(doc->RootElement(), "//b | b | .//b[@id='2']");
  ASSERT_EQ(p.Nodes().size(), 3u);
  EXPECT_STREQ(p.Nodes()[0].Element()->Attribute("id"), "1");
  EXPECT_STREQ(p.Nodes()[1].Element()->Attribute("id"), "2");
  EXPECT_STREQ(p.Nodes()[2].Element()->Attribute("id"), "3");

  // The context is the inner <b>, whose ancestor elements are the outer <b> and <a>. The document
  // node is also an ancestor, but * matches elements only, hence two.
  XPathProcessor up(doc->RootElement()->FirstChildElement()->FirstChildElement(), "ancestor::*");
  ASSERT_EQ(up.Nodes().size(), 2u);
  EXPECT_EQ(up.Nodes()[0].Element()->ValueStr(), "a");  // document order, not axis order
}

// No namespace is declared here: the prefix is compared as part of the name, and local-name drops
// everything up to the colon.
TEST(XPathProcessor, PrefixedNamesMatchLiterally) {
  auto doc = Parse("<stream:error><stream:text>bye</stream:text></stream:error>");
  EXPECT_EQ(XPathString(doc->RootElement(), "/stream:error/stream:text"), "bye");
  EXPECT_EQ(XPathString(doc->RootElement(), "local-name(stream:text)"), "text");
}

TEST(XPathProcessor, OperatorNamesAreElementNamesAfterSlash) {
  auto doc = Parse("<r><and>1</and><or>2</or><div>3</div></r>");
  const TiXmlElement* r = doc->RootElement();
  EXPECT_EQ(XPathString(r, "/r/and"), "1");
  EXPECT_EQ(XPathString(r, "or"), "2");
  // Position decides the meaning: the first div and the and stand where an operand is expected and
  // are names, the middle div is the operator, so this is 3 / 1.
  EXPECT_EQ(XPathString(r, "div div and"), "3");
  EXPECT_EQ(XPathString(r, "/r/* [3]"), "3");
}

TEST(XPathProcessor, UnicodeTextAndNames) {
  auto doc = Parse("<r><名字 k='值'>未命名会议</名字></r>");
  EXPECT_EQ(XPathString(doc->RootElement(), "/r/名字[@k='值']"), "未命名会议");
  // The length counts characters, not bytes: these five characters take 15 bytes in UTF-8.
  EXPECT_EQ(XPathString(doc->RootElement(), "string-length(名字)"), "5");
}

// The parentheses balance, so depth is the sole ground for refusal. The accepted depth must be at
// least 50 and below 200; the exact limit is not pinned here.
TEST(XPathProcessor, DeepNestingOfTheExpressionIsRefused) {
  std::string deep(200, '(');
  deep += "1";
  deep += std::string(200, ')');
  auto doc = Parse("<r/>");
  XPathProcessor p(doc->RootElement(), deep);
  EXPECT_FALSE(p.IsValid());
  std::string nested = "1";
  for (int i = 0; i < 50; ++i) nested = "(" + nested + ")";
  EXPECT_EQ(XPathString(doc->RootElement(), nested), "1");
}

TEST(XPathProcessor, ElementFromConstContextIsEditable) {
  auto doc = Parse("<root><records type='callRcdHis'><record/></records></root>");
  // The result points into the document itself, not at a copy, so clearing it removes the child
  // that the second query looks for.
  TiXmlElement* records = XPathElement(doc->RootElement(), "/root/records[@type='callRcdHis']");
  ASSERT_NE(records, nullptr);
  records->Clear();
  EXPECT_EQ(XPathElement(doc->RootElement(), "/root/records/record"), nullptr);
}

TEST(XPathProcessor, ChildStepsOverManyParentsKeepDocumentOrder) {
  std::string xml = "<r>";
  for (int d = 0; d < 3; ++d) {
    xml += "<department id='" + std::to_string(d) + "'>";
    // Each jid encodes its place, department times 10000 plus user index. Node 3000 is therefore
    // the first user of department 1, 10000, and node 8999 is 2 * 10000 + 2999 = 22999.
    for (int u = 0; u < 3000; ++u) xml += "<user jid='" + std::to_string(d * 10000 + u) + "'/>";
    xml += "</department>";
  }
  xml += "</r>";
  auto doc = Parse(xml.c_str());
  XPathProcessor users(doc->RootElement(), "/r/department/user/@jid");
  ASSERT_EQ(users.Nodes().size(), 9000u);
  EXPECT_EQ(XPathStringValue(users.Nodes()[0]), "0");
  EXPECT_EQ(XPathStringValue(users.Nodes()[3000]), "10000");
  EXPECT_EQ(XPathStringValue(users.Nodes()[8999]), "22999");
  // The predicate applies within each department, giving one last user for each of the three. The
  // parentheses in the next check collect all users first, leaving a single last one.
  EXPECT_EQ(XPathString(doc->RootElement(), "count(department/user[last()])"), "3");
  EXPECT_EQ(XPathString(doc->RootElement(), "(department/user)[last()]/@jid"), "22999");
}

// Protocol layers evaluate on the UI thread and on task threads at once.
TEST(XPathProcessor, ConcurrentUseFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vector is never resized while they run, so no
  // lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([t, &mismatches] {
      std::string xml = "<iq type='result'><wyExtension><getTime><UTC>" + std::to_string(t) +
                        "</UTC></getTime></wyExtension></iq>";
      // Every thread parses its own document, so no TinyXML tree is shared between them.
      TiXmlDocument doc;
      doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
      for (int i = 0; i < 2000; ++i) {
        // A fresh expression now and then exercises the per-thread cache.
        std::string extra = "/iq/wyExtension/getTime[" + std::to_string(1 + i % 3) + "]/UTC";
        if (XPathString(doc.RootElement(), "/iq/wyExtension/getTime/UTC") != std::to_string(t)) {
          ++mismatches[t];
        }
        // The index cycles through 1, 2 and 3, and only 1 matches. The result is ignored, since
        // this call is there to mix other expressions in between the checked ones.
        XPathString(doc.RootElement(), extra);
      }
    });
  }
  // Joining comes before the counts are read, and destroying a thread that is still joinable would
  // end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
