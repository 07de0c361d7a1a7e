/*
 * Copies a name between double quotes in one pass.
 */
#include "core/sqlite/QuoteSqlIdentifier.h"

std::u16string QuoteSqlIdentifier(const char16_t* name) {
  std::u16string quoted = u"\"";
  // A null name counts as empty and yields "".
  for (const char16_t* p = name ? name : u""; *p; ++p) {
    if (*p == u'"') quoted += u'"';
    quoted += *p;
  }
  quoted += u'"';
  return quoted;
}
