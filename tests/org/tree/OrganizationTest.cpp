/*
 * Drives an Organization through adding, linking, replacing, updating and removing, and checks
 * links from both ends: ChildIds against ParentId, and MemberIds against DepartmentIds.
 * Departments and members are added first and linked afterwards, because a link that names an
 * absent id changes nothing; ReplaceDepartments does both steps for departments from one list. The
 * fixture supplies its own tenement name, so the name given to unnamed departments can be checked
 * without a session. Lists of ids are compared whole, so their order and any duplicates matter as
 * well.
 */
#include <gtest/gtest.h>

#include <vector>

#include "org/tree/Organization.h"
#include "tests/org/OrgTestSupport.h"

namespace {

using Ids = std::vector<CString>;

// The parameters run id, parent, name, while Department is filled in the order id, name, parent.
// Swapping two of them would still compile, as all are strings.
Department Dept(const char16_t* id, const char16_t* parent, const char16_t* name = u"n",
                const char16_t* version = u"v1", int count = 0, int visible = 1) {
  return Department{id, name, parent, version, count, visible};
}

// The version follows the kind, "v9" for any kind other than 0 and "1" for kind 0, so a test can
// tell from the version which record an update took.
OrgMember OrganizationMember(const char16_t* id, int kind = 0) {
  OrgMember m;
  m.SetId(id);
  m.Kind = kind;
  m.SetVersion(kind ? u"v9" : u"1");
  m.SetNickName(CString(u"nick of ") + id);
  return m;
}

class OrganizationTest : public ::testing::Test {
 protected:
  OrganizationTest() {
    // The lambda reads tenementName when it is called, not when it is set, so it holds `this`. The
    // name is declared before `org` and therefore outlives it.
    org.SetTenementNameSource([this] { return tenementName; });
  }

  // a (top) > b > c; d (top)
  void BuildTree() {
    for (const auto& d : {Dept(u"a", u""), Dept(u"b", u"a"), Dept(u"c", u"b"), Dept(u"d", u"")}) {
      org.AddDepartment(d);
    }
    // A second pass, because adding a department does not link it: ParentId and ChildIds are
    // filled in by LinkDepartment. The empty parent of a and d means the root.
    for (const auto& d : {Dept(u"a", u""), Dept(u"b", u"a"), Dept(u"c", u"b"), Dept(u"d", u"")}) {
      org.LinkDepartment(d.ParentId, d.Id);
    }
  }

  CString tenementName = u"示例租户";
  Organization org;
};

// The root is itself an entry in the department map, so a cleared tree has size 1, not 0, and code
// may rely on Root() at any time.
TEST_F(OrganizationTest, Clear_LeavesOnlyTheRoot) {
  BuildTree();
  org.AddMember(OrganizationMember(u"m@x"));
  org.Clear();
  const DepartmentNode* root = org.GetDepartment(kRootDepartmentId);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, &org.Root());
  EXPECT_EQ(root->Name, CString(u"Root"));
  EXPECT_TRUE(root->ChildIds.empty());
  EXPECT_TRUE(root->ParentId.IsEmpty());
  EXPECT_EQ(org.Departments().size(), 1u);
  EXPECT_EQ(org.GetMember(u"m@x"), nullptr);
  EXPECT_EQ(org.MembersBegin(), org.MembersEnd());
}

TEST_F(OrganizationTest, AddDepartment_EmptyNameTakesTenementName) {
  org.AddDepartment(Dept(u"a", u"", u""));
  EXPECT_EQ(org.GetDepartment(u"a")->Name, tenementName);
}

TEST_F(OrganizationTest, AddDepartment_ExistingNodeUnchanged) {
  org.AddDepartment(Dept(u"a", u"", u"first", u"v1", 3, 1));
  // Adding an id that exists returns the existing node and ignores the new name, version and
  // count. Changed data gets in through ReplaceDepartments.
  auto it = org.AddDepartment(Dept(u"a", u"", u"second", u"v2", 9, 0));
  EXPECT_EQ(it->second.Name, CString(u"first"));
  EXPECT_EQ(it->second.Version, CString(u"v1"));
  EXPECT_EQ(it->second.MemberCount, 3);
}

