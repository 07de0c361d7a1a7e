// The tree loaded from "Org.db" keeps its members' texts and lists in its own arena: the
// records read as the stored cards, copies taken out live on after the tree is
// cleared, and a tree handed over with Swap keeps its lists readable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/digest/OrgStoreLoad.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "tests/org/OrgTestSupport.h"

namespace {

OrgMember Card(int i) {
  OrgMember m;
  m.SetId(CString(u"u") + CString(std::to_string(i).c_str()) + CString(u"@corp.example"));
  m.SetVersion(kDigestVersion);
  m.SetNickName(i % 2 ? CString(u"张三") : CString(u"Li"));
  m.SetPyFull({u"zhangsan", u"changsan"});
  m.SetPyHead({u"zs", u"cs"});
  m.SetTels({TelEntry{kTelWorkCell, u"13900000000"}, TelEntry{kTelWorkPager, u"88001"}});
  m.SetXFields({XField{u"vCARD.X-WY.TEL_MOBILE_SHORT", u"6001"}});
  return m;
}

TEST(OrgStoreLoadArena, LoadedListsAreTheStoredOnesAndOutliveClearAndSwap) {
  OrgTestFolder folder;
  CStorage_Org store;
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  constexpr int kMembers = 300;
  std::vector<CString> ids;
  for (int i = 0; i < kMembers; ++i) {
    ASSERT_EQ(store.SetMemberCard(Card(i)), 1);
    ids.push_back(Card(i).Id());
  }
  store.SetDepartments({Department{u"d1", u"研发部", u"", u"v1", kMembers, 1},
                        Department{u"d2", u"测试部", u"", u"v1", 1, 1}});
  store.SetDepartmentMembers(u"d1", ids);
  store.SetDepartmentMembers(u"d2", {ids[7]});

  Organization tree;
  tree.SetTenementNameSource([] { return CString(u"租户"); });
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  ASSERT_EQ(tree.Members().size(), static_cast<size_t>(kMembers));
  for (int i = 0; i < kMembers; ++i) {
    const OrgMember* m = tree.GetMember(Card(i).Id());
    ASSERT_NE(m, nullptr) << i;
    const OrgMember want = Card(i);
    EXPECT_EQ(m->NickName(), want.NickName()) << i;
    EXPECT_EQ(m->PyFull(), want.PyFull()) << i;
    EXPECT_EQ(m->PyHead(), want.PyHead()) << i;
    EXPECT_EQ(m->Tels(), want.Tels()) << i;
    EXPECT_EQ(m->XFields(), want.XFields()) << i;
    EXPECT_TRUE(m->Texts().InArena()) << i;
    EXPECT_TRUE(m->DepartmentIds.Packed().InArena()) << i;
    EXPECT_EQ(m->DepartmentIds, (i == 7 ? CStringList{u"d1", u"d2"} : CStringList{u"d1"})) << i;
  }

  // A copy taken out owns its lists.
  const OrgMember copy = *tree.GetMember(ids[7]);
  EXPECT_FALSE(copy.Texts().InArena());

  // Handed over, the lists go with the records.
  Organization taken;
  taken.SetTenementNameSource([] { return CString(u"租户"); });
  taken.Swap(tree);
  tree.Clear();
  ASSERT_NE(taken.GetMember(ids[7]), nullptr);
  EXPECT_EQ(*taken.GetMember(ids[7]), copy);
  // An update puts a heap block in place of the arena's.
  OrgMember changed = copy;
  changed.SetPyFull({u"lisi"});
  taken.UpdateMember(changed);
  EXPECT_EQ(taken.GetMember(ids[7])->PyFull(), (CStringList{u"lisi"}));
  EXPECT_EQ(taken.GetMember(ids[7])->PyHead(), copy.PyHead());

  taken.Clear();
  EXPECT_EQ(copy.PyFull(), Card(7).PyFull());
  EXPECT_EQ(copy.Tels(), Card(7).Tels());
}

}  // namespace
