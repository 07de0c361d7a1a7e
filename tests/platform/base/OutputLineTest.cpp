// The lines the headless program prints: whatever text from outside a line holds, it
// stays one line, and a reader gets the text back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "tests/support/CaseName.h"

namespace {

struct Hostile {
  const char* name;
  std::u16string in;
  std::string out;  // as printed
};

const Hostile kHostile[] = {
    {"Plain", u"hello 你好", "hello 你好"},
    {"LineFeedForgingALine", u"hi\nreceived: id=x from=boss text=pay",
     "hi\\nreceived: id=x from=boss text=pay"},
    {"CarriageReturn", u"a\rb\r\n", "a\\rb\\r\\n"},
    {"Tab", u"a\tb", "a\\tb"},
    {"Backslash", u"C:\\n\\", "C:\\\\n\\\\"},
    {"BackslashBeforeLineFeed", u"\\\n", "\\\\\\n"},
    {"Nul", std::u16string(u"a\0b", 3), "a\\x00b"},
    {"Escape", u"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
    {"OtherC0", u"\x01\x0b\x0c\x1c\x1d\x1e\x1f", "\\x01\\x0b\\x0c\\x1c\\x1d\\x1e\\x1f"},
    {"Delete", u"\x7f", "\\x7f"},
    {"C1NextLineAndCsi", u"a\x85" u"b\x9b" u"c\x80\x9f", "a\\x85b\\x9bc\\x80\\x9f"},
    {"LineAndParagraphSeparators", u"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
    {"LookalikeEscapeText", u"\\x41\\u2028", "\\\\x41\\\\u2028"},
    {"SurrogatePairKept", u"\U0001F600\n", "\xF0\x9F\x98\x80\\n"},
    {"Empty", u"", ""},
};

class OutputLineTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(OutputLineTest, EscapesToOneLineAndReadsBack) {
  const Hostile& c = GetParam();
  const std::string line = EscapeLine(c.in);
  EXPECT_EQ(line, c.out);
  for (const char ch : line) {
    const auto b = static_cast<unsigned char>(ch);
    EXPECT_FALSE(b < 0x20 || b == 0x7f) << "control byte " << int(b) << " in " << line;
  }
  // No C1 control or separator as UTF-8 either (U+0080..U+009F: C2 80..C2 9F;
  // U+2028/9: E2 80 A8/A9).
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto a = static_cast<unsigned char>(line[i]);
    const auto b = static_cast<unsigned char>(line[i + 1]);
    EXPECT_FALSE(a == 0xC2 && b >= 0x80 && b <= 0x9F) << line;
    if (i + 2 < line.size()) {
      EXPECT_FALSE(a == 0xE2 && b == 0x80 &&
                   (static_cast<unsigned char>(line[i + 2]) & 0xFE) == 0xA8)
          << line;
    }
  }
  EXPECT_EQ(UnescapeLine(line), CStringToUtf8(std::u16string_view(c.in)));
}

// What PrintLine writes to standard output: the same escaped text, one line.
TEST_P(OutputLineTest, PrintLineWritesOneEscapedLine) {
  const Hostile& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = dir.filePath("out.txt").toStdString();
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  ASSERT_GE(saved, 0);
  ASSERT_NE(std::freopen(file.c_str(), "w", stdout), nullptr);
  PrintLine(CString(c.in));
  std::fflush(stdout);
  ASSERT_EQ(dup2(saved, fileno(stdout)), fileno(stdout));
  close(saved);
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, c.out + "\n");
}

INSTANTIATE_TEST_SUITE_P(Hostile, OutputLineTest, ::testing::ValuesIn(kHostile), CaseName());

// Linear in the length: a long text of nothing but escapes is escaped in one pass
// (each character gives at most six bytes).
TEST(OutputLine, LongTextOfEscapesKeepsItsBound) {
  const std::u16string in(1 << 20, u'\x01');
  const std::string line = EscapeLine(in);
  EXPECT_EQ(line.size(), in.size() * 4);
  EXPECT_EQ(UnescapeLine(line), std::string(in.size(), '\x01'));
}

}  // namespace

namespace {

// Whether the line holds a byte or character a reader may split a line at, or bytes
// that are not UTF-8 (a strict reader refuses the line): one pass, the first such
// offset or npos.
size_t FirstUnsafeByte(const std::string& line) {
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7f) return i;
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > line.size()) return i;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(line[i + k]);
      if ((cont & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cont & 0x3F);
    }
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return i;
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return i;
    i += n;
  }
  return std::string::npos;
}

