/*
 * Checks the JSON form in which messages are stored, both as it is written and as it is read back.
 * Sample supplies one message that the writing test compares byte for byte, and the round-trip
 * test edits copies of it before writing and reading them. The remaining tests give hand-written
 * JSON to ImMsgFromJson: members that are missing or of the wrong type are tolerated, but text
 * that does not parse as an object returns 0 and leaves the message as it was.
 */
#include <gtest/gtest.h>

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

// The item attributes are listed out of key order, and some values are empty, so the written text
// shows both the sorting and that empty strings are not dropped.
ImMsg Sample() {
  ImMsg msg;
  msg.Id = u"m1";
  msg.From = u"a@x";
  msg.FromAs = u"r@riduzezezozo.x";
  msg.FromRs = u"uc";
  msg.To = u"b@x";
  msg.ToAs = u"";
  msg.ToRs = u"DU_Vuvora";
  msg.SessionId = u"r@riduzezezozo.x";
  msg.MsgType = 3;
  msg.NeedAck = 1;
  msg.SetRead = -2;
  msg.DateTime = TimestampToLocalDateTime(1425701106007000);  // 2015-03-07T04:05:06.007Z
  // Holds a quote, a backslash, a tab, a line feed and a Chinese character; the first four must
  // come out escaped and the last as it is.
  msg.CItems = {Item({{kAttrType, kItemText}, {kAttrId, u"0"}, {kAttrText, u"q\"b\\t\tl\n中"}}),
                Item({{kAttrId, u"1"}, {kAttrType, kItemImage}, {kAttrUrl, u""}, {u"a", u"z"}})};
  msg.SItems = {Item({{kAttrId, u"2"}, {kAttrType, kItemLayout}, {kAttrLayoutType, u"Warp"}})};
  return msg;
}

TEST(ImJsonSerializerTest, Serialize_WritesCompactObjectInFieldOrder) {
  CString out;
  ASSERT_EQ(ImJsonSerializer().Serialize(Sample(), out), 1);
  // Fields come in a fixed order, but the keys of an item are sorted by character code, so the
  // lower-case "a" follows "Url".
  EXPECT_EQ(
      U8(out),
      "{\"Id\":\"m1\",\"From\":\"a@x\",\"FromAs\":\"r@riduzezezozo.x\",\"FromRs\":\"uc\","
      "\"To\":\"b@x\",\"ToAs\":\"\",\"ToRs\":\"DU_Vuvora\",\"SessionId\":\"r@riduzezezozo.x\","
      "\"MsgType\":3,\"NeedAck\":1,\"SetRead\":-2,\"DateTime\":1425701106007000,"
      "\"CItems\":[{\"Id\":\"0\",\"Text\":\"q\\\"b\\\\t\\tl\\n中\",\"Type\":\"Text\"},"
      "{\"Id\":\"1\",\"Type\":\"Image\",\"Url\":\"\",\"a\":\"z\"}],"
      "\"SItems\":[{\"Id\":\"2\",\"LayoutType\":\"Warp\",\"Type\":\"Layout\"}]}");
}

TEST(ImJsonSerializerTest, RoundTrip_KeepsEveryFieldAndItem) {
  std::u16string hostile = u"ctl\x01\x1f \"q\" \\ / \U0001F600 ";
  hostile += std::u16string(1, u'\xD800');  // a lone surrogate stays as it is
  // The length makes the text far larger than an ordinary field, in case a reader or writer works
  // with a buffer of limited size.
  hostile += std::u16string(50000, u'y');
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so the hostile text is
    // handed in as an argument.
    void (*edit)(ImMsg&, const std::u16string&);
  } cases[] = {
      {"sample", [](ImMsg&, const std::u16string&) {}},
      {"no items",
       [](ImMsg& m, const std::u16string&) {
         m.CItems.clear();
         m.SItems.clear();
       }},
      {"hostile texts",
       [](ImMsg& m, const std::u16string& h) {
         m.Id = h;
         m.CItems[0][kAttrText] = h;
         // Uses the text as an attribute name too, since names need the same escaping as values.
         m.CItems[1][h] = h;
       }},
      {"earliest time", [](ImMsg& m, const std::u16string&) { m.DateTime = MinLocalDateTime(); }},
      {"latest time", [](ImMsg& m, const std::u16string&) { m.DateTime = MaxLocalDateTime(); }},
  };
  for (const Case& c : cases) {
    ImMsg msg = Sample();
    c.edit(msg, hostile);
    CString json;
    ImJsonSerializer().Serialize(msg, json);
    ImMsg back;
    ASSERT_EQ(ImMsgFromJson(json, back), 1) << c.name;
    EXPECT_EQ(Describe(back), Describe(msg)) << c.name;
  }
}

