/*
 * Streams a message into a UTF-16 buffer as one JSON object, with no document built in between.
 * Item values all go out as texts, the only kind ImMsgFromJson keeps in an item. The result
 * replaces out only once the object is closed.
 */
#include "im/msgformat/ImJsonSerializer.h"

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgJson.h"

namespace {

// The length is passed, so a NUL inside the text does not end it early.
void WriteString(JsonWriter& writer, const CString& text) {
  writer.String(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()));
}

void WriteMember(JsonWriter& writer, const char16_t* key, const CString& value) {
  writer.Key(key);
  WriteString(writer, value);
}

// An empty list still writes its key, with [] as the value.
void WriteItems(JsonWriter& writer, const char16_t* key, const std::vector<ImMsgItem>& items) {
  writer.Key(key);
  writer.StartArray();
  for (const ImMsgItem& item : items) {
    writer.StartObject();
    for (const auto& [name, value] : item) {
      writer.Key(name.GetString(), static_cast<rapidjson::SizeType>(name.GetLength()));
      WriteString(writer, value);
    }
    writer.EndObject();
  }
  writer.EndArray();
}

}  // namespace

int ImJsonSerializer::Serialize(const ImMsg& msg, CString& out) {
  JsonBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteMember(writer, u"Id", msg.Id);
  WriteMember(writer, u"From", msg.From);
  WriteMember(writer, u"FromAs", msg.FromAs);
  WriteMember(writer, u"FromRs", msg.FromRs);
  WriteMember(writer, u"To", msg.To);
  WriteMember(writer, u"ToAs", msg.ToAs);
  WriteMember(writer, u"ToRs", msg.ToRs);
  WriteMember(writer, u"SessionId", msg.SessionId);
  writer.Key(u"MsgType");
  writer.Int(msg.MsgType);
  writer.Key(u"NeedAck");
  writer.Int(msg.NeedAck);
  writer.Key(u"SetRead");
  writer.Int(msg.SetRead);
  writer.Key(u"DateTime");
  // Stored as a number; the reader turns it back with TimestampToLocalDateTime.
  writer.Int64(LocalDateTimeToTimestamp(msg.DateTime));
  WriteItems(writer, u"CItems", msg.CItems);
  WriteItems(writer, u"SItems", msg.SItems);
  writer.EndObject();
  // GetSize counts bytes: 40 bytes make a view of 20 characters.
  out = CString(std::u16string_view(buffer.GetString(), buffer.GetSize() / sizeof(char16_t)));
  return 1;
}
