#include "core/pinyin/PinyinTable.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace {

// A line is "XXXX (syl1,syl2...)": the code point, a separator and "(" take the
// first six characters. Each syllable ends with its tone digit; letters left without
// a digit are not a reading.
constexpr size_t kReadingsStart = 6;

void ParseLine(std::string_view line, PinyinTable::Entry& entry) {
  CString syllable;
  for (size_t i = kReadingsStart; i < line.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(line[i]);
    if (ch == ')') break;
    if (ch == ',') continue;
    if (ch < '0' || ch > '9') {
      syllable += static_cast<char16_t>(ch);
      continue;
    }
    // A stray digit with no letters before it is not a reading.
    if (!syllable.IsEmpty() &&
        std::find(entry.full.begin(), entry.full.end(), syllable) == entry.full.end()) {
      entry.initials.emplace_back(syllable[0]);
      entry.full.push_back(syllable);
    }
    syllable.Empty();
  }
}

}  // namespace

PinyinTable::PinyinTable() : entries_(kSize) {}

bool PinyinTable::Load(const std::string& path) {
  entries_.assign(kSize, Entry());
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return true;  // the header line
  for (int n = 0; n < kSize && std::getline(in, line); ++n) ParseLine(line, entries_[n]);
  return true;
}
