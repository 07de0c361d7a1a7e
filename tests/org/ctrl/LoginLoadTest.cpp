// Login: the tenant check, the load from "Org.db", the full download and its
// failures.
#include "org/digest/OrgDigestFile.h"
#include "tests/org/ctrl/OrgCtrlFixture.h"

namespace {

// The session's record is compared as a whole, so a missing, repeated or swapped event fails the
// test as surely as a wrong one. The counts below come from the fixture's Digest(), which holds
// six member rows for five people.
TEST_F(OrgCtrlTest, FirstLogin_DownloadsStoresAndReportsEvents24Then12Then11) {
  FirstLogin();
  EXPECT_EQ(session->events,
            (std::vector<int32_t>{kDataTenement, kDataDirectoryLoaded, kDataDirectoryUpdated}));
  // The full road asked for the departments, the digest address and the file.
  EXPECT_EQ(CountSent("<downloadOrgDigestCsv type='default' />"), 1);
  // Tree: departments linked, members of the digest with Kind 0.
  const OrgMember* wang = org->GetMember(u"wang@example.org");
  ASSERT_NE(wang, nullptr);
  EXPECT_EQ(wang->Kind, 0);
  EXPECT_EQ(U8(wang->Version()), "1");
  // Digest() carries this JID under d2 and again under d3. The two rows have to end as one member
  // with two links, which is also why five members are stored from six rows.
  EXPECT_EQ(wang->DepartmentIds.size(), 2u);
  EXPECT_EQ(U8(wang->ShortMobile()), "6wan");
  ASSERT_NE(org->GetMyMember(), nullptr);
  EXPECT_EQ(U8(org->GetMyMember()->NickName()), "Alice");
  EXPECT_EQ(org->IsInDirectory(u"bob@example.org"), 1);
  EXPECT_EQ(org->IsInDirectory(u"nobody@example.org"), 0);
  const DepartmentNode* d3 = org->GetDepartment(u"d3");
  ASSERT_NE(d3, nullptr);
  EXPECT_EQ(U8(d3->Name), "公司");  // no name of its own: the tenant's
  EXPECT_EQ(U8(d3->ParentId), "d1");
  // Store: everything in "Org.db".
  EXPECT_EQ(StoredMembers(), 5);
  EXPECT_EQ(StoredDepartments(), 3);
  EXPECT_EQ(StoredLinks(u"d2"),
            (std::vector<std::string>{"alice@example.org", "bob@example.org", "wang@example.org"}));
  // The tenant check remembered the tenant.
  EXPECT_EQ(U8(FakeConfig::Instance()->user.GetString(u"OldTenement", u"")), "t1");
  // With no tenant remembered before, learning t1 is not a change, so the signal must stay silent.
  EXPECT_TRUE(fired.tenement.empty());
}

// The digest is fetched no longer than it may inflate to: a server that sends without
// end does not fill the disk.
TEST_F(OrgCtrlTest, FirstLogin_TheDigestIsHeldToTheSizeItCanBe) {
  FirstLogin();
  int digests = 0;
  for (const auto& [path, maxBytes] : ft->asked) {
    // The record also holds downloads of other files and ones that have ended, so the digest is
    // picked out by the tail of its path.
    if (path.Right(CString(kOrgDigestGzName).GetLength()) != kOrgDigestGzName) continue;
    ++digests;
    // A 0 here would mean that the digest was asked for through DownloadFile, which sets no limit.
    EXPECT_EQ(maxBytes, static_cast<int64_t>(kOrgDigestMaxBytes));
  }
  // Without this count the test would pass even if the loop had matched no path.
  EXPECT_EQ(digests, 1);
}

TEST_F(OrgCtrlTest, SecondLogin_LoadsFromTheStoreWithoutDownload) {
  FirstLogin();
  // The logout empties the tree but not the store. The lookup below proves the tree is empty, so
  // that finding bob again later can only come from "Org.db".
  session->OnLogout.Fire(1);
  EXPECT_EQ(org->GetMember(u"bob@example.org"), nullptr);
  // Both records are cleared so that the checks below cannot be met by events or requests of the
  // first login.
  session->events.clear();
  client->iqs.clear();
  session->StartLogin();
  // One answer is enough here, while LoginToDigestAddress has to answer this request twice: a
  // stored directory is loaded without asking for the tenant a second time.
  Answer("includeDeps='false'", TenantXml());
  // Loaded at once from "Org.db".
  EXPECT_EQ(session->events, (std::vector<int32_t>{kDataTenement, kDataDirectoryLoaded}));
  EXPECT_FALSE(Sent("<downloadOrgDigestCsv"));
  const OrgMember* bob = org->GetMember(u"bob@example.org");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->Kind, 0);
  EXPECT_EQ(org->GetMember(u"wang@example.org")->DepartmentIds.size(), 2u);
  FinishUpdate();
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
}

