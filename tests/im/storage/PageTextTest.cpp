// A page reads each row's usual text straight from SQLite's UTF-8 and any other through
// its UTF-16 form: either way the messages are those the general parser reads from the
// text as SQLite gives it in UTF-16.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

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

// Bytes another program may have left in the file, in a header text, an item's value and
// an item's name: a page reads each row as the general parser reads SQLite's UTF-16 form of
// it, and a well-formed text straight from the UTF-8 as its own characters.
TEST_F(PageTextTest, RawBytesReadAsTheirUtf16FormReadsThem) {
  struct Case {
    std::string json;  // the text between its quotes
    bool wellFormed;
    std::u16string expected;  // when well formed
  };
  std::vector<Case> cases = {
      {"", true, u""},
      {"plain ASCII", true, u"plain ASCII"},
      {"\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c", true, u"\u4f60\u597d\u4e16\u754c"},
      {"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true, u"\U0001F600 \U0010FFFF"},
      {"\xc3\xa9t\xc3\xa9 \xe4\xbd\xa0\xc3\xa9\xf0\x9f\x98\x80\xe5\xa5\xbd", true,
       u"\u00e9t\u00e9 \u4f60\u00e9\U0001F600\u597d"},
      {"\\\" \\\\ \\/ \\b\\f\\n\\r\\t \xe4\xbd\xa0\\\"", true, u"\" \\ / \b\f\n\r\t \u4f60\""},
      {"\\u0041\\u4f60", false, u""},
      // Overlong forms, encoded surrogates, beyond U+10FFFF, lone continuation and lead
      // bytes, and the two non-characters a reading from UTF-8 leaves to SQLite.
      {"\xc0\xaf \xc1\xbf", false, u""},
      {"\xe0\x80\xaf", false, u""},
      {"\xe0\x9f\xbf", false, u""},
      {"\xf0\x80\x80\xaf", false, u""},
      {"\xf0\x8f\xbf\xbf", false, u""},
      {"\xed\xa0\x80", false, u""},
      {"\xed\xbf\xbf", false, u""},
      {"\xed\xa0\xbd\xed\xb8\x80", false, u""},
      {"\xf4\x90\x80\x80", false, u""},
      {"\xf5\x80\x80\x80 \xf8\x88\x80\x80\x80", false, u""},
      {"a\x80z \xbf", false, u""},
      {"\xfe \xff", false, u""},
      {"\xef\xbf\xbe", false, u""},
      {"\xe4\xbd\xa0\xef\xbf\xbf", false, u""},
  };
  // Every character cut short at every byte, at the end of the text and before more.
  for (const std::string whole : {"\xc3\xa9", "\xe4\xbd\xa0", "\xf0\x9f\x98\x80"}) {
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      cases.push_back({"x" + whole.substr(0, cut), false, u""});
      cases.push_back({whole.substr(0, cut) + "y", false, u""});
      cases.push_back({"\xe4\xbd\xa0" + whole.substr(0, cut) + "\xe5\xa5\xbd", false, u""});
      cases.push_back({whole.substr(0, cut) + "\\n", false, u""});
    }
  }
  // Long texts: ASCII, CJK, emoji, and CJK with one byte wrong at its end.
  std::string cjk, emoji;
  for (int i = 0; i < 100000; ++i) cjk += "\xe4\xbd\xa0", emoji += "\xf0\x9f\x98\x80";
  cases.push_back({std::string(100000, 'a'), true, std::u16string(100000, u'a')});
  cases.push_back({cjk, true, std::u16string(100000, u'\u4f60')});
  std::u16string emojiText;
  for (int i = 0; i < 100000; ++i) emojiText += u"\U0001F600";
  cases.push_back({emoji, true, emojiText});
  cases.push_back({cjk + "\xe4\xbd", false, u""});

  // The table, made by the store; the rows put in as bytes through a connection of our own.
  store->Set(Msg(kBob, u"first", kT0, u"first"));
  CppSQLite3DB other;
  other.open(path);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other.handle(),
                               "INSERT INTO \"bob@zalvo.test\"(Id, DateTime, TextOnly, MsgType, "
                               "ItemType, Data) VALUES(?, ?, '', 0, '(Text)', ?)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::string id = "raw" + std::to_string(n);
    const int64_t time = kT0 + 1 + static_cast<int64_t>(n);
    const std::string& text = cases[n].json;
    const std::string data =
        "{\"Id\":\"" + id + "\",\"From\":\"" + text +
        "\",\"SessionId\":\"bob@zalvo.test\",\"DateTime\":" + std::to_string(time) +
        ",\"CItems\":[{\"Id\":\"0\",\"Text\":\"" + text + "\",\"Type\":\"Text\",\"z" + text +
        "\":\"name\"}]}";
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, time);
    sqlite3_bind_text(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << n;
    sqlite3_reset(insert);

    ImMsg fresh;
    const int read = ImMsgFromJsonUtf8Fresh(data.c_str(), fresh);
    EXPECT_EQ(read, cases[n].wellFormed ? 1 : -1) << n;
    if (read == 1) {
      EXPECT_TRUE(fresh.From.str() == cases[n].expected) << n;
      ASSERT_EQ(fresh.CItems.size(), 1u) << n;
      EXPECT_TRUE(fresh.CItems[0][u"Text"].str() == cases[n].expected) << n;
      EXPECT_EQ(fresh.CItems[0][CString(u"z" + cases[n].expected)], CString(u"name")) << n;
    }
  }
  sqlite3_finalize(insert);

  std::vector<ImMsg> page;
  store->GetPage(kBob, TimestampToLocalDateTime(kT0 + 1000000), page, 0, 1000, 1);
  ASSERT_EQ(page.size(), cases.size() + 1);
  for (const ImMsg& read : page) {
    CppSQLite3Statement stmt =
        other.compileStatement(u"SELECT Data FROM \"bob@zalvo.test\" WHERE Id=?");
    stmt.bind(1, read.Id.GetString());
    CppSQLite3Query q = stmt.execQuery();
    ASSERT_FALSE(q.eof()) << U8(read.Id);
    ImMsg expected;
    ASSERT_EQ(ImMsgFromJsonGeneral(q.getStringField(u"Data"), expected), 1) << U8(read.Id);
    EXPECT_TRUE(Serialized(read) == Serialized(expected)) << U8(read.Id);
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
