/*
 * Checks the table in the build's install root and the module that reads it. One test goes through
 * the raw file line by line; the others convert known characters, either with a module made
 * directly or with one held by the module registry. The install root and the registry outlive a
 * single test, so each test that needs them sets them up itself. With the registry the order is to
 * register, initialise and then convert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "core/pinyin/GetPinyinInitials.h"
#include "tests/core/pinyin/PinyinTestSupport.h"

namespace {

const char* const kBuildRoot = ZALVO_BUILD_INSTALL_ROOT;

std::unique_ptr<CHz2Py> LoadShipped() {
  // Set on every load, before Init looks for the table: a PinyinRoot used earlier in the process
  // leaves the install root pointing at its removed folder.
  SetInstallRoot(Utf8ToCString(kBuildRoot));
  return PinyinRoot::LoadedModule();
}

// The reader finds an entry by line number, so one missing or extra line would
// shift every later character onto its neighbour's readings.
TEST(ShippedTableTest, File_HasOneWellFormedLinePerIdeograph) {
  std::ifstream in(std::string(kBuildRoot) + "/UnicodeEnc/unicode.dat", std::ios::binary);
  ASSERT_TRUE(in) << "table not copied to " << kBuildRoot;
  std::string line;
  ASSERT_TRUE(std::getline(in, line));  // header
  // Matches lines such as "4E00 (yi1,yi2)" and, as the list is optional, "4E02 ()". regex_match
  // needs the whole line to fit, so a trailing carriage return fails too.
  const std::regex shape("[0-9A-F]{4} \\((([a-z]+[1-5])(,[a-z]+[1-5])*)?\\)");
  int n = 0;
  int empty = 0;
  char code[8];
  while (std::getline(in, line)) {
    snprintf(code, sizeof code, "%04X", PinyinTable::kFirst + n);
    ASSERT_EQ(line.substr(0, 4), code) << "line " << n + 2;
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
    // Seven characters are four digits, a space and "()", so the line has no reading.
    if (line.size() == 7) ++empty;
    ++n;
  }
  // The loop notices a gap or a shift, but a file that ends early only shows up in this count.
  EXPECT_EQ(n, PinyinTable::kSize);
  EXPECT_LE(empty, 10);  // the few ideographs Unihan gives no Mandarin reading
}

struct KnownCase {
  const char16_t* text;
  Texts full;
};
void PrintTo(const KnownCase& tc, std::ostream* os) { *os << CStringToUtf8(tc.text); }

class ShippedReadingsTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(ShippedReadingsTest, TextToPinyin_KnownNames) {
  // Static, so the full table is loaded for the first case only and shared by the later ones.
  static std::unique_ptr<CHz2Py> hz2py = LoadShipped();
  std::vector<CString> full, initials;
  hz2py->TextToPinyin(GetParam().text, full, initials, 0);
  EXPECT_EQ(U8(full), GetParam().full);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShippedReadingsTest,
    ::testing::Values(KnownCase{u"中国", {"zhong guo"}}, KnownCase{u"一", {"yi"}},
                      KnownCase{u"龥", {"yu"}},  // the last entry, U+9FA5
                      KnownCase{u"吕", {"lv"}}, KnownCase{u"女", {"nv", "ru"}},
                      KnownCase{u"了", {"le", "liao"}}, KnownCase{u"长", {"zhang", "chang"}},
                      KnownCase{u"区", {"qu", "ou"}}, KnownCase{u"单", {"dan", "chan", "shan"}},
                      KnownCase{u"嗯", {"n", "ng"}}),
    CaseIndexName());

TEST(ShippedTableTest, CharToPinyin_EveryCommonSurnameHasReadings) {
  auto hz2py = LoadShipped();
  std::vector<CString> full, initials;
  for (const char16_t* p =
           u"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董";
       *p; ++p) {
    // The return value is 1 even for an ideograph without readings, so the list itself is
    // examined.
    hz2py->CharToPinyin(*p, full, initials, 0);
    EXPECT_FALSE(full.empty()) << CStringToUtf8(CString(*p));
    EXPECT_EQ(full.size(), initials.size());
  }
}

// Starts each test with an empty registry, which the test without a module relies on, and leaves
// none of its registrations to later tests.
class RegisteredHz2PyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    SetInstallRoot(Utf8ToCString(kBuildRoot));
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
};

// Takes the first reading of each character, so "重庆" gives "zq" from zhong and not "cq". Letters,
// digits and "-" are kept. When no combination comes out, as for U+5159, the result is 0 and the
// output string keeps its old value.
TEST_F(RegisteredHz2PyTest, GetPinyinInitials_FirstCombinationOfEveryCharacter) {
  RegisterModule<IHz2Py, CHz2Py>();
  InitAllModules();
  struct {
    const char16_t* text;
    int result;
    const char* initials;
  } cases[] = {
      {u"张三", 1, "zs"},    {u"重庆", 1, "zq"},    {u"Tom", 1, "Tom"},
      {u"A组-1", 1, "Az-1"}, {u"", 0, "unchanged"}, {u"\u5159", 0, "unchanged"},
  };
  for (const auto& tc : cases) {
    CString initials(u"unchanged");
    EXPECT_EQ(GetPinyinInitials(tc.text, initials), tc.result) << CStringToUtf8(tc.text);
    EXPECT_EQ(CStringToUtf8(initials), tc.initials) << CStringToUtf8(tc.text);
  }
}

TEST_F(RegisteredHz2PyTest, GetPinyinInitials_WithoutModuleGivesZero) {
  CString initials;
  EXPECT_EQ(GetPinyinInitials(u"张三", initials), 0);
  // The failed conversion must not have created a module on its own.
  EXPECT_EQ(CHz2Py::Existing(), nullptr);
}

TEST_F(RegisteredHz2PyTest, GetModule_InitLoadsTableFromInstallRoot) {
  RegisterModule<IHz2Py, CHz2Py>();
  IHz2Py* hz2py = GetModule<IHz2Py>();
  ASSERT_NE(hz2py, nullptr);
  std::vector<CString> full, initials;
  hz2py->CharToPinyin(u'张', full, initials, 0);
  EXPECT_TRUE(full.empty());  // not loaded before Init
  InitAllModules();
  // Init fills the instance that was already handed out, so a pointer fetched earlier stays valid.
  EXPECT_EQ(GetModule<IHz2Py>(), hz2py);
  hz2py->CharToPinyin(u'张', full, initials, 0);
  EXPECT_EQ(U8(full), Texts{"zhang"});
}

}  // namespace