// Each way a full download can fail leaves the store and the tree empty and still
// reports event 12, so that the login goes on.
TEST_F(OrgCtrlTest, FirstLoginDownloadFailures_StoreNothingAndStillReport12) {
  struct Case {
    const char* name;
    std::function<void()> fail;
  };
  const std::string url = std::string("<downloadOrgDigestCsv><downloadURL>") + kDigestUrl +
                          "</downloadURL></downloadOrgDigestCsv>";
  // The cases follow the order of the download's steps, each getting one step further before it
  // fails.
  const Case cases[] = {
      {"tenant answer fails",
       [&] {
         session->StartLogin();
         Answer("includeDeps='false'", TenantXml());
         Fail("includeDeps='true'");
       }},
      {"digest address fails",
       [&] {
         LoginToDigestAddress();
         Fail("<downloadOrgDigestCsv");
       }},
      {"download fails",
       [&] {
         LoginToDigestAddress();
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete(false);
       }},
      {"download leaves no file",
       [&] {
         // The content is never written, but some must be served: the double fails a URL without
         // bytes, and this case needs a reported success with no file behind it.
         ServeDigest("x");
         LoginToDigestAddress();
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete(true, false);
       }},
      {"digest not gzip",
       [&] {
         // Plain CSV text: the transfer succeeds and the file exists, so the failure has to come
         // from unpacking it.
         ServeDigest("TYPE,NAME\r\n*,a,d1\r\n");
         LoginToDigestAddress();
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete();
       }},
      {"digest cut off",
       [&] {
         // Half of a valid file starts like good gzip data and ends too early, so rows read before
         // the break must not be stored either.
         const std::string whole = GzipText(Digest());
         ServeDigest(whole.substr(0, whole.size() / 2));
         LoginToDigestAddress();
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete();
       }},
      {"digest empty",
       [&] {
         // This is valid gzip that unpacks to nothing, so an error from unpacking cannot be what
         // rejects it.
         ServeDigest(GzipText(""));
         LoginToDigestAddress();
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty store and new modules. The modules are shut down before their
    // folder is deleted, and SetUp creates the folder again. SetUp also makes a new file-transfer
    // double, so bytes served in one case do not reach the next. The framework's own TearDown
    // matches the last SetUp.
    TearDown();
    std::filesystem::remove_all(userDir);
    SetUp();
    c.fail();
    EXPECT_TRUE(session->Reported(kDataDirectoryLoaded));
    EXPECT_EQ(StoredMembers(), 0);
    EXPECT_EQ(StoredDepartments(), 0);
    EXPECT_EQ(org->MembersBegin(), org->MembersEnd());
    EXPECT_TRUE(org->GetRootDepartment().ChildIds.empty());
  }
}

TEST_F(OrgCtrlTest, TenantCheck_ClearsStoresOnlyForAKnownDifferentTenant) {
  struct Case {
    const char* name;
    std::string stored;  // "OldTenement" before
    std::function<void()> answer;
    std::string after;
    std::vector<int> expected;
  };
  auto tenant = [&](const std::string& id) {
    // The id is captured by value because the returned function runs after the parameter is gone.
    return [this, id] { Answer("includeDeps='false'", TenantXml(id)); };
  };
  // The signal is expected in one case, t1 stored and t2 answered, and carries 1. An answer
  // without an id raises no signal and leaves the remembered t1 in place.
  const Case cases[] = {
      {"first tenant is remembered", "", tenant("t1"), "t1", {}},
      {"same tenant", "t1", tenant("t1"), "t1", {}},
      {"other tenant", "t1", tenant("t2"), "t2", {1}},
      {"answer failed", "t1", [&] { Fail("includeDeps='false'"); }, "t1", {}},
      {"no tenant named",
       "t1",
       [&] { Answer("includeDeps='false'", "<getTenement><name>x</name></getTenement>"); },
       "t1",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fired.tenement.clear();
    session->events.clear();
    client->iqs.clear();
    FakeConfig::Instance()->user.SetString(u"OldTenement", Utf8ToCString(c.stored));
    // A marker that no answer contains; whether it is still there afterwards shows if the check
    // wrote to the session's tenant.
    GetModule<IData_UserSession>()->GetTenementInfo().Id = u"kept";
    org->RequestTenement();
    c.answer();
    EXPECT_EQ(fired.tenement, c.expected);
    EXPECT_EQ(U8(FakeConfig::Instance()->user.GetString(u"OldTenement", u"")), c.after);
    EXPECT_TRUE(session->Reported(kDataTenement));
    // Only a failed answer leaves the session's tenant alone; the others tell it.
    const std::string id = U8(GetModule<IData_UserSession>()->GetTenementInfo().Id);
    // The case is recognised by its name, so renaming it in the table means changing it here too.
    if (std::string(c.name) == "answer failed") {
      EXPECT_EQ(id, "kept");
    } else {
      EXPECT_NE(id, "kept");
    }
  }
}

// SetUp sets the client's connected flag but starts no login, and a try in that state must send no
// request.
TEST_F(OrgCtrlTest, TryUpdateOrg_WhileDisconnectedDoesNothing) {
  org->TryUpdateOrg();
  EXPECT_TRUE(client->iqs.empty());
}

}  // namespace
