// The index's two derived scans against plain searches of the text they stand for:
// the keypad scan reads each letter A-Z as its keypad digit, the pinyin scan steps
// over spaces. Every needle length across the sixteen-byte steps, matches at every
// place, near misses, and entry ends that a match must not cross.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "org/search/MemberSearchIndex.h"

namespace {

long Plain(const std::string& hay, const std::string& needle) {
  const size_t at = hay.find(needle);
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

std::string Keypad(std::string text) {
  static constexpr char kDigits[] = "22233344455566677778889999";
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = kDigits[c - 'A'];
  }
  return text;
}

TEST(SearchIndexScanTest, FindKeypad_SameAsAPlainSearchOfTheDigits) {
  std::mt19937 rng(11);
  // Letters of several keys, their digits, other digits, an entry end and a byte of
  // a longer character.
  const std::string hayBytes = std::string("ABCJKWZ2591 ") + '\0' + "\xE4";
  const std::string needleBytes = std::string("25901 A") + "\xE4";
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 47u, 100u}) {
    for (size_t k = 1; k <= 20; ++k) {
      for (int round = 0; round < 30; ++round) {
        std::string hay(n, 'A');
        for (char& c : hay) c = hayBytes[rng() % hayBytes.size()];
        std::string needle(k, '2');
        for (char& c : needle) c = needleBytes[rng() % needleBytes.size()];
        if (round % 3 == 0 && n >= k) {
          // Put letters there that read as the needle's digits.
          const size_t at = rng() % (n - k + 1);
          for (size_t j = 0; j < k; ++j) {
            const char d = needle[j];
            hay[at + j] = d == '2' ? "ABC"[rng() % 3] : d == '5' ? "JKL"[rng() % 3] : d == '9' ? 'W' : d;
          }
        }
        const char* found = MemberSearchIndex::FindKeypad(hay.data(), hay.size(), needle.data(), k);
        ASSERT_EQ(Plain(Keypad(hay), needle), found ? found - hay.data() : -1)
            << "n=" << n << " k=" << k << " round " << round;
      }
    }
  }
}

TEST(SearchIndexScanTest, FindSkippingSpaces_SameAsAPlainSearchWithoutSpaces) {
  std::mt19937 rng(5);
  const std::string hayBytes = std::string("WANG   ") + '\0';
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 40u, 100u}) {
    for (size_t k = 1; k <= 12; ++k) {
      for (int round = 0; round < 40; ++round) {
        std::string hay(n, 'W');
        for (char& c : hay) c = hayBytes[rng() % hayBytes.size()];
        std::string needle(k, 'A');
        for (char& c : needle) c = "WANG"[rng() % 4];
        if (round % 3 == 0 && n >= k) {
          // The needle with spaces put between its bytes.
          std::string spaced;
          for (char c : needle) {
            spaced += c;
            if (rng() % 3 == 0) spaced += ' ';
          }
          if (spaced.size() <= n) hay.replace(rng() % (n - spaced.size() + 1), spaced.size(), spaced);
        }
        // The plain form: the spaces left out, each kept byte's place remembered.
        std::string stripped;
        std::vector<long> place;
        for (size_t i = 0; i < hay.size(); ++i) {
          if (hay[i] == ' ') continue;
          stripped += hay[i];
          place.push_back(static_cast<long>(i));
        }
        const long at = Plain(stripped, needle);
        const char* found =
            MemberSearchIndex::FindSkippingSpaces(hay.data(), hay.size(), needle.data(), k);
        ASSERT_EQ(at < 0 ? -1 : place[static_cast<size_t>(at)], found ? found - hay.data() : -1)
            << "n=" << n << " k=" << k << " round " << round << " hay " << hay;
      }
    }
  }
}

}  // namespace
