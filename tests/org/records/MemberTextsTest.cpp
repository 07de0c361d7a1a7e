// A member's texts in one block: every text and list reads back as it was set (two
// digits a byte, a byte a unit or two, lone surrogates, empty entries, kinds of any
// value, known and unknown extension names), equal contents give equal records whether built in one
// step, by the setters or in an arena, and copies of an arena's record are the
// record's own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "org/records/Contact.h"

namespace {

struct Case {
  const char* name;
  MemberTexts::Values values;
};

// The arena test takes the second entry by its index, so the digest member must stay in that
// place.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  MemberTexts::Values digest;
  digest.id = u"u000123@127.0.0.1";
  digest.version = u"1";
  digest.nickName = u"王伟";
  digest.shortMobile = u"60123";
  digest.pyFull = {u"wang wei", u"wang wei2", u""};
  digest.pyHead = {u"ww", u"ww"};
  // Kind 0 with an empty number is still an entry, and -1 has every bit set, so kinds must come
  // back signed and at full width.
  digest.tels = {{kTelWorkCell, u"13912345678"}, {kTelWorkPager, u"80123"}, {0, u""}, {-1, u"分机"}};
  // The keys come with and without the vCARD.X-WY. prefix, and the last value is empty, which must
  // not cost the pair its place.
  digest.xFields = {{u"vCARD.X-WY.TEL_MOBILE_SHORT", u"60123"},
                    {u"vCARD.X-WY.OWN_NAME", u"x"},
                    {u"OTHER.KEY", u"é"},
                    {u"vCARD.X-WY.CM_SHORT_MOBILE", u""}};
  cases.push_back({"digest member", digest});
  MemberTexts::Values odd;
  // A high surrogate opens the text and a low one ends it, so they do not form a pair. The units
  // must be kept as they are; a pass through UTF-8 would lose them.
  odd.id = std::u16string(u"\xD800lone") + u"\xDFFF";
  odd.version = u"20240101";
  odd.nickName = std::u16string(300, u'\x00FF') + u"\x0100";  // long, and wide by one unit
  odd.pyFull = {std::u16string(1, u'\0'), u"a\0b"};
  odd.tels = {{0x7FFFFFFF, std::u16string(200, u'9')}};
  cases.push_back({"odd texts", odd});
  MemberTexts::Values digits;
  digits.id = u"007";
  digits.version = u"0";
  digits.nickName = u"12345678901234567890123";  // odd length
  digits.shortMobile = u"00";
  digits.pyFull = {u"1", u"", u"19", u"9a9", u"٣٤"};  // one digit; not only ASCII digits
  digits.tels = {{kTelWorkCell, u"13900000000"}, {kTelHomeVoice | kTelFax, u"0"},
                 {kTelPager | 0x4000, u"1"}, {0x3F, u"22"}};
  digits.xFields = {{u"vCARD.X-WY.TEL_MOBILE_SHORT", u"60001"}};
  cases.push_back({"digits and kinds", digits});
  // Version "1" takes no room in the block and no other text is set here, yet the record must
  // still read back as "1" and not as empty.
  MemberTexts::Values onlyVersion;
  onlyVersion.version = u"1";
  cases.push_back({"only the version", onlyVersion});
  return cases;
}

void ExpectSame(const MemberTexts& texts, const MemberTexts::Values& v) {
  EXPECT_TRUE(texts.Id().Equals(v.id.view()));
  EXPECT_EQ(texts.Version().ToCString(), v.version);
  EXPECT_EQ(texts.NickName().ToCString(), v.nickName);
  EXPECT_EQ(texts.ShortMobile().ToCString(), v.shortMobile);
  EXPECT_EQ(texts.PyFull(), v.pyFull);
  EXPECT_EQ(texts.PyHead(), v.pyHead);
  EXPECT_EQ(texts.Tels(), v.tels);
  EXPECT_EQ(texts.XFields(), v.xFields);
  EXPECT_EQ(texts.XFields().ToVector(), v.xFields);
  const MemberTexts::Values back = texts.ToValues();
  EXPECT_EQ(back.pyFull, v.pyFull);
  EXPECT_EQ(back.tels, v.tels);
  EXPECT_EQ(back.xFields, v.xFields);
}

