// The directory's member look-ups and walk: found by id through the hash table, walked
// in plain code-unit order whatever the order of inserting, records staying where
// they are while others come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"

namespace {

// The nickname is derived from the id, so a look-up that lands on the wrong record shows up in the
// nickname as well.
OrgMember Member(const std::u16string& id) {
  OrgMember m;
  m.SetId(id);
  m.SetVersion(u"1");
  m.SetNickName(CString(u"nick ") + CString(id));
  return m;
}

// Also checks that each key agrees with the id inside its record. The check does not stop the
// walk, so the caller still gets the full list to compare.
std::vector<std::u16string> Walk(const Organization& org) {
  std::vector<std::u16string> ids;
  for (const auto& [key, member] : org.Members()) {
    EXPECT_EQ(key.Id().view(), member.Id().view());
    ids.push_back(key.Id().str());
  }
  return ids;
}

// Ids whose order differs between code units and code points, or that only a
// prefix or a length tells apart.
const std::vector<std::u16string> kAwkwardIds = {
    u"", u"a", u"a@x", u"a@x/", u"A@x", u"b@x", u"\u00e9@x", u"\u4e2d@x", u"\U0001F600@x",
    u"\uFF21@x", u"\U00020000@x", std::u16string(300, u'z'), std::u16string(u"a\0b", 3), u"ab"};

// Code-unit order differs from code-point order for wide characters: U+1F600 is stored as a pair
// starting with D83D, so it walks before U+FF21 although its code point is larger. The empty id
// and one with a 0 unit inside are ordinary ids here and must be found too.
TEST(MemberLookup, FindsEveryIdAndWalksInCodeUnitOrder) {
  Organization org;
  std::vector<std::u16string> ids = kAwkwardIds;
  std::reverse(ids.begin(), ids.end());
  for (const std::u16string& id : ids) org.AddMember(Member(id));
  for (const std::u16string& id : ids) {
    const OrgMember* m = org.GetMember(CString(id));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Id().view(), id);
    EXPECT_EQ(m->NickName(), CString(u"nick ") + CString(id));
  }
  EXPECT_EQ(org.GetMember(u"absent@x"), nullptr);
  // "a@" is the start of stored ids such as "a@x" but is not stored itself; a match on a prefix
  // would find it.
  EXPECT_EQ(org.GetMember(u"a@"), nullptr);

  std::vector<std::u16string> sorted = kAwkwardIds;
  // std::u16string compares unit by unit and puts the shorter first on a tie, which makes it the
  // reference for the walk.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Walk(org), sorted);

  // FindMember gives the walk's position of the id.
  Organization::MemberMap::const_iterator at;
  ASSERT_EQ(org.FindMember(CString(std::u16string(u"\u4e2d@x")), at), 1);
  // Stepping on from U+4E2D must reach U+1F600, the next in sorted order, so the iterator found by
  // id is a real place in the walk and not just a handle on one entry.
  ++at;
  ASSERT_NE(at, org.MembersEnd());
  EXPECT_EQ(at->first.Id().view(), *(std::find(sorted.begin(), sorted.end(), u"\u4e2d@x") + 1));
}

