// A digest large enough to import on a task thread: the UI thread runs its events
// while the import runs, the directory shows once it is stored, and a logout during
// the import leaves neither a partial directory in the window nor one in "Org.db".
#include <QTimer>

#include "tests/org/ctrl/OrgCtrlFixture.h"
#include "tests/org/ctrl/RecordingCompanion.h"
#include "tests/support/FlushPosted.h"

namespace {

constexpr int kMembers = 6000;

class BackgroundImportTest : public OrgCtrlTest {
 protected:
  void SetUp() override {
    OrgCtrlTest::SetUp();
    // Every digest counts as large here.
    org->Loader().SetBackgroundImportBytes(1);
  }
  // The test tenant's digest with many more members in d2 (some thousand rows, so
  // that the import outlasts a few turns of the UI thread's event loop).
  std::string LargeDigest() const {
    std::string text =
        "TYPE,NAME,JID,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r\r\n"
        "*,总部,d1\r\n" +
        MemberRow("dave@example.org", "Dave", "13900000004") + "*,研发,d2\r\n" +
        MemberRow("alice@example.org", "Alice", "13900000001") +
        MemberRow("bob@example.org", "Bob", "13900000002") +
        MemberRow("wang@example.org", "Wang", "13900000005");
    for (int i = 0; i < kMembers; ++i) {
      text += MemberRow("m" + std::to_string(i) + "@example.org", "成员" + std::to_string(i),
                        "139" + std::to_string(10000000 + i));
    }
    return text + "*,,d3\r\n" + MemberRow("carol@example.org", "Carol", "13900000003") +
           MemberRow("wang@example.org", "Wang", "13900000005");
  }
  // A first login up to the digest's download, which then completes.
  void LoginToImport() {
    ServeDigest(GzipText(LargeDigest()));
    LoginToDigestAddress();
    Answer("<downloadOrgDigestCsv", std::string("<downloadOrgDigestCsv><downloadURL>") +
                                        kDigestUrl + "</downloadURL></downloadOrgDigestCsv>");
    ft->Complete();
  }
  void ExpectWholeDirectory() {
    EXPECT_EQ(StoredMembers(), kMembers + 5);
    EXPECT_EQ(StoredDepartments(), 3);
    EXPECT_EQ(StoredLinks(u"d3"),
              (std::vector<std::string>{"carol@example.org", "wang@example.org"}));
    EXPECT_EQ(std::distance(org->MembersBegin(), org->MembersEnd()), kMembers + 5);
    const OrgMember* last = org->GetMember(Utf8ToCString("m" + std::to_string(kMembers - 1) +
                                                         "@example.org"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->DepartmentIds, (std::vector<CString>{u"d2"}));
    const OrgMember* wang = org->GetMember(u"wang@example.org");
    ASSERT_NE(wang, nullptr);
    EXPECT_EQ(U8(wang->ShortMobile()), "6wan");
    EXPECT_EQ(wang->DepartmentIds.size(), 2u);
    const DepartmentNode* d3 = org->GetDepartment(u"d3");
    ASSERT_NE(d3, nullptr);
    EXPECT_EQ(U8(d3->Name), "公司");  // no name of its own: the tenant's
    EXPECT_EQ(org->GetDepartment(u"d2")->MemberIds.size(), static_cast<size_t>(kMembers + 3));
  }
};

TEST_F(BackgroundImportTest, FirstLogin_UiThreadRunsWhileTheImportRuns) {
  // A UI-thread timer; its firings while the import is still running are counted.
  int firedDuringImport = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (org->Loader().IsImporting() && !session->Reported(kDataDirectoryLoaded))
      ++firedDuringImport;
  });
  timer.start();
  LoginToImport();
  // Started, not finished: nothing of the directory shows yet.
  EXPECT_TRUE(org->Loader().IsImporting());
  EXPECT_FALSE(session->Reported(kDataDirectoryLoaded));
  EXPECT_EQ(org->MembersBegin(), org->MembersEnd());

  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  timer.stop();
  EXPECT_GE(firedDuringImport, 1);
  EXPECT_FALSE(org->Loader().IsImporting());
  EXPECT_EQ(org->Loader().LastResult().Code, 0);
  EXPECT_EQ(org->Loader().LastResult().IsReload, 1);
  EXPECT_EQ(org->Loader().LastImport().Members, kMembers + 6);  // rows: wang twice
  ExpectWholeDirectory();
  FinishUpdate();
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
}