TEST_F(OrganizationTest, LinkDepartment_Rules) {
  BuildTree();
  EXPECT_EQ(org.Root().ChildIds, (Ids{u"a", u"d"}));
  // The link was made with an empty parent id, but the node stores the root's real id, so ParentId
  // can be looked up directly. Only the root, or a department not linked yet, has an empty
  // ParentId.
  EXPECT_EQ(org.GetDepartment(u"a")->ParentId, CString(kRootDepartmentId));
  EXPECT_EQ(org.GetDepartment(u"b")->ParentId, CString(u"a"));
  EXPECT_EQ(org.GetDepartment(u"a")->ChildIds, (Ids{u"b"}));

  // A parent that does not exist changes nothing.
  org.AddDepartment(Dept(u"orphan", u"nowhere"));
  org.LinkDepartment(u"nowhere", u"orphan");
  EXPECT_TRUE(org.GetDepartment(u"orphan")->ParentId.IsEmpty());
  EXPECT_EQ(org.Root().ChildIds, (Ids{u"a", u"d"}));

  // An unknown department changes nothing either.
  org.LinkDepartment(u"a", u"ghost");
  EXPECT_EQ(org.GetDepartment(u"a")->ChildIds, (Ids{u"b"}));

  // A department already linked stays where it is: linked again, under another parent,
  // under itself; nor does the root go under anything.
  org.LinkDepartment(u"a", u"b");
  // c is b's own child, so accepting this would give the loop b > c > b, cut off from the root.
  // Refusing a department that already has a parent prevents it.
  org.LinkDepartment(u"c", u"b");
  org.LinkDepartment(u"b", u"b");
  org.LinkDepartment(u"c", kRootDepartmentId);
  EXPECT_EQ(org.GetDepartment(u"a")->ChildIds, (Ids{u"b"}));
  EXPECT_TRUE(org.GetDepartment(u"b")->ChildIds == (Ids{u"c"}));
  EXPECT_TRUE(org.GetDepartment(u"c")->ChildIds.empty());
  EXPECT_EQ(org.GetDepartment(u"b")->ParentId, CString(u"a"));
  EXPECT_TRUE(org.Root().ParentId.IsEmpty());
}

// Counts the departments a walk from the root meets, giving up past `limit`.
size_t WalkFromRoot(const Organization& org, size_t limit) {
  // Each id is counted before it is looked up, so a listed child without a node counts too; the
  // root does not. In a loop the stack would never run empty, so the walk stops once `seen` is
  // limit + 1: 101 for a limit of 100, which no test here expects.
  size_t seen = 0;
  std::vector<CString> stack = org.Root().ChildIds;
  while (!stack.empty() && seen <= limit) {
    const CString id = stack.back();
    stack.pop_back();
    ++seen;
    if (const DepartmentNode* node = org.GetDepartment(id))
      stack.insert(stack.end(), node->ChildIds.begin(), node->ChildIds.end());
  }
  return seen;
}

