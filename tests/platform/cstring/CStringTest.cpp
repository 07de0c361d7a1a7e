/*
 * Checks the CString type and the conversions between its UTF-16 text, UTF-8 and GBK. The
 * formatting tests pin down MSVC rules that differ from the standard printf, and the operation
 * tests pin down limits and return values in the manner of MFC. Most results are turned into UTF-8
 * by Utf8Of before they are compared, so failures print readable text; many of these tests
 * therefore also rely on CStringToUtf8. The last test covers sorting of pairs that hold a CString.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>
#include <string>

#include "platform/base/CString.h"
#include "platform/base/TextConv.h"

namespace {

std::string Utf8Of(const CString& s) { return CStringToUtf8(s); }

// make is a callable because the cases pass different numbers and types of arguments to Formatted.
struct FormatCase {
  const char* name;
  std::function<CString()> make;
  const char* expected;
};

TEST(CStringFormat, Format_MsvcConversions) {
  const std::u16string wideName = u"张三";
  // The conversion letter decides how an argument is read, not its type: %d keeps the low 32 bits,
  // so 0x100000002 prints 2 and 0xFFFFFFFF prints -1, and %.1f turns the integer 2 into 2.0. With
  // %*d the first argument, 4, is the width and 7 the value. A missing argument counts as 0 or as
  // empty text, so "%d-%s" alone gives "0-".
  const FormatCase cases[] = {
      {"plain %d", [] { return CString::Formatted(u"%d", 42); }, "42"},
      {"negative", [] { return CString::Formatted(u"%d", -7); }, "-7"},
      {"32-bit %d wraps like MSVC", [] { return CString::Formatted(u"%d", 0xFFFFFFFFu); }, "-1"},
      {"%u of negative", [] { return CString::Formatted(u"%u", -1); }, "4294967295"},
      {"%I64d", [] { return CString::Formatted(u"%I64d", int64_t{12345678901}); }, "12345678901"},
      {"%lld", [] { return CString::Formatted(u"%lld", int64_t{-12345678901}); }, "-12345678901"},
      {"%I64u", [] { return CString::Formatted(u"%I64u", UINT64_MAX); }, "18446744073709551615"},
      {"%d truncates 64-bit", [] { return CString::Formatted(u"%d", int64_t{0x100000002}); }, "2"},
      {"%x", [] { return CString::Formatted(u"%x", 255); }, "ff"},
      {"%08X", [] { return CString::Formatted(u"%08X", 0xBEEF); }, "0000BEEF"},
      {"%02x byte", [] { return CString::Formatted(u"%02x", static_cast<unsigned char>(7)); }, "07"},
      {"width", [] { return CString::Formatted(u"[%5d]", 42); }, "[   42]"},
      {"left", [] { return CString::Formatted(u"[%-5d]", 42); }, "[42   ]"},
      {"zero pad", [] { return CString::Formatted(u"%04d-%02d-%02d", 2024, 3, 7); }, "2024-03-07"},
      {"star width", [] { return CString::Formatted(u"[%*d]", 4, 7); }, "[   7]"},
      {"%s wide", [wideName] { return CString::Formatted(u"<%s>", wideName); }, "<张三>"},
      {"%s CString", [] { return CString::Formatted(u"%s=%s", CString(u"k"), CString(u"v")); }, "k=v"},
      {"%s literal", [] { return CString::Formatted(u"%s", u"abc"); }, "abc"},
      {"%S narrow", [] { return CString::Formatted(u"%S", "utf8 é"); }, "utf8 é"},
      {"%hs narrow", [] { return CString::Formatted(u"%hs", std::string("x&y")); }, "x&y"},
      {"%.2s precision", [] { return CString::Formatted(u"%.2s", u"abcdef"); }, "ab"},
      {"%-6s|", [] { return CString::Formatted(u"%-6s|", u"ab"); }, "ab    |"},
      {"%c wide", [] { return CString::Formatted(u"%c", char16_t(u'中')); }, "中"},
      {"%c int", [] { return CString::Formatted(u"%c", 65); }, "A"},
      {"%%", [] { return CString::Formatted(u"100%%"); }, "100%"},
      {"%.2f", [] { return CString::Formatted(u"%.2f", 3.14159); }, "3.14"},
      {"%f of int", [] { return CString::Formatted(u"%.1f", 2); }, "2.0"},
      {"%ld", [] { return CString::Formatted(u"%ld", 5L); }, "5"},
      {"missing argument", [] { return CString::Formatted(u"%d-%s"); }, "0-"},
      {"bool", [] { return CString::Formatted(u"%d", true); }, "1"},
      {"tab and newline kept", [] { return CString::Formatted(u"\t%d\n", 1); }, "\t1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Of(c.make()), c.expected) << c.name;
  }
}

TEST(CStringFormat, AppendFormat_KeepsExistingText) {
  CString s(u"a");
  s.AppendFormat(u"%d", 1);
  s.AppendFormat(u"%s", u"b");
  EXPECT_EQ(Utf8Of(s), "a1b");
  // Unlike AppendFormat, Format replaces the text, so nothing of "a1b" remains.
  s.Format(u"%d", 2);
  EXPECT_EQ(Utf8Of(s), "2");
}

TEST(CStringOps, MidLeftRight_ClampLikeMfc) {
  CString s(u"abcdef");
  EXPECT_EQ(Utf8Of(s.Mid(2)), "cdef");
  EXPECT_EQ(Utf8Of(s.Mid(2, 2)), "cd");
  // Only two characters are left from index 4, so the count of 100 is cut to 2.
  EXPECT_EQ(Utf8Of(s.Mid(4, 100)), "ef");
  EXPECT_EQ(Utf8Of(s.Mid(10)), "");
  // The negative start becomes 0 and the count stays 2, which gives "ab" and not an empty string.
  EXPECT_EQ(Utf8Of(s.Mid(-3, 2)), "ab");
  EXPECT_EQ(Utf8Of(s.Left(3)), "abc");
  EXPECT_EQ(Utf8Of(s.Left(-1)), "");
  EXPECT_EQ(Utf8Of(s.Left(99)), "abcdef");
  EXPECT_EQ(Utf8Of(s.Right(2)), "ef");
  EXPECT_EQ(Utf8Of(s.Right(99)), "abcdef");
}

TEST(CStringOps, FindAndReplace) {
  CString s(u"a.b.c");
  EXPECT_EQ(s.Find(u'.'), 1);
  // The second argument is the index where the search begins; the result still counts from the
  // start of the string.
  EXPECT_EQ(s.Find(u'.', 2), 3);
  EXPECT_EQ(s.Find(u'.', 99), -1);
  EXPECT_EQ(s.Find(u"b.c"), 2);
  // Empty text is found right at the start index, even at 5, the length of the string.
  EXPECT_EQ(s.Find(u"", 5), 5);
  EXPECT_EQ(s.ReverseFind(u'.'), 3);
  // Gives the first position holding any of the listed characters: b at 2 comes before c at 4,
  // whatever their order in the list.
  EXPECT_EQ(s.FindOneOf(u"cb"), 2);
  EXPECT_EQ(s.Replace(u".", u"::"), 2);
  EXPECT_EQ(Utf8Of(s), "a::b::c");
  // Replacing empty text changes nothing and counts 0; otherwise it would match everywhere.
  EXPECT_EQ(s.Replace(u"", u"x"), 0);
  // The earlier replacement left "a::b::c" with four colons, so four are replaced here and four
  // removed next.
  EXPECT_EQ(s.Replace(u':', u'-'), 4);
  EXPECT_EQ(s.Remove(u'-'), 4);
  EXPECT_EQ(Utf8Of(s), "abc");
  CString overlap(u"aaaa");
  // Matches do not overlap and the new text is not searched again: "aaaa" holds two pairs, each
  // becomes one a, and the result stays "aa".
  EXPECT_EQ(overlap.Replace(u"aa", u"a"), 2);
  EXPECT_EQ(Utf8Of(overlap), "aa");
}

TEST(CStringOps, TrimAndCase) {
  CString s(u" \t hi \r\n");
  EXPECT_EQ(Utf8Of(s.Trim()), "hi");
  CString q(u"\"x\"");
  EXPECT_EQ(Utf8Of(q.Trim(u'"')), "x");
  CString m(u"AbC-ÄÖ");
  // Each call works on a copy of m, so the upper-case check starts from the mixed-case text too.
  // Letters outside ASCII must change as well.
  EXPECT_EQ(Utf8Of(CString(m).MakeLower()), "abc-äö");
  EXPECT_EQ(Utf8Of(CString(m).MakeUpper()), "ABC-ÄÖ");
  EXPECT_EQ(CString(u"Hello").CompareNoCase(u"hELLO"), 0);
  EXPECT_LT(CString(u"a").Compare(u"b"), 0);
}

TEST(CStringOps, Tokenize_SkipsEmptyTokensAndEndsWithMinusOne) {
  CString s(u";a;;b;");
  int pos = 0;
  std::string seen;
  // Tokenize moves pos past the token it returns and sets it to -1 only when none is left. The
  // loop therefore tests pos and not the token, and b is still added although it is the last one.
  for (CString t = s.Tokenize(u";", pos); pos != -1; t = s.Tokenize(u";", pos))
    seen += Utf8Of(t) + "|";
  EXPECT_EQ(seen, "a|b|");
}

TEST(CStringOps, HashAndOrdering) {
  std::hash<CString> h;
  // The same text must hash alike whether it was built from a wide or a narrow literal.
  EXPECT_EQ(h(CString(u"k")), h(CString("k")));
  EXPECT_TRUE(CString(u"a") < CString(u"b"));
  EXPECT_TRUE(CString(u"x") == u"x");
}

TEST(TextConv, Utf8RoundTrip_IncludingAstralPlane) {
  const std::string text = "a中文😀é";
  CString w = Utf8ToCString(text);
  // The length counts UTF-16 units: the emoji lies outside the basic plane and takes a surrogate
  // pair, so the sum is 6 for five characters.
  EXPECT_EQ(w.GetLength(), 1 + 2 + 2 + 1);
  EXPECT_EQ(CStringToUtf8(w), text);
}

TEST(TextConv, MalformedUtf8_BecomesReplacement) {
  // A broken sequence becomes one U+FFFD as a whole, not one per byte, and decoding goes on with
  // the next good character: in the last case the x after the lone lead byte is kept.
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xff", u"\uFFFD"},
      {"a\xe4\xb8", u"a\uFFFD"},
      {"\xc0\xaf", u"\uFFFD"},          // overlong "/"
      {"\xed\xa0\x80", u"\uFFFD"},      // encoded surrogate
      {"\xe4x", u"\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCString(c.in).str(), c.out) << c.in;
  // A surrogate without its partner has no UTF-8 form, so it becomes U+FFFD, whose bytes are EF BF
  // BD.
  EXPECT_EQ(CStringToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextConv, Gbk_BytesOfChineseText) {
  // "中文" in GBK is D6 D0 CE C4.
  EXPECT_EQ(CStringToAnsi(CString(u"中文a")), "\xD6\xD0\xCE\xC4" "a");
  EXPECT_EQ(AnsiToCString("\xD6\xD0\xCE\xC4").str(), u"中文");
  // GBK has no code for the emoji. Its two UTF-16 units give a single question mark, not two.
  EXPECT_EQ(CStringToAnsi(CString(u"😀")), "?");
}

}  // namespace

namespace {
TEST(CStringOps, PairsCompareByTextNotByAddress) {
  std::vector<std::pair<CString, int>> v;
  v.emplace_back(CString(u"b"), 1);
  v.emplace_back(CString(u"a"), 2);
  v.emplace_back(CString(u"c"), 3);
  // Sorting pairs compares the CString members first. If that comparison fell back to pointers,
  // the order would depend on where the texts lie in memory.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v[0].first, CString(u"a"));
  EXPECT_EQ(v[2].first, CString(u"c"));
  // The text decides before the number does: x sorts before y although 1 is greater than 0.
  EXPECT_TRUE(std::make_pair(CString(u"x"), 1) < std::make_pair(CString(u"y"), 0));
}
}  // namespace
