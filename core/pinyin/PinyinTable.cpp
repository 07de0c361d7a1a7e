#include "core/pinyin/PinyinTable.h"

#include <algorithm>
#include <fstream>
#include <map>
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

PinyinTable::PinyinTable() : distinct_(1), which_(kSize, 0) {}

bool PinyinTable::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    distinct_.assign(1, Entry());
    which_.assign(kSize, 0);
    return false;
  }
  return Load(in);
}

bool PinyinTable::Load(std::istream& in) {
  distinct_.assign(1, Entry());  // entry 0: no reading
  which_.assign(kSize, 0);
  std::string line;
  if (!std::getline(in, line)) return true;  // the header line
  std::map<std::vector<CString>, uint16_t> seen{{{}, 0}};
  for (int n = 0; n < kSize && std::getline(in, line); ++n) {
    Entry entry;
    ParseLine(line, entry);
    auto [it, added] = seen.try_emplace(entry.full, static_cast<uint16_t>(distinct_.size()));
    if (added) distinct_.push_back(std::move(entry));
    which_[n] = it->second;
  }
  distinct_.shrink_to_fit();
  return true;
}