// The list is taken in order and the first valid link of a department wins. Here a goes to the top
// and b under a, so the second a is ignored. c is refused under itself twice and then linked to
// the top by its third entry, and the root's entry under b is refused. That leaves a, b and c: 3.
TEST_F(OrganizationTest, ReplaceDepartments_ListThatLoops_StillATreeFromTheRoot) {
  // a at the top and again under b, b under a: a loop a > b > a; c under itself three
  // times; the root's own id under b.
  org.ReplaceDepartments({Dept(u"a", u""), Dept(u"b", u"a"), Dept(u"a", u"b"), Dept(u"c", u"c"),
                          Dept(u"c", u"c"), Dept(u"c", u""), Dept(kRootDepartmentId, u"b")});
  EXPECT_EQ(WalkFromRoot(org, 100), 3u);
  EXPECT_EQ(org.Root().ChildIds, (Ids{u"a", u"c"}));
  EXPECT_EQ(org.GetDepartment(u"a")->ChildIds, (Ids{u"b"}));
  EXPECT_TRUE(org.GetDepartment(u"b")->ChildIds.empty());
  EXPECT_TRUE(org.GetDepartment(u"c")->ChildIds.empty());
  // A second list with the loop the other way round is a tree again.
  org.ReplaceDepartments({Dept(u"b", u""), Dept(u"a", u"b"), Dept(u"b", u"a")});
  EXPECT_EQ(WalkFromRoot(org, 100), 2u);
  EXPECT_EQ(org.Root().ChildIds, (Ids{u"b"}));
  EXPECT_EQ(org.GetDepartment(u"b")->ChildIds, (Ids{u"a"}));
}

// Departments are matched by id: b survives with its member list although its place and name
// change, while c, absent from the new list, is erased. The root is kept without being listed.
TEST_F(OrganizationTest, ReplaceDepartments_ErasesRebuildsAndKeepsMembers) {
  BuildTree();
  org.LinkDepartment(u"a", u"b");  // a duplicate that the rebuild drops
  org.AddMember(OrganizationMember(u"m@x"));
  org.LinkMember(u"b", u"m@x");
  org.LinkMember(u"c", u"m@x");

  // c is gone, b moves to the top and is renamed, e is new under d.
  org.ReplaceDepartments({Dept(u"a", u"", u"A", u"v2", 5, 0), Dept(u"b", u"", u""), Dept(u"d", u""),
                          Dept(u"e", u"d", u"E")});

  EXPECT_EQ(org.GetDepartment(u"c"), nullptr);
  ASSERT_NE(org.GetDepartment(kRootDepartmentId), nullptr);
  // The children follow the order of the new list, and b, once under a, now stands between a and
  // d.
  EXPECT_EQ(org.Root().ChildIds, (Ids{u"a", u"b", u"d"}));
  EXPECT_TRUE(org.GetDepartment(u"a")->ChildIds.empty());
  EXPECT_EQ(org.GetDepartment(u"d")->ChildIds, (Ids{u"e"}));
  EXPECT_EQ(org.GetDepartment(u"a")->Name, CString(u"A"));
  EXPECT_EQ(org.GetDepartment(u"a")->Version, CString(u"v2"));
  EXPECT_EQ(org.GetDepartment(u"a")->MemberCount, 5);
  EXPECT_EQ(org.GetDepartment(u"a")->MemberVisible, 0);
  EXPECT_EQ(org.GetDepartment(u"b")->Name, tenementName);
  // The two sides differ after a replacement: b still lists the member, and the member still names
  // c, which no longer exists. Code going through DepartmentIds must expect an id without a
  // department.
  EXPECT_EQ(org.GetDepartment(u"b")->MemberIds, (Ids{u"m@x"}));
  // The member keeps the id of the erased department.
  EXPECT_EQ(org.GetMember(u"m@x")->DepartmentIds, (Ids{u"b", u"c"}));
}

TEST_F(OrganizationTest, AddMember_InsertsOnceWithoutDepartments) {
  org.AddDepartment(Dept(u"a", u""));
  OrgMember first = OrganizationMember(u"m@x");
  // Department ids carried in by a record are dropped, even "a", which exists. Only LinkMember
  // fills the list, which keeps both sides of a link in step.
  first.DepartmentIds = {u"a", u"z"};
  auto [it, inserted] = org.AddMember(first);
  EXPECT_TRUE(inserted);
  EXPECT_TRUE(it->second.DepartmentIds.empty());
  org.LinkMember(u"a", u"m@x");

  OrgMember second = OrganizationMember(u"m@x", 1);
  second.SetNickName(u"other");
  auto [again, insertedAgain] = org.AddMember(std::move(second));
  EXPECT_FALSE(insertedAgain);
  // A refused insert returns the entry already there, so the caller can use the iterator either
  // way but must check the flag to know whose data it holds.
  EXPECT_EQ(again, it);
  EXPECT_EQ(org.GetMember(u"m@x")->NickName(), CString(u"nick of m@x"));
  EXPECT_EQ(org.GetMember(u"m@x")->DepartmentIds, (Ids{u"a"}));
}