TEST(MemberTexts, ReadsBackWhatWasSet) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    MemberTexts texts;
    texts.Assign(c.values);
    ExpectSame(texts, c.values);
    MemberTexts copy = texts;
    EXPECT_EQ(copy, texts);
    ExpectSame(copy, c.values);
    for (size_t i = 0; i < c.values.pyFull.size(); ++i) {
      EXPECT_EQ(texts.PyFull()[i], c.values.pyFull[i]);
      EXPECT_TRUE(texts.PyFull().Contains(c.values.pyFull[i].view()));
    }
    for (size_t i = 0; i < c.values.xFields.size(); ++i) {
      EXPECT_EQ(texts.XFields()[i], c.values.xFields[i]);
      // KeyIs gets the whole key with its prefix, so it must match even where the block does not
      // spell the name out.
      EXPECT_TRUE(texts.XFields().KeyIs(i, c.values.xFields[i].first.view()));
    }
  }
}

TEST(MemberTexts, DigitsTakeHalfABytePerDigit_AndKeepTheirOrder) {
  MemberTexts::Values a, b;
  a.id = u"13912345678";
  b.id = u"1391234567a";
  MemberTexts x, y;
  x.Assign(a);
  y.Assign(b);
  EXPECT_EQ(x.BlockBytes() + 5, y.BlockBytes());  // eleven digits in six bytes, not eleven
  // One id is packed as digits and the other is not, yet they must order like plain text: they
  // differ only in the last place, where '8' comes before 'a'.
  EXPECT_LT(x.Id().Compare(y.Id()), 0);
  EXPECT_EQ(x.Id().Compare(u"13912345678"), 0);
  // The shorter text is a prefix of the id and sorts first. Eleven digits leave half a byte over
  // in the sixth byte, which must not count as a digit.
  EXPECT_GT(x.Id().Compare(u"1391234567"), 0);
  EXPECT_EQ(x.Id().ToCString(), a.id);
}

TEST(MemberTexts, EmptyHasNoBlock_AndVersionOneTakesNoRoom) {
  MemberTexts empty;
  empty.Assign(MemberTexts::Values{});
  EXPECT_EQ(empty.Block(), nullptr);
  MemberTexts::Values one, other;
  one.version = u"1";
  other.version = u"2";
  MemberTexts a, b;
  a.Assign(one);
  b.Assign(other);
  EXPECT_EQ(a.BlockBytes() + 2, b.BlockBytes());  // "2" costs its length and its unit
  EXPECT_FALSE(a == b);
}

TEST(MemberTexts, KnownExtensionNamesAndPrefixedWholeKeysAreTheSameRecord) {
  // A whole key with the prefix and the element name marked as such are one key.
  const std::u16string_view name = u"TEL_MOBILE_SHORT", whole = u"vCARD.X-WY.TEL_MOBILE_SHORT",
                            value = u"6";
  MemberTexts::Fields byName, byWhole;
  const std::u16string_view namePair[] = {name, value}, wholePair[] = {whole, value};
  // xTexts holds key and value in turn, while xKeyMarks has one mark per pair: 1 says the key is a
  // bare element name, 0 that it is a whole key.
  const uint32_t nameMark[] = {1}, wholeMark[] = {0};
  byName.xTexts = namePair;
  byName.xKeyMarks = nameMark;
  byWhole.xTexts = wholePair;
  byWhole.xKeyMarks = wholeMark;
  MemberTexts a, b;
  a.Assign(byName);
  b.Assign(byWhole);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.XFields().Find(whole), u"6");
  // Find wants the whole key even for a pair that was given by its element name; the bare name
  // finds nothing and gives an empty text.
  EXPECT_EQ(a.XFields().Find(name), u"");
  // A known name takes no room of its own.
  EXPECT_LT(a.BlockBytes(), name.size());
}