// A wrong type is ignored, but a time out of range is clamped: -5 becomes 0 and 1e300 becomes
// 31000000000000000. By contrast, SetRead given as 4294967296 does not fit its type and stays 0.
// In the mixed array only the object yields an item, and only its string member is kept.
TEST(ImMsgFromJsonTest, ImMsgFromJson_ReadsWhatIsThere) {
  struct Case {
    const char* name;
    const char16_t* json;
    const char* expected;
  } cases[] = {
      {"absent members keep defaults", u"{\"Id\":\"x\"}",
       "Id=x From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 SetRead=0 "
       "DateTime=* CItems=[] SItems=[]"},
      {"time as decimal text", u"{\"DateTime\":\"1425701106007000\"}",
       "Id= From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 SetRead=0 "
       "DateTime=1425701106007000 CItems=[] SItems=[]"},
      {"time out of range is clamped", u"{\"DateTime\":-5}",
       "Id= From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 SetRead=0 "
       "DateTime=0 CItems=[] SItems=[]"},
      {"huge time", u"{\"DateTime\":1e300}",
       "Id= From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 SetRead=0 "
       "DateTime=31000000000000000 CItems=[] SItems=[]"},
      {"members of other types are ignored",
       u"{\"Id\":5,\"From\":null,\"MsgType\":\"7\",\"NeedAck\":1.5,\"SetRead\":4294967296,"
       u"\"CItems\":[1,\"s\",{\"Id\":\"a\",\"n\":2,\"o\":{}},[]],\"SItems\":{}}",
       "Id= From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 SetRead=0 "
       "DateTime=* CItems=[{Id=a;}] SItems=[]"},
      {"escapes", u"{\"Id\":\"\\u4e2d\\n\\\"\"}",
       "Id=中\n\" From= FromAs= FromRs= To= ToAs= ToRs= SessionId= MsgType=0 NeedAck=0 "
       "SetRead=0 DateTime=* CItems=[] SItems=[]"},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    ASSERT_EQ(ImMsgFromJson(c.json, msg), 1) << c.name;
    std::string got = Describe(msg);
    std::string expected = c.expected;
    // "*": the constructor's current time, not compared.
    size_t star = expected.find("DateTime=*");
    // The offset found in the expected text is used in the actual one as well. That works because
    // everything before the time has to be equal anyway; if it is not, the comparison fails as it
    // should.
    if (star != std::string::npos) {
      // The time ends at the space before CItems, so the replacement removes exactly the digits.
      size_t end = got.find(' ', star);
      got.replace(star, end - star, "DateTime=*");
    }
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(ImMsgFromJsonTest, ImMsgFromJson_UnreadableText_LeavesMessageUntouched) {
  // Deep nesting that is never closed must end in a refusal, not in a stack overflow.
  std::u16string deep(100000, u'[');
  for (const std::u16string& text :
       {std::u16string(u""), std::u16string(u"{"), std::u16string(u"{\"Id\":\"x\"} trailing"),
        std::u16string(u"[1,2]"), std::u16string(u"\"text\""), std::u16string(u"{'Id':'x'}"),
        deep}) {
    ImMsg msg;
    msg.Id = u"keep";
    // The text in the failure message is cut to 40 characters because one of the cases is 100000
    // long.
    EXPECT_EQ(ImMsgFromJson(text, msg), 0) << U8(CString(text)).substr(0, 40);
    EXPECT_EQ(U8(msg.Id), "keep");
  }
}

// An escaped low surrogate without its high one before it does not parse (the program
// writes no surrogate escape) instead of reaching the parser's assert; an escaped pair
// is one character, and a raw surrogate in the text stays as it is.
TEST(ImMsgFromJsonTest, ImMsgFromJson_LoneEscapedLowSurrogate_IsUnreadable) {
  // The escapes vary the case of the hex digits, the place in the text and the preceding
  // character. One sits in a member name, and the last text has a high surrogate before a complete
  // pair and a stray low one after it.
  for (const char16_t* text :
       {u"{\"Id\":\"\\uDd70\"}", u"{\"Id\":\"a\\udc00b\"}", u"{\"Id\":\"\\u0041\\uDFFF\"}",
        u"{\"Da70\\uDd70\\u\x16\"}", u"{\"Id\":\"\\uD83D\\uD83D\\uDE00\\uDE00\"}"}) {
    ImMsg msg;
    msg.Id = u"keep";
    EXPECT_EQ(ImMsgFromJson(text, msg), 0) << U8(CString(text));
    EXPECT_EQ(U8(msg.Id), "keep");
  }
  ImMsg pair;
  // The JSON starts with an escaped backslash followed by the plain letters uDC00, which must not
  // be taken for a surrogate escape; the real pair after it becomes U+1F600.
  ASSERT_EQ(ImMsgFromJson(u"{\"Id\":\"\\\\uDC00\\uD83D\\uDE00\"}", pair), 1);
  EXPECT_EQ(pair.Id.str(), u"\\uDC00\U0001F600");
}

}  // namespace