// A record of kind 0 replaces the name, phones, version and kind, but leaves the stored WorkInfo
// and the department links alone. The version goes from "v9" to "1", so the update does not depend
// on which version is higher.
TEST_F(OrganizationTest, UpdateMember_DigestRecordKeepsWorkInfo) {
  OrgMember full = OrganizationMember(u"m@x", 1);
  full.WorkInfo.Edit().OrgName = u"公司";
  full.WorkInfo.Edit().Title = u"经理";
  full.WorkInfo.Edit().PhotoExtVal = u"http://x/p.png";
  org.AddDepartment(Dept(u"a", u""));
  org.AddMember(full);
  org.LinkMember(u"a", u"m@x");

  OrgMember digest = OrganizationMember(u"m@x", 0);
  digest.SetNickName(u"新名字");
  digest.SetTels({{kTelWorkCell, u"139"}});
  digest.SetShortMobile(u"6");
  org.UpdateMember(digest);

  const OrgMember* m = org.GetMember(u"m@x");
  EXPECT_EQ(m->Kind, 0);
  EXPECT_EQ(m->Version(), CString(u"1"));
  EXPECT_EQ(m->NickName(), CString(u"新名字"));
  EXPECT_EQ(m->Tels(), digest.Tels());
  EXPECT_EQ(m->ShortMobile(), CString(u"6"));
  EXPECT_EQ(m->XFields(), digest.XFields());
  EXPECT_EQ(m->WorkInfo->OrgName, CString(u"公司"));
  EXPECT_EQ(m->WorkInfo->Title, CString(u"经理"));
  EXPECT_EQ(m->WorkInfo->PhotoExtVal, CString(u"http://x/p.png"));
  EXPECT_EQ(m->DepartmentIds, (Ids{u"a"}));
}

TEST_F(OrganizationTest, UpdateMember_FullCardTakesWorkInfoAndAddsUnknown) {
  org.AddMember(OrganizationMember(u"m@x", 0));
  // Kind 3 is stored as 1: any kind but 0 counts as a full card, and its WorkInfo replaces the
  // stored one.
  OrgMember card = OrganizationMember(u"m@x", 3);
  card.WorkInfo.Edit().Title = u"CTO";
  org.UpdateMember(card);
  EXPECT_EQ(org.GetMember(u"m@x")->Kind, 1);
  EXPECT_EQ(org.GetMember(u"m@x")->WorkInfo->Title, CString(u"CTO"));

  OrgMember fresh = OrganizationMember(u"new@x", 1);
  fresh.DepartmentIds = {u"a"};
  // An unknown id is added instead of ignored, and as with AddMember the department ids it brings
  // are dropped.
  org.UpdateMember(fresh);
  ASSERT_NE(org.GetMember(u"new@x"), nullptr);
  EXPECT_TRUE(org.GetMember(u"new@x")->DepartmentIds.empty());
}

TEST_F(OrganizationTest, LinkMember_NeedsBothSides) {
  org.AddDepartment(Dept(u"a", u""));
  org.AddMember(OrganizationMember(u"m@x"));
  org.LinkMember(u"nowhere", u"m@x");
  org.LinkMember(u"a", u"ghost@x");
  // Both existing sides must stay empty; half a link would leave a list naming something that is
  // not there.
  EXPECT_TRUE(org.GetDepartment(u"a")->MemberIds.empty());
  EXPECT_TRUE(org.GetMember(u"m@x")->DepartmentIds.empty());
}

