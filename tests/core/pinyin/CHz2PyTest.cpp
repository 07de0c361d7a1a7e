/*
 * Turns single characters and whole strings into full readings and initials and compares both
 * lists and the return value with expected ones. The readings come from a table of eleven
 * ideographs written to a temporary install root. Each suite loads one module before its first
 * case and deletes it after its last, and the cases only run conversions on it. Two parameterised
 * suites cover one character and whole texts; a last test checks that many polyphones in a row do
 * not multiply without limit.
 */
#include <gtest/gtest.h>

#include "core/pinyin/CHz2Py.h"
#include "tests/core/pinyin/PinyinTestSupport.h"

namespace {

// Readings of a small table; "兙" (U+5159) has none.
std::unique_ptr<CHz2Py> LoadFixture() {
  // The folder is removed when root goes out of scope, which is after LoadedModule has called Init
  // but before any case converts. The file is therefore gone while the tests run.
  PinyinRoot root;
  root.WriteTable({
      {u'张', "zhang1"},
      {u'三', "san1"},
      {u'中', "zhong1,zhong4"},
      {u'重', "zhong4,chong2"},
      {u'行', "xing2,hang2"},
      {u'长', "zhang3,chang2"},
      {u'朝', "chao2,zhao1"},
      {u'乐', "le4,yue4"},
      {u'的', "de5,di2,di4"},
      {u'吕', "lv3"},
      {u'和', "he2,huo4,hu2,he4"},
  });
  return PinyinRoot::LoadedModule();
}

class Hz2PyTest : public ::testing::Test {
 protected:
  // release() gives up the unique_ptr's ownership, so TearDownTestSuite has to delete the module.
  static void SetUpTestSuite() { hz2py_ = LoadFixture().release(); }
  static void TearDownTestSuite() {
    delete hz2py_;
    hz2py_ = nullptr;
  }
  // The parameterised suites below inherit this one pointer. Each suite fills it at its start and
  // clears it at its end, so suites must not overlap.
  static CHz2Py* hz2py_;
};
CHz2Py* Hz2PyTest::hz2py_ = nullptr;

struct CharCase {
  char16_t c;
  // Bits that admit characters outside the table. In the cases, 1 admits ASCII letters and 2
  // digits, while 4 admits "-", a space, a full-width letter and also "a". Ideographs of the table
  // need no bit.
  int flags;
  // 1 when the character counts, 0 when it does not. A 1 does not promise a reading: "兙" gives 1
  // with both lists empty.
  int result;
  Texts full;
  Texts initials;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CharCase.
void PrintTo(const CharCase& tc, std::ostream* os) {
  *os << CStringToUtf8(CString(tc.c)) << " flags " << tc.flags;
}

// WithParamInterface is used because Hz2PyTest already derives from ::testing::Test; TestWithParam
// would bring in a second Test base.
class CharToPinyinTest : public Hz2PyTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(CharToPinyinTest, CharToPinyin_FollowsFlags) {
  const CharCase& tc = GetParam();
  // Both lists start filled, so a case that expects empty lists also proves that the call clears
  // them, even when it returns 0.
  std::vector<CString> full{u"stale"}, initials{u"s"};
  EXPECT_EQ(hz2py_->CharToPinyin(tc.c, full, initials, tc.flags), tc.result);
  EXPECT_EQ(U8(full), tc.full);
  EXPECT_EQ(U8(initials), tc.initials);
}

// Tones are dropped and equal syllables merged in table order: "de5,di2,di4" becomes "de", "di".
// Initials are not merged, so the same character gives "d" twice, one for each reading.
INSTANTIATE_TEST_SUITE_P(
    Chars, CharToPinyinTest,
    ::testing::Values(CharCase{u'张', 0, 1, {"zhang"}, {"z"}},
                      CharCase{u'的', 0, 1, {"de", "di"}, {"d", "d"}},
                      CharCase{u'重', 7, 1, {"zhong", "chong"}, {"z", "c"}},
                      CharCase{u'吕', 0, 1, {"lv"}, {"l"}},
                      CharCase{u'兙', 0, 1, {}, {}},  // an ideograph without readings still counts
                      CharCase{u'a', 0, 0, {}, {}}, CharCase{u'a', 1, 1, {"a"}, {"a"}},
                      CharCase{u'Z', 1, 1, {"Z"}, {"Z"}}, CharCase{u'5', 1, 0, {}, {}},
                      CharCase{u'5', 2, 1, {"5"}, {"5"}}, CharCase{u'a', 2, 0, {}, {}},
                      CharCase{u'-', 3, 0, {}, {}}, CharCase{u'-', 4, 1, {"-"}, {"-"}},
                      CharCase{u'a', 4, 1, {"a"}, {"a"}}, CharCase{u' ', 4, 1, {" "}, {" "}},
                      CharCase{u'Ａ', 1, 0, {}, {}},  // a full-width letter is not an ASCII letter
                      CharCase{u'Ａ', 4, 1, {"Ａ"}, {"Ａ"}},
                      CharCase{u'\u9FA6', 0, 0, {}, {}},  // just past the table
                      CharCase{u'\u4DFF', 0, 0, {}, {}},  // just before it
                      CharCase{u'\u3400', 4, 1, {"\u3400"}, {"\u3400"}}),
    CaseIndexName());

struct TextCase {
  const char16_t* text;
  int flags;
  // 1 as soon as one character counts, even if it adds no text, as "兙" alone shows; 0 for null,
  // for empty text and when the flags admit nothing.
  int result;
  // One entry per combination, its syllables joined by single spaces. The initials are joined
  // without spaces, and equal ones stay, so both lists keep the same length.
  Texts full;
  Texts initials;
};
void PrintTo(const TextCase& tc, std::ostream* os) {
  *os << (tc.text ? CStringToUtf8(tc.text) : std::string("<null>")) << " flags " << tc.flags;
}

class TextToPinyinTest : public Hz2PyTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextToPinyinTest, TextToPinyin_CombinesReadings) {
  const TextCase& tc = GetParam();
  std::vector<CString> full{u"stale"}, initials{u"s"};
  EXPECT_EQ(hz2py_->TextToPinyin(tc.text, full, initials, tc.flags), tc.result);
  EXPECT_EQ(U8(full), tc.full);
  EXPECT_EQ(U8(initials), tc.initials);
}

// Each further reading is added to all the combinations so far: "重" gives zhong and chong, then
// "行" appends xing to both and after that hang to both, making 4. In these cases 4 combinations
// still multiply, while 8 or 12 do not.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextToPinyinTest,
    ::testing::Values(
        TextCase{u"张三", 0, 1, {"zhang san"}, {"zs"}}, TextCase{u"吕", 0, 1, {"lv"}, {"l"}},
        // Earlier entries with the first reading, then with the second.
        TextCase{u"重行",
                 0,
                 1,
                 {"zhong xing", "chong xing", "zhong hang", "chong hang"},
                 {"zx", "cx", "zh", "ch"}},
        // Three polyphones make 8; the fourth and fifth add their first reading only.
        TextCase{u"重行长朝",
                 0,
                 1,
                 {"zhong xing zhang chao", "chong xing zhang chao", "zhong hang zhang chao",
                  "chong hang zhang chao", "zhong xing chang chao", "chong xing chang chao",
                  "zhong hang chang chao", "chong hang chang chao"},
                 {"zxzc", "cxzc", "zhzc", "chzc", "zxcc", "cxcc", "zhcc", "chcc"}},
        TextCase{
            u"重行长乐朝",
            0,
            1,
            {"zhong xing zhang le chao", "chong xing zhang le chao", "zhong hang zhang le chao",
             "chong hang zhang le chao", "zhong xing chang le chao", "chong xing chang le chao",
             "zhong hang chang le chao", "chong hang chang le chao"},
            {"zxzlc", "cxzlc", "zhzlc", "chzlc", "zxclc", "cxclc", "zhclc", "chclc"}},
        // Counted before the character: 4 combinations times 3 readings make 12, and
        // those 12 no longer multiply.
        TextCase{u"重行和长",
                 0,
                 1,
                 {"zhong xing he zhang", "chong xing he zhang", "zhong hang he zhang",
                  "chong hang he zhang", "zhong xing huo zhang", "chong xing huo zhang",
                  "zhong hang huo zhang", "chong hang huo zhang", "zhong xing hu zhang",
                  "chong xing hu zhang", "zhong hang hu zhang", "chong hang hu zhang"},
                 {"zxhz", "cxhz", "zhhz", "chhz", "zxhz", "cxhz", "zhhz", "chhz", "zxhz", "cxhz",
                  "zhhz", "chhz"}},
        // Polyphonic readings after a single-reading start still multiply.
        TextCase{u"张的", 0, 1, {"zhang de", "zhang di"}, {"zd", "zd"}},
        // Letters, digits and other characters only as the flags say.
        TextCase{u"A张b3-", 0, 1, {"zhang"}, {"z"}},
        TextCase{u"A张b3-", 1, 1, {"A zhang b"}, {"Azb"}},
        TextCase{u"A张b3-", 2, 1, {"zhang 3"}, {"z3"}},
        TextCase{u"A张b3-", 7, 1, {"A zhang b 3 -"}, {"Azb3-"}},
        TextCase{u"Zoe", 7, 1, {"Z o e"}, {"Zoe"}},
        // An ideograph without readings counts but adds nothing.
        TextCase{u"兙张", 0, 1, {"zhang"}, {"z"}}, TextCase{u"兙", 0, 1, {}, {}},
        TextCase{u"", 7, 0, {}, {}}, TextCase{u"abc 123", 0, 0, {}, {}},
        TextCase{nullptr, 7, 0, {}, {}},
        // A character beyond the BMP stays one piece.
        TextCase{u"张\U0001F600", 7, 1, {"zhang \U0001F600"}, {"z\U0001F600"}},
        TextCase{u"张\U0001F600", 3, 1, {"zhang"}, {"z"}}),
    CaseIndexName());

// All 18 ideographs have two distinct syllables, so unlimited combining would give 2^18 = 262144
// entries. The first three make 2 * 2 * 2 = 8, and the other fifteen add only their first reading.
TEST_F(Hz2PyTest, TextToPinyin_ManyPolyphonesStayBounded) {
  std::vector<CString> full, initials;
  hz2py_->TextToPinyin(u"重行长朝乐重行长朝乐重行长朝乐的的的", full, initials, 0);
  EXPECT_EQ(full.size(), 8u);
  EXPECT_EQ(initials.size(), 8u);
  EXPECT_EQ(CStringToUtf8(full[0]),
            "zhong xing zhang chao le zhong xing zhang chao le zhong xing zhang chao le de de de");
}

}  // namespace
