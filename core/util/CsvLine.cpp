#include "core/util/CsvLine.h"

#include <string_view>

namespace {

bool IsLineBreak(char16_t ch) { return ch == u'\r' || ch == u'\n'; }

}  // namespace

int ParseCsvLine(int start, std::vector<CString>& fields, const CString& text, char16_t delimiter) {
  fields.clear();
  std::u16string_view s = text.view();
  // The text ends at its length or at a NUL, whichever comes first. A NUL
  // answers with the length, so a caller looping up to the length stops. The NUL
  // is found while scanning: searching the whole rest on every call would make a
  // loop over a large digest quadratic.
  const std::size_t end = s.size();
  std::size_t i = start < 0 ? 0 : static_cast<std::size_t>(start);
  if (i >= end) {
    fields.emplace_back();
    return i >= s.size() ? start : static_cast<int>(s.size());
  }

  std::u16string field;
  bool quoted = false;
  while (i < end) {
    char16_t ch = s[i];
    if (ch == u'\0') break;
    if (quoted) {
      if (ch == u'"') {
        if (i + 1 < end && s[i + 1] == u'"') {
          field += u'"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += ch;
      }
      ++i;
      continue;
    }
    if (ch == u'"' && field.empty()) {
      quoted = true;
    } else if (ch == delimiter) {
      fields.push_back(CString(field));
      field.clear();
    } else if (IsLineBreak(ch)) {
      fields.push_back(CString(field));
      ++i;
      if (i < end && IsLineBreak(s[i])) ++i;
      return static_cast<int>(i);
    } else {
      field += ch;
    }
    ++i;
  }
  fields.push_back(CString(field));
  return static_cast<int>(s.size());
}
