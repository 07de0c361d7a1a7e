/*
 * Pins down which ids pass as a conversation's table name, and how search text is escaped and
 * wrapped into a LIKE pattern.
 */
#include <gtest/gtest.h>

#include "im/storage/SearchPattern.h"
#include "im/storage/SessionTableName.h"
#include "platform/base/TextConv.h"

namespace {

TEST(SessionTableNameTest, IsSessionTableName_AcceptsOnlyConversationForms) {
  struct Case {
    std::u16string id;
    bool accepted;
  } cases[] = {
      {u"bob@zalvo.test", true},
      {u"r1@riduzezezozo.zalvo.test", true},
      {u"pub@wypublic.zalvo.test~me@zalvo.test", true},
      {u"o'neil@zalvo.test", true},
      {u"a~b@zalvo.test", true},
      {u"张三@例子.测试", true},
      {u"LocalInfo", false},
      {u"sqlite_master", false},
      {u"", false},
      {u"@zalvo.test", false},
      {u"bob@", false},
      {u"bob@zalvo.test/uc", false},
      {u"bob@zal'vo.test", false},
      {u"a@b@c", false},
      {u"a b@zalvo.test", false},
      {u"a@b~c", false},
      {u"~a@b", true},  // "~" may stand in a node
      {std::u16string(u"a@b") + u'\0', false},
      {u"a\x01@b", false},
      {std::u16string(u"a") + u'\xD800' + u"@b", false},
      {std::u16string(4000, u'a') + u"@b", false},
  };
  for (const Case& c : cases) {
    // The failure message shows at most 40 code units, since one refused id is over 4000 long.
    EXPECT_EQ(IsSessionTableName(CString(c.id)), c.accepted) << CStringToUtf8(c.id.substr(0, 40));
  }
}

TEST(SearchPatternTest, MakeSearchPattern_EscapesWithAmpersand) {
  // Each of &, _, % and [ gets an & before it, while ] and ' pass unchanged; the outer % let the
  // text match anywhere.
  EXPECT_EQ(CStringToUtf8(MakeSearchPattern(u"a&b_c%d[e]'f")), "%a&&b&_c&%d&[e]'f%");
  // Empty text leaves only the two outer wildcards.
  EXPECT_EQ(CStringToUtf8(MakeSearchPattern(u"")), "%%");
}

}  // namespace
