/*
 * Pins down which JIDs IsPathSafeJid accepts. A table covers ids that fit in a literal; separate
 * tests cover the length limit and a NUL inside the id, which a bare pointer in the table would
 * cut short.
 */
#include <gtest/gtest.h>

#include <string>

#include "org/records/JidPathCheck.h"
#include "tests/org/OrgTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

struct JidCase {
  const char16_t* jid;
  bool safe;
};

class JidPathTable : public ::testing::TestWithParam<JidCase> {};

TEST_P(JidPathTable, IsPathSafeJid_Rule) {
  EXPECT_EQ(IsPathSafeJid(GetParam().jid), GetParam().safe) << U8(CString(GetParam().jid));
}

// Refused are slashes either way, two dots in a row, a second @, an empty side of the @, and a
// domain that starts or ends with a dot. A single dot inside either part is fine.
INSTANTIATE_TEST_SUITE_P(
    Cases, JidPathTable,
    ::testing::Values(JidCase{u"zhang.san@example.com", true}, JidCase{u"user@127.0.0.1", true},
                      JidCase{u"张三@例子.中国", true}, JidCase{u"pa_news@example.com", true},
                      JidCase{u"example.com", true},  // a domain JID
                      JidCase{u"", false}, JidCase{u"../evil@x", false}, JidCase{u"a/b@x", false},
                      JidCase{u"a@x/uc", false}, JidCase{u"a\\b@x", false},
                      JidCase{u"a@x..y", false}, JidCase{u"..", false}, JidCase{u".", false},
                      JidCase{u"a@.x", false}, JidCase{u"a@x.", false}, JidCase{u"@x", false},
                      JidCase{u"a@", false}, JidCase{u"a@b@c", false}, JidCase{u"a b@x", false},
                      JidCase{u"a\nb@x", false}, JidCase{u"a'b@x", false}, JidCase{u"a:b@x", false},
                      JidCase{u"a<b@x", false}),
    CaseName());

TEST(JidPathCheckTest, IsPathSafeJid_LengthCountsUtf8Bytes) {
  const CString domain = u"@x.cn";
  // The domain is five ASCII bytes, so this id has exactly kMaxJidFileNameBytes and passes; one
  // more letter fails.
  CString ascii(u'a', kMaxJidFileNameBytes - domain.GetLength());
  EXPECT_TRUE(IsPathSafeJid(ascii + domain));
  EXPECT_FALSE(IsPathSafeJid(ascii + u"a" + domain));
  // 80 ideographs are 240 bytes in UTF-8.
  EXPECT_FALSE(IsPathSafeJid(CString(u'张', 80) + domain));
}

TEST(JidPathCheckTest, IsPathSafeJid_NulInsideIsRejected) {
  std::u16string withNul = u"a@x";
  withNul.insert(1, 1, u'\0');
  EXPECT_FALSE(IsPathSafeJid(CString(withNul)));
}

}  // namespace
