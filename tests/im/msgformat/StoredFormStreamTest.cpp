// The stored form is read as it streams by; these compare it with a reading through
// a whole document (the way it was read before) over texts that probe where the two
// could differ: repeated names, members of other types, containers at every level,
// numbers at the edges of their types, NUL characters.
#include <gtest/gtest.h>

#include <limits>

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "im/msgformat/ImMsgJson.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

CString StringOf(const JsonValue& value) {
  return CString(std::u16string_view(value.GetString(), value.GetStringLength()));
}

// Reads an optional sign and the digits after leading spaces or tabs, and stops at the first other
// character: "  -42abc" gives -42, and text without digits gives 0. Values too large for the type
// stick at its limits.
int64_t DecimalText(const CString& text) {
  int i = 0;
  while (i < text.GetLength() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.GetLength() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    int digit = text[i] - u'0';
    // Tested before multiplying, so the signed value never overflows. With 922337203685477580 read
    // so far, a digit 7 passes and gives the maximum, while a digit 8 makes the bound
    // 922337203685477579 and returns the limit.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int64_t TimestampOf(const JsonValue& value) {
  if (value.IsInt64()) return value.GetInt64();
  // Integers that fit int64_t have already returned, so what arrives here is above its maximum,
  // such as 18446744073709551615.
  if (value.IsUint64()) return std::numeric_limits<int64_t>::max();
  if (value.IsNumber()) {
    double d = value.GetDouble();
    // Doubles are limited before the cast, because converting one outside the range of int64_t is
    // undefined: -1.5e19 gives the minimum. The negated comparison would also catch NaN.
    if (!(d > -9.2e18)) return std::numeric_limits<int64_t>::min();
    if (d > 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
  }
  // A member of another type, such as true, null, an array or an object, counts as time 0 and does
  // not leave the old time in place.
  return value.IsString() ? DecimalText(StringOf(value)) : 0;
}

// The old items go even when the member is absent or not an array. Only the first member of that
// name is looked at, so "CItems":"x" followed by a real CItems array gives no items.
void ReadItems(const JsonValue& object, const char16_t* key, std::vector<ImMsgItem>& items) {
  items.clear();
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsArray()) return;
  for (const JsonValue& element : it->value.GetArray()) {
    // Elements that are not objects are skipped without looking inside them, but an empty object
    // still adds an empty item. Within an object only string members count, and a repeated name
    // keeps its last value: "Id":"a","Id":"b" gives b.
    if (!element.IsObject()) continue;
    ImMsgItem item;
    for (const auto& member : element.GetObject())
      if (member.value.IsString()) item[StringOf(member.name)] = StringOf(member.value);
    items.push_back(std::move(item));
  }
}

// The reading through a document.
int DocumentReading(const std::u16string& text, ImMsg& msg) {
  JsonDocument doc;
  // The iterative mode keeps the parser's nesting off the call stack, which the test with 100000
  // open brackets relies on.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  if (doc.HasParseError() || !doc.IsObject()) return 0;
  // The first member of a name decides, even if its type is wrong: with "Id":5,"Id":"second" the
  // field keeps its old value.
  auto text16 = [&](const char16_t* key, CString& field) {
    auto it = doc.FindMember(key);
    if (it != doc.MemberEnd() && it->value.IsString()) field = StringOf(it->value);
  };
  // IsInt accepts only integers in the int32_t range, so 1.0, true and 2147483648 leave the field
  // alone.
  auto int32 = [&](const char16_t* key, int32_t& field) {
    auto it = doc.FindMember(key);
    if (it != doc.MemberEnd() && it->value.IsInt()) field = it->value.GetInt();
  };
  text16(u"Id", msg.Id);
  text16(u"From", msg.From);
  text16(u"FromAs", msg.FromAs);
  text16(u"FromRs", msg.FromRs);
  text16(u"To", msg.To);
  text16(u"ToAs", msg.ToAs);
  text16(u"ToRs", msg.ToRs);
  text16(u"SessionId", msg.SessionId);
  int32(u"MsgType", msg.MsgType);
  int32(u"NeedAck", msg.NeedAck);
  int32(u"SetRead", msg.SetRead);
  auto dt = doc.FindMember(u"DateTime");
  // Unlike the fields above, the time is set by a member of any type; only an absent member keeps
  // the old one.
  if (dt != doc.MemberEnd()) msg.DateTime = TimestampToLocalDateTime(TimestampOf(dt->value));
  ReadItems(doc, u"CItems", msg.CItems);
  ReadItems(doc, u"SItems", msg.SItems);
  return 1;
}

// Starts from values that differ from the defaults, so the comparison shows whether a reading
// kept, replaced or cleared each of them.
ImMsg Prefilled() {
  ImMsg msg;
  msg.Id = u"old-id";
  msg.From = u"old@x";
  msg.SessionId = u"old-session";
  msg.MsgType = 9;
  msg.SetRead = 4;
  msg.DateTime = TimestampToLocalDateTime(1000000);
  msg.CItems = {Item({{kAttrId, u"9"}})};
  msg.SItems = {Item({{kAttrId, u"8"}})};
  return msg;
}

TEST(ImMsgFromJsonStreamTest, ReadsAsTheDocumentReadingDid) {
  const std::u16string texts[] = {
      u"{}",
      u"{\"Id\":\"first\",\"Id\":\"second\"}",
      u"{\"Id\":5,\"Id\":\"second\"}",
      u"{\"MsgType\":\"1\",\"MsgType\":2,\"NeedAck\":-7,\"SetRead\":2147483647}",
      u"{\"MsgType\":2147483648,\"NeedAck\":-2147483648,\"SetRead\":-2147483649}",
      u"{\"MsgType\":1.0,\"NeedAck\":true,\"SetRead\":null}",
      u"{\"DateTime\":{\"a\":1},\"DateTime\":5}",
      u"{\"DateTime\":[1,2]}",
      u"{\"DateTime\":true}",
      u"{\"DateTime\":null}",
      u"{\"DateTime\":\"  -42abc\"}",
      u"{\"DateTime\":\"99999999999999999999\"}",
      u"{\"DateTime\":18446744073709551615}",
      u"{\"DateTime\":9223372036854775807}",
      u"{\"DateTime\":9223372036854775808}",
      u"{\"DateTime\":-9223372036854775808}",
      u"{\"DateTime\":4294967295}",
      u"{\"DateTime\":-1.5e19}",
      u"{\"DateTime\":1425701106007000.7}",
      u"{\"CItems\":\"x\",\"CItems\":[{\"Id\":\"late\"}]}",
      u"{\"CItems\":[{\"Id\":\"a\",\"Id\":\"b\",\"T\":{\"Id\":\"c\"},\"U\":[\"d\",{\"e\":\"f\"}]},"
      u"[{\"Id\":\"in array\"}],{},\"s\",5,null,{\"x\":\"y\"}],\"SItems\":[[],{\"z\":\"1\"}]}",
      u"{\"SItems\":{\"Id\":\"obj\"},\"CItems\":[{\"a\":{\"b\":{\"c\":[[[{\"Id\":\"deep\"}]]]}},"
      u"\"after\":\"kept\"}]}",
      u"{\"Other\":{\"Id\":\"nested\",\"CItems\":[{\"Id\":\"no\"}]},\"From\":\"f\",\"To\":\"t\","
      u"\"FromAs\":\"fa\",\"FromRs\":\"fr\",\"ToAs\":\"ta\",\"ToRs\":\"tr\",\"SessionId\":\"s\"}",
      u"{\"id\":\"case\",\"ID\":\"case\",\"Id \":\"space\"}",
      u"{\"Id\":\"a\\u0000b\",\"CItems\":[{\"k\\u0000\":\"v\\u0000\"}],"
      u"\"Id\\u0000\":\"not the id\",\"From\\u0000\":\"not the sender\"}",
  };
  for (const std::u16string& text : texts) {
    ImMsg expected = Prefilled(), got = Prefilled();
    ASSERT_EQ(DocumentReading(text, expected), 1) << U8(CString(text));
    ASSERT_EQ(ImMsgFromJson(CString(text), got), 1) << U8(CString(text));
    EXPECT_EQ(Describe(got), Describe(expected)) << U8(CString(text));

    // The second round starts from an empty message and compares the Fresh entry point. Both
    // messages get the same fixed time, because the one set at construction could differ between
    // them.
    ImMsg freshExpected, fresh;
    freshExpected.DateTime = fresh.DateTime = TimestampToLocalDateTime(77);
    ASSERT_EQ(DocumentReading(text, freshExpected), 1);
    ASSERT_EQ(ImMsgFromJsonFresh(text.c_str(), fresh), 1) << U8(CString(text));
    EXPECT_EQ(Describe(fresh), Describe(freshExpected)) << U8(CString(text));
  }
}

// Covers roots that are not objects, an object left open, content after the end, and 100000 arrays
// opened inside an item list. The last one must be refused without exhausting the stack.
TEST(ImMsgFromJsonStreamTest, RefusesWhatTheDocumentReadingRefused) {
  std::u16string deepInside = u"{\"CItems\":[" + std::u16string(100000, u'[');
  const std::u16string texts[] = {u"[{\"Id\":\"x\"}]", u"\"Id\"",           u"5",      u"null",
                                  u"{\"Id\":\"x\"",    u"{\"Id\":\"x\"}{}", deepInside};
  for (const std::u16string& text : texts) {
    ImMsg doc = Prefilled(), msg = Prefilled(), fresh;
    EXPECT_EQ(DocumentReading(text, doc), 0);
    EXPECT_EQ(ImMsgFromJson(CString(text), msg), 0) << U8(CString(text)).substr(0, 40);
    // A refusal must leave no trace, even when part of the text was readable, as in the unclosed
    // object whose Id had already gone by.
    EXPECT_EQ(Describe(msg), Describe(Prefilled()));
    EXPECT_EQ(ImMsgFromJsonFresh(text.c_str(), fresh), 0);
  }
}

}  // namespace
