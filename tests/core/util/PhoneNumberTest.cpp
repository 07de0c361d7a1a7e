#include <gtest/gtest.h>

#include "core/util/PhoneNumber.h"
#include "platform/base/TextConv.h"

TEST(IsMobileNumber, TableOfNumbers) {
  struct Case {
    const char16_t* text;
    bool mobile;
  };
  const Case cases[] = {
      {u"13912345678", true},
      {u"17012345678", true},
      {u"14000000000", true},
      {u"15999999999", true},
      {u"18800001111", true},
      {u"16012345678", false},
      {u"12012345678", false},
      {u"19912345678", false},
      {u"1391234567", false},
      {u"139123456789", false},
      {u"139-1234-5678", false},
      {u" 13912345678", false},
      {u"13912345678\n", false},
      {u"", false},
      {u"1391234567a", false},
      {u"\uff11\uff13\uff19\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMobileNumber(c.text), c.mobile) << CStringToUtf8(c.text);
}

TEST(FilterDialChars, KeepsDialCharactersInOrder) {
  struct Case {
    const char16_t* text;
    const char* kept;
  };
  const Case cases[] = {
      {u"(010) 1234-5678 ext. 9", "0101234-56789"},
      {u"+86 139*#", "+86139*#"},
      {u"\u7535\u8bdd\uff1a123", "123"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CStringToUtf8(FilterDialChars(c.text)), c.kept);
}

TEST(NormalizeDialNumber, TableOfNumbers) {
  struct Case {
    const char16_t* number;
    const char* dial;
  };
  const Case cases[] = {
      {u"+86-10-12345678-123", "01012345678,,,123"},
      {u"+8610-1234567-8", "0101234567,,,8"},
      {u"010-12345678", "01012345678"},
      {u"12345678", "12345678"},
      {u"1234567-", "1234567"},
      {u"--021--1234567--55--", "0211234567,,,55"},
      {u"12345678-1234567-9", "12345678,,,1234567,,,9"},
      {u"123456789-1", "1234567891"},
      {u"met123-+86-5", "met123-+86-5"},
      {u"86-1", "861"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStringToUtf8(NormalizeDialNumber(c.number)), c.dial) << CStringToUtf8(c.number);
  }
}
