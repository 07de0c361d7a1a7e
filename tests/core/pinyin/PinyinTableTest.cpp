#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/pinyin/CHz2Py.h"
#include "core/pinyin/PinyinTable.h"
#include "tests/core/pinyin/PinyinTestSupport.h"

namespace {

struct LineCase {
  const char* line;  // the first entry's line, for U+4E00
  Texts full;
  Texts initials;
};
void PrintTo(const LineCase& tc, std::ostream* os) { *os << '"' << tc.line << '"'; }

class TableLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TableLineTest, Load_ReadsSyllablesOfLine) {
  PinyinRoot root;
  root.WriteRaw(std::string("header\n") + GetParam().line + "\n4E01 (ding1)\n");
  auto hz2py = PinyinRoot::LoadedModule();
  std::vector<CString> full, initials;
  EXPECT_EQ(hz2py->CharToPinyin(u'\u4E00', full, initials, 0), 1);
  EXPECT_EQ(U8(full), GetParam().full);
  EXPECT_EQ(U8(initials), GetParam().initials);
  // The next line still fills the next entry.
  hz2py->CharToPinyin(u'\u4E01', full, initials, 0);
  EXPECT_EQ(U8(full), Texts{"ding"});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TableLineTest,
    ::testing::Values(LineCase{"4E00 (yi1,yi2,yi4)", {"yi"}, {"y"}},
                      LineCase{"4E00 (hao3,hao4)", {"hao"}, {"h"}},
                      LineCase{"4E00 (zhong4,chong2,zhong1)", {"zhong", "chong"}, {"z", "c"}},
                      LineCase{"4E00 (de5)", {"de"}, {"d"}},
                      LineCase{"4E00 (lv3,lu4)", {"lv", "lu"}, {"l", "l"}},
                      // Letters without a closing tone digit are not a reading.
                      LineCase{"4E00 (ab1,cd)", {"ab"}, {"a"}}, LineCase{"4E00 (ab)", {}, {}},
                      // Reading stops at ")"; without one it runs to the end of the line.
                      LineCase{"4E00 (ab1)cd2", {"ab"}, {"a"}},
                      LineCase{"4E00 (ab1,cd2", {"ab", "cd"}, {"a", "c"}},
                      LineCase{"4E00 (ab1)\r", {"ab"}, {"a"}},
                      // The entry is the line's position; its code point text is not read.
                      LineCase{"9FA5 (ab1)", {"ab"}, {"a"}}, LineCase{"4E00 ()", {}, {}},
                      LineCase{"", {}, {}}, LineCase{"4E00 (", {}, {}},
                      // A digit with no letters before it adds no empty reading.
                      LineCase{"4E00 (12,ab3)", {"ab"}, {"a"}},
                      // Any other character belongs to the syllable.
                      LineCase{"4E00 (u:e3)", {"u:e"}, {"u"}}),
    CaseIndexName());

TEST(PinyinTableTest, Init_MissingFileLeavesIdeographsEmpty) {
  PinyinRoot root;  // no table written
  auto hz2py = PinyinRoot::LoadedModule();
  std::vector<CString> full{u"stale"}, initials{u"s"};
  EXPECT_EQ(hz2py->CharToPinyin(u'中', full, initials, 0), 1);
  EXPECT_TRUE(full.empty());
  EXPECT_TRUE(initials.empty());
  EXPECT_EQ(hz2py->TextToPinyin(u"中国", full, initials, 0), 1);
  EXPECT_TRUE(full.empty());
  EXPECT_TRUE(initials.empty());
}

TEST(PinyinTableTest, Init_ShortFileFillsOnlyLinesPresent) {
  PinyinRoot root;
  root.WriteRaw("header\n4E00 (yi1)\n4E01 (ding1)");  // no final line break
  auto hz2py = PinyinRoot::LoadedModule();
  std::vector<CString> full, initials;
  hz2py->CharToPinyin(u'\u4E01', full, initials, 0);
  EXPECT_EQ(U8(full), Texts{"ding"});
  EXPECT_EQ(hz2py->CharToPinyin(u'\u4E02', full, initials, 0), 1);
  EXPECT_TRUE(full.empty());
}

TEST(PinyinTableTest, Init_HeaderOnlyOrEmptyFileLeavesAllEmpty) {
  for (const char* text : {"", "4E00 (yi1)\n"}) {
    PinyinRoot root;
    root.WriteRaw(text);
    auto hz2py = PinyinRoot::LoadedModule();
    std::vector<CString> full, initials;
    EXPECT_EQ(hz2py->CharToPinyin(u'\u4E00', full, initials, 0), 1) << text;
    EXPECT_TRUE(full.empty()) << text;
  }
}

TEST(PinyinTableTest, Init_LastEntryReadAndLinesBeyondIgnored) {
  PinyinRoot root;
  std::string text = "header\n";
  for (int n = 0; n < PinyinTable::kSize; ++n)
    text += n + 1 == PinyinTable::kSize ? "9FA5 (zuo4)\n" : "x\n";
  text += "9FA6 (extra1)\n9FA7 (more2)\n";
  root.WriteRaw(text);
  auto hz2py = PinyinRoot::LoadedModule();
  std::vector<CString> full, initials;
  hz2py->CharToPinyin(u'\u9FA5', full, initials, 0);
  EXPECT_EQ(U8(full), Texts{"zuo"});
  EXPECT_EQ(hz2py->CharToPinyin(u'\u9FA6', full, initials, 0), 0);
  EXPECT_TRUE(full.empty());
}

}  // namespace

namespace {

// Ideographs with the same readings share one entry: each still reads its own, in
// its own order, and an ideograph between them is not given their readings.
TEST(PinyinTableTest, Load_SharedReadingsStayPerIdeograph) {
  PinyinTable table;
  const std::string path = ::testing::TempDir() + "/pinyin-shared.dat";
  {
    std::ofstream out(path, std::ios::binary);
    out << "header\n4E00 (zhang1)\n4E01 (chang2,zhang3)\n4E02 ()\n4E03 (zhang4)\n"
           "4E04 (zhang1,chang2)\n4E05 (chang3,zhang1)\n";
  }
  ASSERT_TRUE(table.Load(path));
  auto full = [&](char16_t c) { return U8(table.At(c).full); };
  auto initials = [&](char16_t c) { return U8(table.At(c).initials); };
  EXPECT_EQ(full(u'\u4E00'), (Texts{"zhang"}));
  EXPECT_EQ(full(u'\u4E01'), (Texts{"chang", "zhang"}));
  EXPECT_EQ(initials(u'\u4E01'), (Texts{"c", "z"}));
  EXPECT_EQ(full(u'\u4E02'), Texts{});
  EXPECT_EQ(full(u'\u4E03'), (Texts{"zhang"}));
  EXPECT_EQ(full(u'\u4E04'), (Texts{"zhang", "chang"}));
  EXPECT_EQ(initials(u'\u4E04'), (Texts{"z", "c"}));
  EXPECT_EQ(full(u'\u4E05'), (Texts{"chang", "zhang"}));
  EXPECT_EQ(full(u'\u4E06'), Texts{});  // beyond the file
  // A second load replaces every entry.
  {
    std::ofstream out(path, std::ios::binary);
    out << "header\n4E00 (yi1)\n";
  }
  ASSERT_TRUE(table.Load(path));
  EXPECT_EQ(full(u'\u4E00'), (Texts{"yi"}));
  EXPECT_EQ(full(u'\u4E01'), Texts{});
  std::remove(path.c_str());
}

}  // namespace