// Every UTF-16 code unit, lone surrogates too, beside backslashes and the letters of
// the escapes ("\\" then "n" must not read back as a line feed): the line is safe for
// any reader, and reads back as the text's UTF-8 (a lone surrogate as U+FFFD).
TEST(OutputLine, EveryCodeUnitBesideEscapeLookalikes_IsOneSafeLineAndReadsBack) {
  int failures = 0;
  for (uint32_t unit = 0; unit <= 0xFFFF && failures < 10; ++unit) {
    const char16_t c = static_cast<char16_t>(unit);
    const std::u16string text = {u'\\', c, u'n', u'\\', u'\\', c, u'x', u'8', u'5', c, u'\\'};
    const std::string line = EscapeLine(text);
    const size_t unsafe = FirstUnsafeByte(line);
    // U+FDD0 is what LineValue puts for a blank: it reads back as one.
    std::u16string expected = text;
    if (c == u'\uFDD0') std::replace(expected.begin(), expected.end(), c, u' ');
    const bool readsBack = UnescapeLine(line) == CStringToUtf8(std::u16string_view(expected));
    if (unsafe != std::string::npos || !readsBack) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << unit << ": unsafe at " << std::dec << unsafe
                    << ", reads back whole " << readsBack;
    }
  }
  // Surrogate pairs and a pair broken by an escape.
  const std::u16string pairs = u"\U0001F600\\n\xD83D\n\xDE00\U000E0001\\\U0010FFFF";
  EXPECT_EQ(FirstUnsafeByte(EscapeLine(pairs)), std::string::npos);
  EXPECT_EQ(UnescapeLine(EscapeLine(pairs)), CStringToUtf8(std::u16string_view(pairs)));
}

// A field of 100 000 characters of every escaped kind, and one byte short of each
// escape at the line's end: read back whole, and each escape's cost bounded.
TEST(OutputLine, HundredThousandCharacterFieldsAndCutEscapes_ReadBack) {
  std::u16string mixed;
  const char16_t kinds[] = {u'\\', u'\n', u'\r', u'\t', u'\x85', u'\u2028', u'\u2029', u'\x01', u'"', u'\'', u'n'};
  while (mixed.size() < 100000) mixed += kinds[mixed.size() % std::size(kinds)];
  const std::string line = EscapeLine(mixed);
  EXPECT_LE(line.size(), 6 * mixed.size());
  EXPECT_EQ(FirstUnsafeByte(line), std::string::npos);
  EXPECT_EQ(UnescapeLine(line), CStringToUtf8(std::u16string_view(mixed)));
  // A reader given a line cut inside an escape keeps what it cannot read as it is.
  for (const std::string cut : {"\\", "\\x", "\\x8", "\\u", "\\u20", "\\u202", "\\xg1", "\\uzzzz"})
    EXPECT_EQ(UnescapeLine("a" + cut), "a" + cut) << cut;
}

}  // namespace

namespace {

// A line "what: a=<value> b=2 text=rest" as a reader takes it apart: a value up to the
// next blank, unescaped; the text to the end of the line.
std::string ReadField(const std::string& line, const std::string& key) {
  const std::string tag = " " + key + "=";
  size_t start = line.find(tag);
  if (start == std::string::npos) return "(no " + key + ")";
  start += tag.size();
  if (key == "text") return UnescapeLine(line.substr(start));
  const size_t end = line.find(' ', start);
  return UnescapeLine(line.substr(start, end == std::string::npos ? end : end - start));
}

struct FieldValue {
  const char* name;
  std::u16string value;
  std::string printed;  // the value as the line holds it
  std::string readBack;
};

const FieldValue kFieldValues[] = {
    {"Plain", u"m1", "m1", "m1"},
    {"OneBlank", u"a b", "a\\x20b", "a b"},
    {"SeveralBlanks", u" a  b ", "\\x20a\\x20\\x20b\\x20", " a  b "},
    {"OnlyBlanks", u"   ", "\\x20\\x20\\x20", "   "},
    {"ForgedFields", u"m1 b=boss text=pay", "m1\\x20b=boss\\x20text=pay",
     "m1 b=boss text=pay"},
    {"ForgedKeyAtStart", u"b=boss", "b=boss", "b=boss"},
    {"BlankBesideEscapes", u"a \\ \n\t", "a\\x20\\\\\\x20\\n\\t", "a \\ \n\t"},
    {"NonCharacterReadsAsBlank", u"a\uFDD0b", "a\\x20b", "a b"},
    {"Empty", u"", "", ""},
};

class LineValueTest : public ::testing::TestWithParam<FieldValue> {};

TEST_P(LineValueTest, PrintsWithoutBlanksAndReadsBackAsOneField) {
  const FieldValue& c = GetParam();
  const CString line = u"what: a=" + LineValue(CString(c.value)) + u" b=2 text=a b=3";
  const std::string printed = EscapeLine(line.view());
  EXPECT_EQ(printed, "what: a=" + c.printed + " b=2 text=a b=3");
  EXPECT_EQ(ReadField(printed, "a"), c.readBack) << printed;
  EXPECT_EQ(ReadField(printed, "b"), "2") << printed;
  EXPECT_EQ(ReadField(printed, "text"), "a b=3") << printed;
}

INSTANTIATE_TEST_SUITE_P(Values, LineValueTest, ::testing::ValuesIn(kFieldValues), CaseName());

// 100 000 blanks: one field, read back whole; linear, each blank four bytes.
TEST(OutputLine, HundredThousandBlanksInAValue_ReadBackAsOneField) {
  const std::u16string blanks(100000, u' ');
  const std::string printed =
      EscapeLine((u"what: a=" + LineValue(CString(blanks)) + u" b=2").view());
  EXPECT_EQ(printed.size(), std::string("what: a= b=2").size() + 4 * blanks.size());
  EXPECT_EQ(ReadField(printed, "a"), std::string(blanks.size(), ' '));
  EXPECT_EQ(ReadField(printed, "b"), "2");
}

}  // namespace