TEST_F(OrganizationTest, UnlinkMember_RemovesEveryOccurrenceBothWays) {
  org.AddDepartment(Dept(u"a", u""));
  org.AddDepartment(Dept(u"b", u""));
  org.AddMember(OrganizationMember(u"m@x"));
  org.LinkMember(u"a", u"m@x");
  org.LinkMember(u"a", u"m@x");
  org.LinkMember(u"b", u"m@x");
  // m@x was linked to a twice, yet one call clears a from both lists and leaves the link to b.
  org.UnlinkMember(u"a", u"m@x");
  EXPECT_TRUE(org.GetDepartment(u"a")->MemberIds.empty());
  EXPECT_EQ(org.GetMember(u"m@x")->DepartmentIds, (Ids{u"b"}));

  // Without the member's side of the link nothing happens.
  org.GetDepartment(u"a")->MemberIds.push_back(u"m@x");
  org.UnlinkMember(u"a", u"m@x");
  EXPECT_EQ(org.GetDepartment(u"a")->MemberIds, (Ids{u"m@x"}));
}

TEST_F(OrganizationTest, RemoveMember_LeavesNoDepartmentListingIt) {
  org.AddDepartment(Dept(u"a", u""));
  org.AddDepartment(Dept(u"b", u""));
  org.AddMember(OrganizationMember(u"m@x"));
  org.AddMember(OrganizationMember(u"n@x"));
  org.LinkMember(u"a", u"m@x");
  org.LinkMember(u"a", u"n@x");
  org.LinkMember(u"b", u"m@x");
  // Both departments must drop the id, or their lists would name a member that cannot be found;
  // n@x, listed beside it in a, stays.
  org.RemoveMember(u"m@x");
  EXPECT_EQ(org.GetMember(u"m@x"), nullptr);
  EXPECT_EQ(org.GetDepartment(u"a")->MemberIds, (Ids{u"n@x"}));
  EXPECT_TRUE(org.GetDepartment(u"b")->MemberIds.empty());
  org.RemoveMember(u"m@x");  // absent: nothing
}

TEST_F(OrganizationTest, Lookups_FindCopyAndWalkInKeyOrder) {
  BuildTree();
  for (const char16_t* id : {u"c@x", u"a@x", u"b@x"}) org.AddMember(OrganizationMember(id));
  org.LinkMember(u"c", u"b@x");

  const OrgMember* found = nullptr;
  // These look-ups return 1 when found and 0 when not. LookupMember hands out the stored record
  // itself, the same address GetMember gives, while CopyMember fills the caller's own object,
  // links included.
  EXPECT_EQ(org.LookupMember(u"b@x", found), 1);
  EXPECT_EQ(found, org.GetMember(u"b@x"));
  EXPECT_EQ(org.LookupMember(u"zz@x", found), 0);
  Organization::MemberMap::const_iterator pos;
  EXPECT_EQ(org.FindMember(u"a@x", pos), 1);
  EXPECT_EQ(pos->first, CString(u"a@x"));
  OrgMember copy;
  EXPECT_EQ(org.CopyMember(u"b@x", copy), 1);
  EXPECT_EQ(copy.DepartmentIds, (Ids{u"c"}));
  EXPECT_EQ(org.CopyMember(u"zz@x", copy), 0);

  DepartmentNode node;
  EXPECT_EQ(org.CopyDepartment(u"c", node), 1);
  EXPECT_EQ(node.MemberIds, (Ids{u"b@x"}));
  const DepartmentNode* dn = nullptr;
  EXPECT_EQ(org.LookupDepartment(u"zz", dn), 0);
  Organization::DepartmentMap::const_iterator dpos;
  EXPECT_EQ(org.FindDepartment(u"b", dpos), 1);

  // The members were added as c, a, b; the walk gives them by key.
  Ids walked;
  for (auto it = org.MembersBegin(); it != org.MembersEnd(); ++it) walked.push_back(it->first);
  EXPECT_EQ(walked, (Ids{u"a@x", u"b@x", u"c@x"}));
}

}  // namespace
