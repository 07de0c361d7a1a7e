/*
 * Turns the text of a Range header and the file's size into inclusive first and last offsets. The
 * result starts as the whole file but not valid, so an early return refuses the range; Valid is
 * set for an empty header or once the checks have passed.
 */
#include "filetransfer/server/ByteRange.h"

#include <cctype>
#include <limits>

namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Decimal digits only; false on anything else or on overflow.
bool ParseNumber(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before multiplying, so value cannot overflow: at 922337203685477580 a further 7 gives
    // exactly the int64 maximum, while an 8 is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

ByteRange ParseByteRange(const std::string& header, int64_t size) {
  ByteRange range;
  range.First = 0;
  range.Last = size - 1;
  if (header.empty()) {
    range.Valid = true;
    return range;
  }
  static const std::string kUnit = "bytes=";
  const size_t unit = header.find(kUnit);
  if (unit == std::string::npos || unit + kUnit.size() >= header.size()) return range;
  std::string spec = header.substr(unit + kUnit.size());
  spec = Trim(spec.substr(0, spec.find(',')));
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return range;
  const std::string firstText = Trim(spec.substr(0, dash));
  const std::string lastText = Trim(spec.substr(dash + 1));
  int64_t first = 0, last = 0;
  const bool hasFirst = !firstText.empty();
  const bool hasLast = !lastText.empty();
  if (!hasFirst && !hasLast) return range;
  if (hasFirst && !ParseNumber(firstText, first)) return range;
  if (hasLast && !ParseNumber(lastText, last)) return range;

  if (!hasFirst) {  // the last `last` bytes
    if (last == 0 && size > 0) return range;
    // With size 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
    range.First = last >= size ? 0 : size - last;
    range.Last = size - 1;
  } else {
    if (hasLast && last < first) return range;
    if (size > 0 && first > size - 1) return range;
    // An empty file accepts any first byte; the result is 0 to -1, a count of 0.
    range.First = size > 0 ? first : 0;
    range.Last = hasLast && last < size - 1 ? last : size - 1;
  }
  range.Valid = true;
  return range;
}
