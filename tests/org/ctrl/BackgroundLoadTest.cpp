// A store large enough to load on a task thread: the login goes on when the built
// tree has been taken over, with the same directory a load on the UI thread gives.
#include "tests/org/ctrl/OrgCtrlFixture.h"
#include "tests/org/ctrl/RecordingCompanion.h"

namespace {

class BackgroundLoadTest : public OrgCtrlTest {
 protected:
  void SetUp() override {
    OrgCtrlTest::SetUp();
    FirstLogin();
    session->OnLogout.Fire(1);
    session->events.clear();
    client->iqs.clear();
    // Every store counts as large here.
    org->Loader().SetBackgroundLoadRows(1);
  }
  // The login up to the directory job, which starts the load.
  void LoginToLoad() {
    session->StartLogin();
    Answer("includeDeps='false'", TenantXml());
  }
};

TEST_F(BackgroundLoadTest, SecondLogin_TakesTheTreeBuiltOffTheUiThread) {
  LoginToLoad();
  // Started, not finished: no event 12 yet and nothing in the tree.
  EXPECT_TRUE(org->Loader().IsLoading());
  EXPECT_EQ(session->events, (std::vector<int32_t>{kDataTenement}));
  EXPECT_EQ(org->MembersBegin(), org->MembersEnd());
  // A card that is merged before the tree comes over is kept.
  OrgMember card;
  card.SetId(u"bob@example.org");
  card.SetVersion(u"v9");
  card.Kind = 1;
  card.SetNickName(u"Bob");
  card.WorkInfo.Edit().Title = u"经理";
  org->Tree().UpdateMember(card);

  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }));
  EXPECT_FALSE(org->Loader().IsLoading());
  EXPECT_FALSE(Sent("<downloadOrgDigestCsv"));
  EXPECT_EQ(org->Loader().LastResult().Code, 0);
  EXPECT_EQ(org->Loader().LastResult().IsReload, 0);
  const OrgMember* bob = org->GetMember(u"bob@example.org");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->Kind, 1);
  EXPECT_EQ(U8(bob->Version()), "v9");
  EXPECT_EQ(U8(bob->WorkInfo->Title), "经理");
  EXPECT_EQ(bob->DepartmentIds, (std::vector<CString>{u"d2"}));
  const OrgMember* wang = org->GetMember(u"wang@example.org");
  ASSERT_NE(wang, nullptr);
  EXPECT_EQ(wang->Kind, 0);
  EXPECT_EQ(U8(wang->ShortMobile()), "6wan");
  EXPECT_EQ(wang->DepartmentIds.size(), 2u);
  ASSERT_NE(org->GetMyMember(), nullptr);
  const DepartmentNode* d3 = org->GetDepartment(u"d3");
  ASSERT_NE(d3, nullptr);
  EXPECT_EQ(U8(d3->Name), "公司");  // no name of its own: the tenant's
  EXPECT_EQ(U8(d3->ParentId), "d1");
  EXPECT_EQ(org->GetRootDepartment().ChildIds, (std::vector<CString>{u"d1"}));
  FinishUpdate();
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
}

TEST_F(BackgroundLoadTest, LogoutDuringTheLoad_DropsItsTree) {
  LoginToLoad();
  ASSERT_TRUE(org->Loader().IsLoading());
  session->OnLogout.Fire(1);
  EXPECT_FALSE(org->Loader().IsLoading());
  // The next login loads again; the dropped load's tree never shows.
  session->events.clear();
  client->iqs.clear();
  LoginToLoad();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }));
  EXPECT_EQ(std::count(session->events.begin(), session->events.end(), kDataDirectoryLoaded), 1);
  EXPECT_NE(org->GetMember(u"carol@example.org"), nullptr);
  EXPECT_EQ(org->GetDepartment(u"d1")->ChildIds.size(), 2u);
}

// A load from "Org.db" shows its tree as soon as it is read: nothing else is done
// on its task thread for the tree's companion.
TEST_F(BackgroundLoadTest, Companion_IsLeftOutOfALoad) {
  RecordingCompanion companion;
  org->SetTreeCompanion(&companion);
  LoginToLoad();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }));
  org->SetTreeCompanion(nullptr);
  EXPECT_EQ(companion.started, 0);
  EXPECT_EQ(companion.takenOver, 0);
}

}  // namespace
