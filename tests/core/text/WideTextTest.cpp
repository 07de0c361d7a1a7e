/*
 * Checks conversion between UTF-16, UTF-8 and GBK text, with null and empty input and a character
 * GBK lacks.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/WideText.h"

namespace {

TEST(WideText, ConvertsBetweenUtf8GbkAndUtf16) {
  const char16_t* const chinese = u"中文 abc";
  EXPECT_EQ(WideToUtf8(chinese), "\xE4\xB8\xAD\xE6\x96\x87 abc");
  EXPECT_EQ(Utf8ToStdWString("\xE4\xB8\xAD\xE6\x96\x87 abc"), chinese);
  EXPECT_EQ(WideToAnsi(chinese), "\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(AnsiToStdWString("\xD6\xD0\xCE\xC4 abc"), chinese);
}

TEST(WideText, NullAndEmptyGiveEmpty) {
  EXPECT_EQ(Utf8ToStdWString(nullptr), u"");
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(AnsiToStdWString(nullptr), u"");
  EXPECT_EQ(WideToAnsi(nullptr), "");
  EXPECT_EQ(WideToAnsi(u""), "");
}

TEST(WideToAnsi, CharacterOutsideGbkBecomesQuestionMark) {
  // U+1F600 takes two UTF-16 units, a surrogate pair, yet must yield one question mark and not
  // two.
  EXPECT_EQ(WideToAnsi(u"a\U0001F600b"), "a?b");
}

}  // namespace
