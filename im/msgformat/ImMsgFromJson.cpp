#include "im/msgformat/ImMsgFromJson.h"

#include <cstdint>
#include <limits>

#include "core/log/Log.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgJson.h"

namespace {

CString StringOf(const JsonValue& value) {
  return CString(std::u16string_view(value.GetString(), value.GetStringLength()));
}

void ReadString(const JsonValue& object, const char16_t* key, CString& field) {
  auto it = object.FindMember(key);
  if (it != object.MemberEnd() && it->value.IsString()) field = StringOf(it->value);
}

void ReadInt(const JsonValue& object, const char16_t* key, int32_t& field) {
  auto it = object.FindMember(key);
  if (it != object.MemberEnd() && it->value.IsInt()) field = it->value.GetInt();
}

// Leading blanks, a sign and decimal digits, as the C library reads a 64-bit
// integer; saturates instead of overflowing.
int64_t DecimalText(const CString& text) {
  int i = 0;
  while (i < text.GetLength() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.GetLength() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    int digit = text[i] - u'0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int64_t TimestampOf(const JsonValue& value) {
  if (value.IsInt64()) return value.GetInt64();
  if (value.IsUint64()) return std::numeric_limits<int64_t>::max();
  if (value.IsNumber()) {
    double d = value.GetDouble();
    if (!(d > -9.2e18)) return std::numeric_limits<int64_t>::min();  // also NaN
    if (d > 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
  }
  return value.IsString() ? DecimalText(StringOf(value)) : 0;
}

void ReadItems(const JsonValue& object, const char16_t* key, std::vector<ImMsgItem>& items) {
  items.clear();
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsArray()) return;
  for (const JsonValue& element : it->value.GetArray()) {
    if (!element.IsObject()) continue;
    ImMsgItem item;
    for (const auto& member : element.GetObject()) {
      if (member.value.IsString()) item[StringOf(member.name)] = StringOf(member.value);
    }
    items.push_back(std::move(item));
  }
}

}  // namespace

int ImMsgFromJson(const CString& text, ImMsg& msg) {
  JsonDocument doc;
  // Iterative parsing: nesting depth cannot exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.GetString());
  if (doc.HasParseError()) {
    LogPrint(u"Json parse error : %d", static_cast<int>(doc.GetParseError()));
    return 0;
  }
  if (!doc.IsObject()) {
    // Not a message: leave it untouched, as for text that does not parse.
    LogPrint(u"Json parse error : %d", -1);
    return 0;
  }
  ReadString(doc, u"Id", msg.Id);
  ReadString(doc, u"From", msg.From);
  ReadString(doc, u"FromAs", msg.FromAs);
  ReadString(doc, u"FromRs", msg.FromRs);
  ReadString(doc, u"To", msg.To);
  ReadString(doc, u"ToAs", msg.ToAs);
  ReadString(doc, u"ToRs", msg.ToRs);
  ReadString(doc, u"SessionId", msg.SessionId);
  ReadInt(doc, u"MsgType", msg.MsgType);
  ReadInt(doc, u"NeedAck", msg.NeedAck);
  ReadInt(doc, u"SetRead", msg.SetRead);
  auto dt = doc.FindMember(u"DateTime");
  if (dt != doc.MemberEnd()) msg.DateTime = TimestampToLocalDateTime(TimestampOf(dt->value));
  ReadItems(doc, u"CItems", msg.CItems);
  ReadItems(doc, u"SItems", msg.SItems);
  return 1;
}