TEST_F(BackgroundImportTest, CardArrivingDuringTheImport_IsKeptInTheImportedDirectory) {
  LoginToImport();
  ASSERT_TRUE(org->Loader().IsImporting());
  // The user's own card, asked for when the store held nothing, answers first.
  AnswerCards(Card("alice@example.org", "v7", "<TITLE>经理</TITLE>"));
  const OrgMember* shown = org->GetMember(u"alice@example.org");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(U8(shown->Version()), "v7");

  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  const OrgMember* alice = org->GetMember(u"alice@example.org");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(U8(alice->Version()), "v7");
  EXPECT_EQ(alice->Kind, 1);
  EXPECT_EQ(U8(alice->WorkInfo->Title), "经理");
  EXPECT_EQ(alice->DepartmentIds, (std::vector<CString>{u"d2"}));
  CString version, content;
  ASSERT_EQ(store->GetMember(u"alice@example.org", version, content), 1);
  EXPECT_EQ(U8(version), "v7");
}

TEST_F(BackgroundImportTest, LogoutDuringTheImport_DiscardsItAndTheNextLoginIsWhole) {
  LoginToImport();
  ASSERT_TRUE(org->Loader().IsImporting());
  session->OnLogout.Fire(1);
  EXPECT_FALSE(org->Loader().IsImporting());
  // The dropped import never shows: its task has ended and what it handed back to the
  // UI thread has run.
  auto* dispatch = static_cast<CTrdDispatcher*>(GetModule<ITrdDispatch>());
  ASSERT_TRUE(WaitUntil([&] { return dispatch->PendingTaskCount() == 0; }, 60000))
      << "the dropped import's task did not end";
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the import's end was not handled";
  EXPECT_EQ(org->MembersBegin(), org->MembersEnd());
  EXPECT_FALSE(session->Reported(kDataDirectoryLoaded));

  // The next login finds no directory in "Org.db" (the import was called off before
  // its commit) and downloads it again; its import waits for the dropped one's end.
  session->events.clear();
  client->iqs.clear();
  EXPECT_EQ(StoredDepartments(), 0);
  LoginToImport();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  EXPECT_EQ(std::count(session->events.begin(), session->events.end(), kDataDirectoryLoaded), 1);
  EXPECT_EQ(org->Loader().LastResult().Code, 0);
  ExpectWholeDirectory();

  // What the store holds is whole for a login after that too.
  std::vector<OrgMemberRow> rows;
  CStorage_Org reader;
  ASSERT_EQ(reader.Open(Utf8ToCString(userDir)), 1);
  EXPECT_EQ(reader.GetAllMembers(rows), kMembers + 5);
  std::vector<OrgRelationshipRow> links;
  EXPECT_EQ(reader.GetAllRelationships(links), kMembers + 6);
}

TEST_F(BackgroundImportTest, Companion_WorksOnTheImportedTreeOffTheUiThread) {
  RecordingCompanion companion;
  org->SetTreeCompanion(&companion);
  LoginToImport();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  org->SetTreeCompanion(nullptr);
  ASSERT_TRUE(companion.last);
  EXPECT_TRUE(companion.last->offUiThread);
  EXPECT_EQ(companion.last->ids.size(), static_cast<size_t>(kMembers + 5));
  ASSERT_TRUE(companion.takenOverAt);
  EXPECT_EQ(*companion.takenOverAt, org->MembersRevision());
  std::vector<std::string> shown;
  for (auto it = org->MembersBegin(); it != org->MembersEnd(); ++it)
    shown.push_back(CStringToUtf8(it->second.Id()));
  EXPECT_EQ(companion.last->ids, shown);
}

TEST_F(BackgroundImportTest, Companion_CardArrivingDuringTheImport_MovesTheRevisionPastTheHandOver) {
  RecordingCompanion companion;
  org->SetTreeCompanion(&companion);
  LoginToImport();
  ASSERT_TRUE(org->Loader().IsImporting());
  AnswerCards(Card("alice@example.org", "v7", "<TITLE>经理</TITLE>"));
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  org->SetTreeCompanion(nullptr);
  // The companion worked on the digest's Alice; the card merged after the hand-over,
  // so what it derived must not pass for the shown tree.
  ASSERT_TRUE(companion.takenOverAt);
  EXPECT_LT(*companion.takenOverAt, org->MembersRevision());
  EXPECT_EQ(U8(org->GetMember(u"alice@example.org")->Version()), "v7");
}

TEST_F(BackgroundImportTest, Companion_ImportDroppedByALogout_IsNeverTakenOver) {
  RecordingCompanion companion;
  org->SetTreeCompanion(&companion);
  LoginToImport();
  session->OnLogout.Fire(1);
  session->events.clear();
  client->iqs.clear();
  LoginToImport();
  ASSERT_TRUE(WaitUntil([&] { return session->Reported(kDataDirectoryLoaded); }, 60000));
  org->SetTreeCompanion(nullptr);
  // Only the second import's tree came over, with what was derived from it.
  EXPECT_EQ(companion.started, 2);
  EXPECT_EQ(companion.takenOver, 1);
  std::vector<std::string> shown;
  for (auto it = org->MembersBegin(); it != org->MembersEnd(); ++it)
    shown.push_back(CStringToUtf8(it->second.Id()));
  EXPECT_EQ(companion.last->ids, shown);
}

}  // namespace
