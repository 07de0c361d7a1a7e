#pragma once
// RapidJSON over the program's UTF-16 text.

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using JsonEncoding = rapidjson::UTF16<char16_t>;
using JsonDocument = rapidjson::GenericDocument<JsonEncoding>;
using JsonValue = rapidjson::GenericValue<JsonEncoding>;
using JsonBuffer = rapidjson::GenericStringBuffer<JsonEncoding>;
using JsonWriter = rapidjson::Writer<JsonBuffer, JsonEncoding, JsonEncoding>;