TEST(MemberLookup, ManyMembersInRandomOrderMatchAnOrderedMap) {
  // Enough to grow the hash table many times; erasing and adding again reuses slots.
  std::mt19937 random(42);
  // The std::map is the model: every add and erase is done on both sides, and the two are compared
  // at the end.
  std::map<std::u16string, std::u16string> expected;
  Organization org;
  std::vector<const OrgMember*> kept;
  for (int i = 0; i < 20000; ++i) {
    std::u16string id = u"u" + std::u16string(1, static_cast<char16_t>(u'a' + random() % 26)) +
                        CString(std::to_string(random() % 30000)).str() + u"@t";
    auto [entry, inserted] = org.AddMember(Member(id));
    // There are 26 * 30000 = 780000 possible ids, so 20000 draws are bound to be mostly new with
    // some repeats. On a repeat both sides must report that nothing was inserted, and the returned
    // entry is the one already there.
    EXPECT_EQ(inserted, expected.emplace(id, u"nick " + id).second);
    EXPECT_EQ(entry->first.Id().view(), id);
    // Takes the address of every thousandth entry, 20 in all, to compare after the table has grown
    // and slots have been reused.
    if (i % 1000 == 0) kept.push_back(&entry->second);
  }
  std::vector<std::u16string> kept_ids;
  for (const OrgMember* m : kept) kept_ids.push_back(m->Id().str());
  int erased = 0;
  for (auto it = expected.begin(); it != expected.end();) {
    const bool keep = std::find(kept_ids.begin(), kept_ids.end(), it->first) != kept_ids.end();
    // The kept ids are spared, since their addresses are read again at the end. About a third of
    // the others go, some thousands, well above the 1000 asserted below.
    if (!keep && random() % 3 == 0) {
      org.RemoveMember(CString(it->first));
      it = expected.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  ASSERT_GT(erased, 1000);
  for (int i = 0; i < 3000; ++i) {
    // The leading "v" keeps these ids apart from the "u" ones, so they can only be new or repeat
    // each other.
    std::u16string id = u"v" + CString(std::to_string(random() % 100000)).str() + u"@t";
    org.AddMember(Member(id));
    expected.emplace(id, u"nick " + id);
  }

  ASSERT_EQ(org.Members().size(), expected.size());
  std::vector<std::u16string> want;
  for (const auto& [id, nick] : expected) {
    want.push_back(id);
    const OrgMember* m = org.GetMember(CString(id));
    ASSERT_NE(m, nullptr) << CStringToUtf8(CString(id));
    EXPECT_EQ(m->NickName().view(), nick);
  }
  EXPECT_EQ(Walk(org), want);
  // Records not erased stayed at their addresses through growth and reuse.
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(org.GetMember(CString(kept_ids[i])), kept[i]);
}

TEST(MemberLookup, RemovedAndAddedAgainBeforeAWalk) {
  Organization org;
  for (const char16_t* id : {u"c@x", u"a@x", u"b@x", u"d@x"}) org.AddMember(Member(id));
  EXPECT_EQ(Walk(org), (std::vector<std::u16string>{u"a@x", u"b@x", u"c@x", u"d@x"}));
  // The walk above has already put the members in order, so these removals and additions work on
  // an order that exists and must be brought up to date.
  org.RemoveMember(u"d@x");  // the last in the walk
  org.RemoveMember(u"a@x");
  EXPECT_EQ(org.Members().size(), 2u);
  OrgMember again = Member(u"d@x");
  again.SetNickName(u"again");
  EXPECT_TRUE(org.AddMember(again).second);
  org.AddMember(Member(u"e@x"));
  org.RemoveMember(u"b@x");
  // The record added under a removed id must be the new one; "nick d@x" here would mean the old
  // record had come back.
  EXPECT_EQ(org.GetMember(u"d@x")->NickName(), CString(u"again"));
  EXPECT_EQ(org.GetMember(u"a@x"), nullptr);
  EXPECT_EQ(org.Members().size(), 3u);
  EXPECT_EQ(Walk(org), (std::vector<std::u16string>{u"c@x", u"d@x", u"e@x"}));
  org.RemoveMember(u"c@x");
  org.RemoveMember(u"d@x");
  org.RemoveMember(u"e@x");
  EXPECT_TRUE(org.Members().empty());
  EXPECT_EQ(org.MembersBegin(), org.MembersEnd());
}

TEST(MemberLookup, SwapAndClearKeepEachTreeWhole) {
  Organization a, b;
  a.AddMember(Member(u"z@x"));
  a.AddMember(Member(u"m@x"));
  b.AddMember(Member(u"q@x"));
  const OrgMember* z = a.GetMember(u"z@x");
  a.Swap(b);
  // The same address is now found through the other tree: Swap exchanges the contents without
  // moving the records, so pointers to members stay valid but belong to the other Organization.
  EXPECT_EQ(b.GetMember(u"z@x"), z);
  EXPECT_EQ(a.GetMember(u"z@x"), nullptr);
  EXPECT_EQ(Walk(b), (std::vector<std::u16string>{u"m@x", u"z@x"}));
  EXPECT_EQ(Walk(a), (std::vector<std::u16string>{u"q@x"}));
  b.Clear();
  EXPECT_TRUE(b.Members().empty());
  EXPECT_EQ(b.GetMember(u"m@x"), nullptr);
  b.AddMember(Member(u"m@x"));
  EXPECT_EQ(Walk(b), (std::vector<std::u16string>{u"m@x"}));
}

TEST(MemberLookup, DepartmentsAreFoundByIdAfterEveryChange) {
  Organization org;
  org.SetTenementNameSource([] { return CString(u"t"); });
  org.AddDepartment(Department{u"d1", u"one", u"", u"v", 0, 1});
  org.AddDepartment(Department{u"\U0001F600", u"two", u"d1", u"v", 0, 1});
  ASSERT_NE(org.GetDepartment(u"d1"), nullptr);
  ASSERT_NE(org.GetDepartment(CString(std::u16string(u"\U0001F600"))), nullptr);
  ASSERT_NE(org.GetDepartment(kRootDepartmentId), nullptr);
  // d1 and U+1F600 are not in the new list, so both must vanish from the id look-up as well as
  // from the tree.
  org.ReplaceDepartments({Department{u"d2", u"three", u"", u"v", 0, 1}});
  EXPECT_EQ(org.GetDepartment(u"d1"), nullptr);
  EXPECT_EQ(org.GetDepartment(CString(std::u16string(u"\U0001F600"))), nullptr);
  ASSERT_NE(org.GetDepartment(u"d2"), nullptr);
  EXPECT_EQ(org.GetDepartment(u"d2")->Name, CString(u"three"));
  Organization other;
  other.AddDepartment(Department{u"o", u"other", u"", u"v", 0, 1});
  org.Swap(other);
  EXPECT_NE(org.GetDepartment(u"o"), nullptr);
  EXPECT_EQ(org.GetDepartment(u"d2"), nullptr);
  EXPECT_NE(other.GetDepartment(u"d2"), nullptr);
  // Root() and the look-up by id must give the same node after a swap, and again after Clear. An
  // index still pointing at the other tree's root would differ here.
  EXPECT_EQ(&org.Root(), org.GetDepartment(kRootDepartmentId));
  org.Clear();
  EXPECT_EQ(org.GetDepartment(u"o"), nullptr);
  EXPECT_EQ(&org.Root(), org.GetDepartment(kRootDepartmentId));
}

}  // namespace
