#pragma once

#include <sqlite3.h>

#include <string>

// The connection's last error message in UTF-16, copied so that a later call
// on the connection cannot overwrite it before it is thrown.
inline std::u16string SqliteMessage(sqlite3* db) {
  const void* text = sqlite3_errmsg16(db);
  return text ? std::u16string(static_cast<const char16_t*>(text)) : std::u16string();
}
