#pragma once
// Reading a text column of the current row into a UTF-16 string without SQLite's
// conversion: that makes and frees a buffer for every value, and the load of a
// large directory reads some 300 000 of them.
//
// Plain functions; the thread of the query.

#include <cstddef>
#include <string>

#include "core/sqlite/CppSQLite3Query.h"

// The column's text into out, as fieldValue would give it (SQL NULL as empty); an
// all-ASCII UTF-8 text is widened here, any other goes through SQLite's UTF-16.
inline void ReadStoredText(const CppSQLite3Query& q, int column, std::u16string& out) {
  const char* utf8 = q.fieldValueUtf8(column);
  if (!utf8) {
    out.clear();
    return;
  }
  size_t n = 0;
  while (utf8[n] && static_cast<unsigned char>(utf8[n]) < 0x80) ++n;
  if (utf8[n]) {
    const char16_t* wide = q.fieldValue(column);
    out.assign(wide ? wide : u"");
    return;
  }
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(utf8[i]);
}
