/*
 * Parses a JSON answer and reads its members, giving an empty text or the caller's fallback for a
 * missing or mistyped one.
 */
#include "filetransfer/controller/TransferJson.h"

#include <json/reader.h>

#include <memory>
#include <string>

#include "platform/base/TextConv.h"

namespace transfer_json {

bool Parse(const CString& text, Json::Value& out) {
  const std::string s = CStringToUtf8(text);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // A text such as [1] parses too, but member lookup by name needs an object.
  return reader->parse(s.data(), s.data() + s.size(), &out, &errors) && out.isObject();
}

CString Text(const Json::Value& object, const char* key) {
  const Json::Value& m = object[key];
  return m.isString() ? Utf8ToCString(m.asString()) : CString();
}

int64_t Int64(const Json::Value& object, const char* key, int64_t fallback) {
  const Json::Value& m = object[key];
  return m.isIntegral() ? m.asInt64() : fallback;
}

}  // namespace transfer_json
