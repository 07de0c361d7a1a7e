// A page reads each row's usual text straight from SQLite's UTF-8 and any other through
// its UTF-16 form: either way the messages are those the general parser reads from the
// text as SQLite gives it in UTF-16.
#include <gtest/gtest.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kT0 = 1425701106007000;
constexpr char16_t kBob[] = u"bob@zalvo.test";

CString Serialized(const ImMsg& msg) {
  ImJsonSerializer serializer;
  CString json;
  serializer.Serialize(msg, json);
  return json;
}

class PageTextTest : public StoreFixture {};

TEST_F(PageTextTest, PageReadsEveryTextAsTheGeneralParserReadsIt) {
  const std::u16string texts[] = {
      u"plain ASCII",
      u"\u4f60\u597d, \u00e9t\u00e9",
      u"\U0001F600 and \U0010FFFF",
      u"quote \" backslash \\ slash / tab \t newline \n return \r",
      std::u16string(u"control \x01 \x1f and delete \x7f"),
      std::u16string(u"lone high \xd83d here"),
      std::u16string(u"lone low \xde00 here"),
      u"non-characters \uFFFE \uFFFF \uFFFD",
      u"",
  };
  int n = 0;
  for (const std::u16string& text : texts) {
    ImMsg msg = Msg(kBob, CString::Formatted(u"m%d", n), kT0 + n, CString(text));
    msg.From = CString(text);  // header texts too
    store->Set(msg);
    ++n;
  }
  std::vector<ImMsg> page;
  store->GetPage(kBob, TimestampToLocalDateTime(kT0 + 1000), page, 0, 100, 1);
  ASSERT_EQ(page.size(), std::size(texts));

  CppSQLite3DB other;
  other.open(path);
  for (const ImMsg& read : page) {
    CppSQLite3Statement stmt =
        other.compileStatement(u"SELECT Data FROM \"bob@zalvo.test\" WHERE Id=?");
    stmt.bind(1, read.Id.GetString());
    CppSQLite3Query q = stmt.execQuery();
    ASSERT_FALSE(q.eof()) << U8(read.Id);
    ImMsg expected;
    ASSERT_EQ(ImMsgFromJsonGeneral(q.getStringField(u"Data"), expected), 1);
    EXPECT_EQ(U8(Serialized(read)), U8(Serialized(expected)));
  }
}

// The usual text is taken from UTF-8 (no second reading); the unusual ones say so.
TEST(ImMsgFromJsonUtf8Test, UsualTextIsReadFromUtf8) {
  ImMsg fresh;
  bool timeRead = false;
  EXPECT_EQ(ImMsgFromJsonUtf8Fresh(
                "{\"Id\":\"a\",\"DateTime\":1425701106007000,\"CItems\":[{\"Text\":"
                "\"\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80 \\n\"}]}",
                fresh, &timeRead),
            1);
  EXPECT_TRUE(timeRead);
  ASSERT_EQ(fresh.CItems.size(), 1u);
  EXPECT_EQ(fresh.CItems[0][u"Text"], CString(u"\u4f60\u597d \U0001F600 \n"));
  for (const char* unusual : {"{\"Id\":\"\xed\xa0\xbd\"}", "{\"Id\":\"\xef\xbf\xbf\"}",
                              "{\"Id\":\"\xc0\xaf\"}", "{\"Id\":\"\x80\"}", "{\"Id\":1.5}",
                              "{\"Id\":\"\\u0041\"}", "[]"}) {
    ImMsg other;
    EXPECT_EQ(ImMsgFromJsonUtf8Fresh(unusual, other), -1) << unusual;
    EXPECT_TRUE(other.Id.IsEmpty());  // fresh again, for the UTF-16 reading
  }
}

}  // namespace
