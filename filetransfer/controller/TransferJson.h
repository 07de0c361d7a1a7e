#pragma once
// The JSON answers of the file store (upload answers, uploaded-bytes answers).

#include <json/value.h>

#include <cstdint>

#include "platform/base/CString.h"

namespace transfer_json {

// The text as a JSON object; false when it is not one.
bool Parse(const CString& text, Json::Value& out);
// A member's text; empty when it is missing or not a string.
CString Text(const Json::Value& object, const char* key);
// A member's integer; fallback when it is missing or not an integer.
int64_t Int64(const Json::Value& object, const char* key, int64_t fallback);

}  // namespace transfer_json
