// The packed text lists: they give back exactly the texts they were given (byte-wide
// and wide, empty entries, empty lists), compare by contents, copy deeply and edit
// as the vectors they stand in for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "session/records/PackedTexts.h"

namespace {

using PackedTextsTexts = std::vector<CString>;

CString PackedTextsUnits(std::u16string units) { return CString(std::u16string_view(units)); }

struct ListCase {
  const char* name;
  PackedTextsTexts texts;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class CStringListCases : public ::testing::TestWithParam<ListCase> {};

// Reads the same list by index, as a vector and by iteration, since each way of reading has to
// give the same texts in the same order.
TEST_P(CStringListCases, Assign_GivesBackEveryTextInOrder) {
  const PackedTextsTexts& texts = GetParam().texts;
  const CStringList list(texts);
  ASSERT_EQ(list.size(), texts.size());
  EXPECT_EQ(list.empty(), texts.empty());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(list[i], texts[i]) << i;
  EXPECT_EQ(list.ToVector(), texts);
  PackedTextsTexts iterated;
  for (const CString& t : list) iterated.push_back(t);
  EXPECT_EQ(iterated, texts);
  EXPECT_EQ(list, texts);
  // A copy is equal and independent of its source.
  CStringList copy = list;
  EXPECT_EQ(copy, list);
  // If the copy shared storage with its source, this append would show up in list as well, and the
  // comparison with texts below would fail.
  copy.push_back(u"more");
  EXPECT_FALSE(copy == list);
  EXPECT_EQ(list, texts);
  CStringList moved = std::move(copy);
  EXPECT_EQ(moved.size(), texts.size() + 1);
  EXPECT_EQ(moved.back(), CString(u"more"));
}

TEST_P(CStringListCases, IdList_GivesBackEveryTextInOrder) {
  const PackedTextsTexts& texts = GetParam().texts;
  IdList list;
  // Filling one text at a time makes the list change form on the way: in "wide_last" two narrow
  // ids are already stored when the wide third one arrives.
  for (const CString& t : texts) list.push_back(t);
  ASSERT_EQ(list.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(list[i], texts[i]) << i;
  EXPECT_EQ(list, texts);
  EXPECT_EQ(list.ToVector(), texts);
  IdList copy = list;
  // Giving up spare room may change the storage but must not change the contents.
  copy.shrink_to_fit();
  EXPECT_EQ(copy, list);
}

INSTANTIATE_TEST_SUITE_P(
    PackedTextsTexts, CStringListCases,
    ::testing::Values(
        ListCase{"empty", {}}, ListCase{"one_empty_text", {u""}},
        ListCase{"ascii", {u"zhang san", u"", u"chang san"}},
        ListCase{"latin1", {u"caf\u00e9", u"\u00ff"}},
        ListCase{"wide", {u"ab", u"张三", u""}},
        ListCase{"wide_last", {u"u000001@corp.example", u"u000002@corp.example", u"李@x"}},
        ListCase{"surrogates_and_nul", {PackedTextsUnits(u"a\0b"), u"\U0001F600", PackedTextsUnits({0xD800})}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(CStringList, Compare_ByContentsNotByForm) {
  EXPECT_EQ(CStringList(), CStringList(PackedTextsTexts{}));
  EXPECT_EQ((CStringList{u"a", u"b"}), (CStringList{u"a", u"b"}));
  // Both lists hold the units "ab" when run together, so only the count tells them apart. In the
  // next check the counts match too, and only the ends of the texts differ: 2 and 2 against 1 and
  // 2.
  EXPECT_FALSE((CStringList{u"a", u"b"}) == (CStringList{u"ab"}));
  EXPECT_FALSE((CStringList{u"ab", u""}) == (CStringList{u"a", u"b"}));
  EXPECT_FALSE((CStringList{u""}) == CStringList());
  // U+0161 has the low byte 0x61, which is the code of "a". A comparison that cut wide units down
  // to a byte would wrongly find these equal.
  EXPECT_FALSE((CStringList{u"a"}) == (CStringList{u"\u0161"}));
  EXPECT_FALSE((CStringList{u"a"}) == (PackedTextsTexts{u"a", u""}));
}

TEST(CStringList, EditLikeAVector) {
  CStringList list;
  list.push_back(u"d1");
  list.push_back(u"部门");
  list.push_back(u"d1");
  EXPECT_EQ(list, (PackedTextsTexts{u"d1", u"部门", u"d1"}));
  EXPECT_TRUE(list.Contains(u"部门"));
  EXPECT_FALSE(list.Contains(u"d"));
  // Erase takes out each equal entry, not just the first: both "d1" go and "部门" stays. Erasing a
  // text that is absent changes nothing.
  list.Erase(u"d1");
  EXPECT_EQ(list, (PackedTextsTexts{u"部门"}));
  list.Erase(u"absent");
  EXPECT_EQ(list, (PackedTextsTexts{u"部门"}));
  EXPECT_THROW(list.at(1), std::out_of_range);
  list.clear();
  EXPECT_TRUE(list.empty());
  // A cleared list holds no block at all, rather than an empty one.
  EXPECT_EQ(list.Packed().Block(), nullptr);
}

TEST(IdList, EraseAndWidenKeepTheOthers) {
  IdList list{u"a@x", u"b@x", u"a@x", u"c@x"};
  list.Erase(u"a@x");
  EXPECT_EQ(list, (PackedTextsTexts{u"b@x", u"c@x"}));
  // A wide text turns the list wide; the narrow texts stay as they were.
  list.push_back(u"张@x");
  list.push_back(u"d@x");
  EXPECT_EQ(list, (PackedTextsTexts{u"b@x", u"c@x", u"张@x", u"d@x"}));
  EXPECT_TRUE(list.Contains(u"张@x"));
  // The predicate matches one narrow and one wide text, so entries are removed from the middle of
  // a wide list and the ones kept must close up in their old order.
  list.EraseIf([](const CString& id) { return id == CString(u"c@x") || id == CString(u"张@x"); });
  EXPECT_EQ(list, (PackedTextsTexts{u"b@x", u"d@x"}));
  // A wide list and a narrow one with the same texts are equal.
  EXPECT_EQ(list, (IdList{u"b@x", u"d@x"}));
  list.push_back(u"王@x");
  list.push_back(u"b@x");
  list.Erase(u"b@x");  // first and last, in a wide list
  EXPECT_EQ(list, (PackedTextsTexts{u"d@x", u"王@x"}));
  // This removes the last wide text. The narrow append that follows has to work whatever form the
  // list is in by then.
  list.Erase(u"王@x");
  list.push_back(u"e@x");
  EXPECT_EQ(list, (PackedTextsTexts{u"d@x", u"e@x"}));
  EXPECT_THROW(list.at(2), std::out_of_range);
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(PackedTexts, NumbersBesideTheTexts) {
  PackedTexts packed;
  const std::u16string_view texts[] = {u"a", u"bb", u""};
  // Covers zero and the largest 32-bit value, so neither may be treated as a mark for "no number".
  const uint32_t numbers[] = {7, 0, 0xFFFFFFFFu};
  packed.Assign(texts, numbers, 3);
  ASSERT_EQ(packed.Count(), 3u);
  EXPECT_EQ(packed.Number(0), 7u);
  EXPECT_EQ(packed.Number(1), 0u);
  EXPECT_EQ(packed.Number(2), 0xFFFFFFFFu);
  EXPECT_EQ(packed.At(1), CString(u"bb"));
  PackedTexts same;
  same.Assign(texts, numbers, 3);
  EXPECT_EQ(packed, same);
  const uint32_t other[] = {7, 0, 1};
  // The texts are unchanged and only the last number differs, which is enough to make the lists
  // unequal. Assign also replaces what the list held before.
  same.Assign(texts, other, 3);
  EXPECT_FALSE(packed == same);
  // All-zero numbers are the same list as none.
  const uint32_t zeros[] = {0, 0, 0};
  packed.Assign(texts, zeros, 3);
  // A null numbers pointer is allowed and means that no text has a number.
  same.Assign(texts, nullptr, 3);
  EXPECT_EQ(packed, same);
}

// Ends and numbers are kept as narrow as their largest value allows: lists past each
// width's limit still give back every text and number.
TEST(PackedTexts, LongTextsAndLargeNumbersPastEachWidth) {
  // With the four texts below, the lengths give 151, 451 and 105001 units in total: 100 + 0 + 50 +
  // 1 for the first. The totals lie below 255, between 255 and 65535, and above 65535, so ends of
  // one, two and more bytes are needed.
  for (size_t length : {size_t{100}, size_t{300}, size_t{70000}}) {
    // 200 fits in one byte and 60000 in two, while 70000 is just too large for two and the last
    // value fills all four.
    for (uint32_t large : {0u, 200u, 60000u, 70000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << length << " units, number " << large);
      const CString first(std::u16string(length, u'a'));
      const CString second(std::u16string(length / 2, u'\u4e2d'));
      // The views point into first and second, so those two must stay alive and unchanged while
      // texts is used. The second one makes the list wide although the first is plain ASCII.
      const std::u16string_view texts[] = {first.view(), u"", second.view(), u"z"};
      const uint32_t numbers[] = {1, large, 0, 3};
      PackedTexts packed;
      packed.Assign(texts, numbers, 4);
      ASSERT_EQ(packed.Count(), 4u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(packed.At(i).view(), texts[i]) << i;
        EXPECT_TRUE(packed.Equals(i, texts[i])) << i;
        EXPECT_EQ(packed.Number(i), numbers[i]) << i;
      }
      PackedTexts copy = packed;
      EXPECT_EQ(copy, packed);
      EXPECT_EQ(copy.At(2), second);
    }
  }
}

}  // namespace
