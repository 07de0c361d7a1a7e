// The stored form is read by a quicker reader of the usual shape, which hands
// anything else to the general parser. Both must give the same message (and the
// same refusals) for every text: a table of texts at the quicker reader's edges, and
// serialized messages with texts of every kind of character.
#include <gtest/gtest.h>

#include <random>

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

ImMsg Prefilled() {
  ImMsg msg(TimestampToLocalDateTime(1000000));
  msg.Id = u"old-id";
  msg.SessionId = u"old-session";
  msg.MsgType = 9;
  msg.CItems = {Item({{kAttrId, u"9"}})};
  return msg;
}

// Both readings of the text, into a prefilled and into a fresh message.
void ExpectSameReading(const std::u16string& text) {
  SCOPED_TRACE(U8(CString(text)).substr(0, 200));
  ImMsg general = Prefilled(), usual = Prefilled();
  const int generalResult = ImMsgFromJsonGeneral(text.c_str(), general);
  EXPECT_EQ(ImMsgFromJson(text.c_str(), usual), generalResult);
  EXPECT_EQ(Describe(usual), Describe(general));

  const Poco::LocalDateTime at = TimestampToLocalDateTime(77);
  ImMsg fresh(at), freshGeneral(at);
  bool timeRead = false;
  const int freshResult = ImMsgFromJsonFresh(text.c_str(), fresh, &timeRead);
  EXPECT_EQ(freshResult, generalResult);
  if (freshResult && ImMsgFromJsonGeneral(text.c_str(), freshGeneral)) {
    if (!timeRead) freshGeneral.DateTime = at;
    EXPECT_EQ(Describe(fresh), Describe(freshGeneral));
  }
}

TEST(ImMsgFromJsonQuickTest, EdgesReadAsTheGeneralParserReadsThem) {
  const std::u16string texts[] = {
      u"{}",
      u" \t\r\n{ \"Id\" : \"a\" , \"To\"\t:\n\"b\" } \r\n",
      u"{\"Id\":\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"}",
      u"{\"Id\":\"\\u0041\\u00e9\",\"From\":\"x\"}",
      u"{\"Id\":\"\\ud83d\\ude00\"}",
      u"{\"Id\":\"\\ud83d\"}",
      u"{\"Id\":\"\\x\"}",
      u"{\"Id\":\"tab\there\"}",
      u"{\"Id\":\"\U0001F600 \u4f60\u597d \xd83d alone\"}",
      u"{\"MsgType\":0,\"NeedAck\":-0,\"SetRead\":00}",
      u"{\"MsgType\":-,\"NeedAck\":1}",
      u"{\"MsgType\":1e2,\"NeedAck\":1E2,\"SetRead\":1.5}",
      u"{\"MsgType\":2147483647,\"NeedAck\":2147483648,\"SetRead\":-2147483648}",
      u"{\"MsgType\":-2147483649,\"DateTime\":4294967295}",
      u"{\"DateTime\":4294967296}",
      u"{\"DateTime\":999999999999999999}",
      u"{\"DateTime\":1000000000000000000}",
      u"{\"DateTime\":-999999999999999999}",
      u"{\"DateTime\":\"1425701106007000\"}",
      u"{\"NeedAck\":true,\"SetRead\":false,\"MsgType\":null,\"To\":tru}",
      u"{\"CItems\":[],\"SItems\":[{}]}",
      u"{\"CItems\":[{\"Id\":\"0\",\"Type\":\"Text\",\"Text\":\"x\"},{\"Id\":\"1\",\"Id\":\"2\"}]}",
      u"{\"CItems\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{\"Id\":\"deep\"}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
      u"{\"Id\":\"a\",}",
      u"{\"CItems\":[{\"Id\":\"a\"},]}",
      u"{\"Id\":\"a\" \"To\":\"b\"}",
      u"{\"Id\":\"a\"}x",
      u"{\"Id\":\"a\"",
      u"{\"Id\":\"a",
      u"{\"Id\"}",
      u"{Id:\"a\"}",
      u"[]",
      u"",
      u"   ",
  };
  for (const std::u16string& text : texts) ExpectSameReading(text);
}

// Messages as the store writes them, with texts drawn from every kind of character
// (escaped ones, surrogates, CJK, ASCII).
TEST(ImMsgFromJsonQuickTest, StoredMessagesReadAsTheGeneralParserReadsThem) {
  std::mt19937 random(42);
  const char16_t pool[] = {u'a', u'Z',    u'0',    u' ',    u'"',    u'\\',   u'/',    u'\n',
                           u'\r', u'\t',  u'\b',   u'\f',   0x01,    0x1f,    0x7f,    0xe9,
                           0x4f60, 0xd83d, 0xde00, 0xfffd, u'{',    u'}',    u'[',    u':'};
  auto text = [&](int maxLength) {
    std::u16string s(random() % (maxLength + 1), u'a');
    for (char16_t& c : s) c = pool[random() % std::size(pool)];
    return CString(s);
  };
  ImJsonSerializer serializer;
  for (int n = 0; n < 500; ++n) {
    ImMsg msg(TimestampToLocalDateTime(static_cast<int64_t>(random()) * 1000 - 2000000000));
    msg.Id = text(40);
    msg.From = text(20);
    msg.FromAs = text(3);
    msg.FromRs = text(5);
    msg.To = text(20);
    msg.SessionId = text(20);
    msg.MsgType = static_cast<int32_t>(random()) - 1000000;
    msg.NeedAck = static_cast<int32_t>(random() % 3);
    msg.SetRead = -static_cast<int32_t>(random() % 3);
    for (int i = static_cast<int>(random() % 4); i > 0; --i)
      msg.CItems.push_back({{kAttrId, text(2)}, {kAttrType, kItemText}, {kAttrText, text(60)}});
    for (int i = static_cast<int>(random() % 3); i > 0; --i)
      msg.SItems.push_back({{text(6), text(8)}});
    CString json;
    serializer.Serialize(msg, json);
    ExpectSameReading(json.str());
  }
}

}  // namespace