TEST(MemberTexts, ArenaBlocks_CopiesAreHeapBlocks) {
  PackedArena arena;
  const Case c = Cases()[1];
  MemberTexts inArena;
  {
    // While the scope is open, Assign from Fields puts its block in the arena, but Assign from
    // Values still uses the heap. The test builds the same record both ways and compares them.
    PackedArena::Scope scope(&arena);
    inArena.Assign(c.values);  // Values are built on the heap: a change is no bulk load
    EXPECT_FALSE(inArena.InArena());
    const MemberTexts::Values v = c.values;
    // These vectors hold views into v, so v must stay alive and unchanged until Assign(f) has
    // returned.
    std::vector<std::u16string_view> full, head, numbers, xTexts;
    std::vector<uint32_t> kinds, marks;
    for (const CString& t : v.pyFull) full.push_back(t.view());
    for (const CString& t : v.pyHead) head.push_back(t.view());
    for (const TelEntry& t : v.tels) {
      numbers.push_back(t.Number.view());
      kinds.push_back(static_cast<uint32_t>(t.Kind));
    }
    for (const XField& f : v.xFields) {
      xTexts.push_back(f.first.view());
      xTexts.push_back(f.second.view());
      marks.push_back(0);
    }
    MemberTexts::Fields f;
    f.id = v.id.view();
    f.version = v.version.view();
    f.nickName = v.nickName.view();
    f.shortMobile = v.shortMobile.view();
    f.pyFull = full;
    f.pyHead = head;
    f.telNumbers = numbers;
    f.telKinds = kinds;
    f.xTexts = xTexts;
    f.xKeyMarks = marks;
    MemberTexts built;
    built.Assign(f);
    EXPECT_TRUE(built.InArena());
    EXPECT_EQ(built, inArena);
    // The move takes over the arena block instead of copying it to the heap, so the record is
    // still in the arena after the scope has closed. The arena is declared before the record and
    // therefore outlives it.
    inArena = std::move(built);
  }
  EXPECT_TRUE(inArena.InArena());
  ExpectSame(inArena, c.values);
  MemberTexts copy = inArena;
  EXPECT_FALSE(copy.InArena());
  EXPECT_EQ(copy, inArena);
  ExpectSame(copy, c.values);
}

TEST(MemberTexts, ContactSetters_ChangeOneTextAndKeepTheOthers) {
  OrgMember m;
  m.SetId(u"a@x");
  m.SetNickName(u"李四");
  m.SetPyFull({u"li si"});
  m.AddTel({kTelWorkCell, u"1"});
  m.AddTel({kTelWorkPager, u"2"});
  m.SetShortMobile(u"6");
  m.SetVersion(u"1");
  EXPECT_EQ(m.Id(), u"a@x");
  EXPECT_EQ(m.NickName(), u"李四");
  EXPECT_EQ(m.PyFull(), (std::vector<CString>{u"li si"}));
  EXPECT_EQ(m.Tels(), (std::vector<TelEntry>{{kTelWorkCell, u"1"}, {kTelWorkPager, u"2"}}));
  EXPECT_EQ(m.ShortMobile(), u"6");
  EXPECT_EQ(m.GetShortMobile(), u"6");
  // SetShortMobile wrote both the pair and the mirror. With the pair removed only the mirror is
  // left, the same state that SetShortMobileText gives below.
  m.RemoveXField(kXFieldShortMobile);
  EXPECT_EQ(m.GetShortMobile(), u"");
  EXPECT_EQ(m.ShortMobile(), u"6");
  // The same texts set in a different order must give an equal record, so the order of the setters
  // may not show in the comparison.
  OrgMember same;
  same.SetVersion(u"1");
  same.SetShortMobileText(u"6");
  same.SetTels({{kTelWorkCell, u"1"}, {kTelWorkPager, u"2"}});
  same.SetPyFull({u"li si"});
  same.SetNickName(u"李四");
  same.SetId(u"a@x");
  EXPECT_EQ(m, same);
}

}  // namespace
