// The load from "Org.db" builds the tree that adding the stored rows one by one
// builds: the same records (cards kept compact or as XML text, ids and department
// ids in and out of ASCII), the same department lists in the same order, and the
// member walk in id order. Enough members that the tree's arena takes its large
// pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "org/digest/OrgStoreLoad.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "session/records/BulkPages.h"
#include "tests/org/OrgTestSupport.h"

namespace {

CString Text(const std::string& utf8) { return Utf8ToCString(utf8); }

CString MemberId(int i) {
  // ASCII ids, ids with Chinese, ids sharing long starts, digits only.
  switch (i % 4) {
    case 0: return Text("u" + std::to_string(i) + "@corp.example");
    case 1: return Text("成员" + std::to_string(i) + "@corp.example");
    case 2: return Text("a-very-long-shared-start-of-an-id-" + std::to_string(i));
    default: return Text(std::to_string(13800000000LL + i));
  }
}

OrgMember Card(int i) {
  OrgMember m;
  m.SetId(MemberId(i));
  m.SetVersion(i % 5 ? CString(kDigestVersion) : CString(u"7"));
  m.SetNickName(i % 2 ? Text("张三" + std::to_string(i)) : Text("Li " + std::to_string(i)));
  m.SetPyFull({u"zhangsan", u"changsan"});
  m.SetPyHead({u"zs"});
  m.SetTels({TelEntry{kTelWorkCell, Text(std::to_string(13900000000LL + i))}});
  m.SetXFields({XField{u"vCARD.X-WY.TEL_MOBILE_SHORT", Text(std::to_string(6000 + i))}});
  return m;
}

// The tree a row at a time, as the store gives the rows.
void AddOneByOne(CStorage_Org& store, Organization& tree) {
  std::vector<Department> departments;
  store.GetDepartments(departments);
  for (const Department& d : departments) tree.AddDepartment(d);
  for (const Department& d : departments) tree.LinkDepartment(d.ParentId, d.Id);
  std::vector<OrgMemberRow> rows;
  store.GetAllMembers(rows);
  for (const OrgMemberRow& row : rows) {
    OrgMember m;
    m.ParseVCard(row.Content);
    m.SetId(row.Id);
    m.SetVersion(row.Version);
    m.Kind = row.Version == kDigestVersion ? 0 : 1;
    tree.AddMember(m);
  }
  std::vector<OrgRelationshipRow> links;
  store.GetAllRelationships(links);
  for (const OrgRelationshipRow& link : links) tree.LinkMember(link.DepartId, link.MemberId);
}

TEST(OrgStoreLoadSameTree, LoadBuildsTheTreeOfTheRowsAddedOneByOne) {
  OrgTestFolder folder;
  CStorage_Org store;
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  constexpr int kMembers = 10000;
  std::vector<CString> ids;
  store.Begin();
  for (int i = 0; i < kMembers; ++i) {
    const OrgMember card = Card(i);
    if (i % 7 == 3) {
      // Kept as XML text, as stores of earlier versions hold cards.
      CString xml;
      card.WriteVCard(xml);
      ASSERT_EQ(store.SetMember(card.Id(), card.Version(), xml), 1);
    } else {
      ASSERT_EQ(store.SetMemberCard(card), 1);
    }
    ids.push_back(card.Id());
  }
  store.Commit();
  const std::vector<CString> departmentIds = {u"d1", Text("研发部"), u"d3"};
  store.SetDepartments({Department{departmentIds[0], u"One", u"", u"v1", 0, 1},
                        Department{departmentIds[1], Text("研发"), u"d1", u"v1", 0, 1},
                        Department{departmentIds[2], u"Three", u"", u"v1", 0, 1}});
  std::vector<CString> first, second, third;
  for (int i = 0; i < kMembers; ++i) {
    (i % 3 == 0 ? first : i % 3 == 1 ? second : third).push_back(ids[i]);
    if (i % 10 == 0) third.push_back(ids[i]);  // some in two departments
  }
  store.SetDepartmentMembers(departmentIds[0], first);
  store.SetDepartmentMembers(departmentIds[1], second);
  store.SetDepartmentMembers(departmentIds[2], third);

  Organization loaded, reference;
  loaded.SetTenementNameSource([] { return CString(u"租户"); });
  reference.SetTenementNameSource([] { return CString(u"租户"); });
  ASSERT_EQ(LoadOrganizationFromStore(store, loaded), 1);
  AddOneByOne(store, reference);
  // Past the arena's small pages.
  EXPECT_GT(loaded.ListArenaBytes(), size_t{512} << 10);

  ASSERT_EQ(loaded.Members().size(), reference.Members().size());
  auto a = loaded.Members().begin();
  for (auto b = reference.Members().begin(); b != reference.Members().end(); ++a, ++b) {
    ASSERT_EQ(a->first.Id(), b->first.Id());
    EXPECT_EQ(a->second.Texts(), b->second.Texts()) << CStringToUtf8(b->first.Id());
    EXPECT_EQ(a->second.Kind, b->second.Kind) << CStringToUtf8(b->first.Id());
    EXPECT_EQ(a->second.WorkInfo, b->second.WorkInfo) << CStringToUtf8(b->first.Id());
    EXPECT_EQ(a->second.DepartmentIds, b->second.DepartmentIds) << CStringToUtf8(b->first.Id());
  }
  std::vector<std::u16string> sorted;
  for (const CString& id : ids) sorted.push_back(id.str());
  std::sort(sorted.begin(), sorted.end());
  size_t at = 0;
  for (const auto& [key, member] : loaded.Members()) EXPECT_EQ(key.Id().str(), sorted[at++]);
  for (const CString& id : departmentIds) {
    ASSERT_NE(loaded.GetDepartment(id), nullptr);
    EXPECT_EQ(loaded.GetDepartment(id)->MemberIds, reference.GetDepartment(id)->MemberIds);
  }
}

}  // namespace
