// A login with a stored directory that loads on a task thread: the update that follows
// the load asks for the tenant's departments while the load runs, and starts from
// that answer once the directory is loaded.
#include "tests/org/ctrl/OrgCtrlFixture.h"

namespace {

class UpdatePrefetchTest : public OrgCtrlTest {
 protected:
  void SetUp() override {
    OrgCtrlTest::SetUp();
    FirstLogin();
    session->OnLogout.Fire(1);
    session->events.clear();
    client->iqs.clear();
    org->Loader().SetBackgroundLoadRows(1);
  }
  void LoginToLoad() {
    session->StartLogin();
    Answer("includeDeps='false'", TenantXml());
  }
};

TEST_F(UpdatePrefetchTest, AnswerBeforeTheLoadEnds_TheUpdateStartsFromIt) {
  LoginToLoad();
  ASSERT_TRUE(org->Loader().IsLoading());
  // Asked for while the load runs, and answered before it ends.
  ASSERT_EQ(CountSent("includeDeps='true'"), 1);
  Answer("includeDeps='true'", TenantXml());
  EXPECT_FALSE(Sent("<getUsersByDepartment"));

  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }));
  // The update asks nothing again: it goes on to the member lists.
  EXPECT_EQ(CountSent("includeDeps='true'"), 1);
  Answer("<getUsersByDepartment", "<getUsersByDepartment/>");
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
  EXPECT_NE(org->GetMember(u"carol@example.org"), nullptr);
}

TEST_F(UpdatePrefetchTest, LogoutDropsTheAnswer_TheNextLoginAsksAgain) {
  LoginToLoad();
  ASSERT_TRUE(org->Loader().IsLoading());
  Answer("includeDeps='true'", TenantXml());
  session->OnLogout.Fire(1);
  session->events.clear();
  client->iqs.clear();

  LoginToLoad();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }));
  // The answer of the dropped login is not used: this login's own is waited for.
  EXPECT_FALSE(Sent("<getUsersByDepartment"));
  FinishUpdate();
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
  EXPECT_EQ(CountSent("includeDeps='true'"), 1);
}

}  // namespace
