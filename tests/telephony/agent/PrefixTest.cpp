/*
 * Checks how dialling rules, written as comma-separated pattern:prefix pieces, change a number in
 * place. A table drives AddPrefix with a fresh Prefix for each row, and two plain tests cover
 * Parse, Count, Clear and StripPrefix.
 */
#include <gtest/gtest.h>

#include "telephony/agent/Prefix.h"
#include "tests/support/CaseName.h"

namespace {

struct PrefixCase {
  const char16_t* rules;
  const char16_t* number;
  bool added;
  const char16_t* afterAdd;
};

class PrefixAdd : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixAdd, AddPrefix_FirstMatchingRulePutsItsPrefixInFront) {
  const PrefixCase& c = GetParam();
  Prefix prefix;
  prefix.Parse(c.rules);
  CString number = c.number;
  EXPECT_EQ(prefix.AddPrefix(number), c.added);
  EXPECT_EQ(number, CString(c.afterAdd));
}

// Rule order decides: with 1x:7,xx:8 the number 12 fits both patterns and gets 7, while 22 fits
// only the second and gets 8. The pattern xxxx wants exactly four characters, so 123 and 12345
// stay as they are, but the closing @ in 13x@ takes the remaining eight digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, PrefixAdd,
    ::testing::Values(
        PrefixCase{u"xxxx:9", u"1234", true, u"91234"},
        PrefixCase{u"xxxx:9", u"12345", false, u"12345"},
        PrefixCase{u"xxxx:9", u"123", false, u"123"},
        PrefixCase{u"13x@:0", u"13812345678", true, u"013812345678"},
        PrefixCase{u"13x@:0", u"14812345678", false, u"14812345678"},
        PrefixCase{u"", u"1234", false, u"1234"}, PrefixCase{u"1x:7,xx:8", u"12", true, u"712"},
        PrefixCase{u"1x:7,xx:8", u"22", true, u"822"},
        // "@" ahead of fixed characters: a short number must not be read past its end.
        PrefixCase{u"@@12:5", u"12", false, u"12"}, PrefixCase{u"@@12:5", u"0012", true, u"50012"}),
    CaseName());

TEST(Prefix, Parse_SkipsEmptyPiecesAndPiecesWithoutColon) {
  Prefix prefix;
  prefix.Parse(u"xx:1,,nocolon,xxx:2");
  EXPECT_EQ(prefix.Count(), 2);
  prefix.Clear();
  EXPECT_EQ(prefix.Count(), 0);
}

TEST(Prefix, StripPrefix_RemovesOnlyAPrefixThatIsThere) {
  Prefix prefix;
  prefix.Parse(u"9xxxx:9");
  CString withPrefix = u"91234";
  EXPECT_TRUE(prefix.StripPrefix(withPrefix));
  EXPECT_EQ(withPrefix, u"1234");
  prefix.Parse(u"1xxxx:9");
  CString without = u"12345";
  EXPECT_TRUE(prefix.StripPrefix(without));  // matches, but does not begin with "9"
  EXPECT_EQ(without, u"12345");
  // No rule fits a single digit, so the result is false. True means that a rule matched, not that
  // the text changed.
  CString other = u"2";
  EXPECT_FALSE(prefix.StripPrefix(other));
}

}  // namespace
