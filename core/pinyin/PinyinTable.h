#pragma once
// The reading table of the ideographs U+4E00-U+9FA5, filled once from the table file
// and only read afterwards (reads are safe from any thread then).

#include <istream>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/CString.h"

class PinyinTable {
 public:
  static constexpr char16_t kFirst = 0x4E00;
  static constexpr char16_t kLast = 0x9FA5;
  static constexpr int kSize = kLast - kFirst + 1;  // 20902

  // The distinct toneless syllables of one ideograph, in file order, and the first
  // letter of each (kept ready so that a conversion copies and never slices).
  struct Entry {
    std::vector<CString> full;
    std::vector<CString> initials;
  };

  PinyinTable();

  // Refills every entry from the file (UTF-8 path). A missing or short file leaves
  // the entries it does not reach empty; returns false when it cannot be opened.
  bool Load(const std::string& path);
  // The same from the file's text.
  bool Load(std::istream& in);

  static bool Covers(char16_t c) { return c >= kFirst && c <= kLast; }
  // c must be covered.
  const Entry& At(char16_t c) const { return distinct_[which_[c - kFirst]]; }

 private:
  // Most ideographs share their readings with others (a few hundred syllables), so
  // each distinct entry is kept once and every ideograph holds its entry's index.
  std::vector<Entry> distinct_;
  std::vector<uint16_t> which_;
};
