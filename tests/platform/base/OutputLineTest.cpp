// The lines the headless program prints: whatever text from outside a line holds, it
// stays one line, and a reader gets the text back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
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
