/*
 * Checks how a jid text is cut into its parts and put together again. In the two table-driven
 * suites, a row goes through the split functions and each output is compared with the row. The
 * plain tests cover a split that writes over its own input, and the joining functions.
 */
#include <gtest/gtest.h>

#include "session/records/JidParts.h"
#include "tests/support/CaseName.h"

namespace {

struct SplitCase {
  const char16_t* jid;
  const char16_t* bare;
  const char16_t* resource;
};

class SplitFullJidTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFullJidTest, CutsAtFirstSlash) {
  // The outputs start out filled, so a split that leaves one untouched fails: for "u@d" the
  // resource must be set to empty, not left as "y".
  CString bare = u"x", resource = u"y";
  SplitFullJid(GetParam().jid, bare, resource);
  EXPECT_EQ(bare, GetParam().bare);
  EXPECT_EQ(resource, GetParam().resource);
  // The form that returns a struct must agree with the out-parameter form on the same row.
  JidParts parts = SplitJid(GetParam().jid);
  EXPECT_EQ(parts.Bare, GetParam().bare);
  EXPECT_EQ(parts.Resource, GetParam().resource);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitFullJidTest,
                         ::testing::Values(SplitCase{u"u@d/uc", u"u@d", u"uc"},
                                           SplitCase{u"u@d", u"u@d", u""},
                                           SplitCase{u"u@d/a/b", u"u@d", u"a/b"},
                                           SplitCase{u"u@d/", u"u@d", u""},
                                           SplitCase{u"", u"", u""}),
                         CaseName());

TEST(SplitFullJid, OutputsMayAliasInput) {
  CString jid = u"u@d/uc";
  CString resource;
  // jid is both the input and the first output. The resource "uc" has to be taken before jid is
  // overwritten with "u@d", or it would be lost.
  SplitFullJid(jid, jid, resource);
  EXPECT_EQ(jid, u"u@d");
  EXPECT_EQ(resource, u"uc");
}

TEST(JoinJid, Cases) {
  EXPECT_EQ(JoinJid({u"u@d", u"uc"}), u"u@d/uc");
  // The slash depends on the resource alone: it is written even after an empty bare part, and left
  // out when the resource is empty. So "u@d/" does not survive a split and a join; it comes back
  // as "u@d".
  EXPECT_EQ(JoinJid({u"", u"uc"}), u"/uc");
  EXPECT_EQ(JoinJid({u"u@d", u""}), u"u@d");
  EXPECT_EQ(JoinJid({u"", u""}), u"");
  EXPECT_EQ((JidParts{u"a@b", u"zv_iOS"}).ToString(), u"a@b/zv_iOS");
  EXPECT_EQ(BareJidOf(u"a@b/c"), u"a@b");
}

struct ParseCase {
  const char16_t* jid;
  const char16_t* node;
  const char16_t* domain;
  const char16_t* resource;
};

class ParseJidTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseJidTest, CutsAtFirstAtAndSlash) {
  CString node = u"x", domain = u"y", resource = u"z";
  ParseJid(GetParam().jid, node, domain, resource);
  EXPECT_EQ(node, GetParam().node);
  EXPECT_EQ(domain, GetParam().domain);
  EXPECT_EQ(resource, GetParam().resource);
}

// Without an at sign the whole text, slash included, becomes the node: "d/uc" gives node "d/uc"
// and nothing else. With one, later separators stay in the part they fall in, so "u@d@e/r" has the
// domain "d@e".
INSTANTIATE_TEST_SUITE_P(Cases, ParseJidTest,
                         ::testing::Values(ParseCase{u"u@d/uc", u"u", u"d", u"uc"},
                                           ParseCase{u"u@d", u"u", u"d", u""},
                                           ParseCase{u"d/uc", u"d/uc", u"", u""},
                                           ParseCase{u"u@d/r/s@t", u"u", u"d", u"r/s@t"},
                                           ParseCase{u"u@d@e/r", u"u", u"d@e", u"r"},
                                           ParseCase{u"", u"", u"", u""}),
                         CaseName());

}  // namespace
