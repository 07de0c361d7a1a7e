// The incremental update after a first login: what it fetches, what it writes, when it
// falls back to the full download, and that failures leave the directory alone.
#include "core/log/Logger.h"
#include "tests/core/log/LogFolderFixture.h"
#include "tests/org/ctrl/OrgCtrlFixture.h"

namespace {

// Starts each test from a loaded directory with no request pending and no update recorded, so that
// updates[0] is the test's own. UpdateWith plays an update's first step; the tests answer what
// follows.
class UpdaterTest : public OrgCtrlTest {
 protected:
  void SetUp() override {
    OrgCtrlTest::SetUp();
    FirstLogin();
    // The login's own-card requests are of no interest here.
    for (size_t i = 0; i < client->iqs.size(); ++i) {
      // The size is read again on each turn, so a request sent in reply to a time-out would be
      // ended as well.
      if (!client->iqs[i].answered) client->TimeOut(static_cast<int>(i));
    }
    // The list may be cleared only when the protocol layer waits for nothing more, or leftovers of
    // the login would mix with the test's own requests.
    ASSERT_TRUE(WaitUntil([&] { return CProto_Org::Instance()->PendingRequests() == 0; }));
    client->iqs.clear();
    // The login's own update has already been reported and would otherwise be the first entry.
    fired.updates.clear();
  }
  std::vector<TestDepartment> WithNew(int added, bool dropD3 = false) const {
    std::vector<TestDepartment> list = departments;
    // Relies on d3 being the last entry of the fixture's list.
    if (dropD3) list.pop_back();
    // The new departments are empty children of d1 named n0, n1 and so on, so WithNew(31) gives 3
    // + 31 = 34 departments ending in n30.
    for (int i = 0; i < added; ++i) list.push_back({"n" + std::to_string(i), "新", "d1", "1", 0});
    return list;
  }
  // Starts an update without notify and answers its tenant request.
  void UpdateWith(const std::vector<TestDepartment>& list) {
    org->TryUpdateOrg();
    Answer("includeDeps='true'", TenantXml("t1", &list));
  }
  // Builds the full member list of one department. The updater compares it with the members it
  // knows: a JID missing here has left, an unknown one has joined.
  std::string Users(const std::string& department, const std::vector<std::string>& jids) const {
    std::string xml = "<department id='" + department + "'>";
    for (const std::string& j : jids) xml += "<user jid='" + j + "' modificationDate='m'/>";
    return xml + "</department>";
  }
  static std::vector<std::string> Strings(const std::vector<CString>& list) {
    std::vector<std::string> out;
    for (const CString& s : list) out.push_back(U8(s));
    return out;
  }
  std::vector<std::string> DepartmentsOf(const char16_t* jid) {
    const OrgMember* m = org->GetMember(jid);
    // The marker keeps a deleted member apart from one that exists without a department, which
    // gives an empty list.
    return m ? Strings(m->DepartmentIds.ToVector()) : std::vector<std::string>{"<gone>"};
  }
};

TEST_F(UpdaterTest, NoChange_AsksForNoMemberListAndSucceeds) {
  UpdateWith(departments);
  // Even with nothing to fetch, the request goes out with an empty body, and its answer is what
  // ends the update.
  EXPECT_TRUE(Sent("<getUsersByDepartment></getUsersByDepartment>"));
  Answer("<getUsersByDepartment", "<getUsersByDepartment/>");
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].Succeeded, 1);
  EXPECT_EQ(fired.updates[0].DepartmentsChanged, 0);
  EXPECT_TRUE(fired.updates[0].UpdatedMembers.empty());
  EXPECT_EQ(StoredMembers(), 5);
}

TEST_F(UpdaterTest, RenameOnly_StoresTheListButFetchesNoMembers) {
  std::vector<TestDepartment> list = departments;
  // The name changes while the version stays "1"; member lists are fetched by version, so none is
  // asked for.
  list[0].name = "集团";
  UpdateWith(list);
  EXPECT_TRUE(Sent("<getUsersByDepartment></getUsersByDepartment>"));
  Answer("<getUsersByDepartment", "<getUsersByDepartment/>");
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].DepartmentsChanged, 1);
  EXPECT_EQ(U8(org->GetDepartment(u"d1")->Name), "集团");
  std::vector<Department> stored;
  store->GetDepartments(stored);
  EXPECT_EQ(U8(stored[0].Name), "集团");
}

TEST_F(UpdaterTest, DepartmentThreshold_ThirtyIncrementalThirtyOneFull) {
  // Added and removed departments count together. 30 + 0 and 29 + 1 make 30 and stay incremental;
  // 31 + 0 and 30 + 1 make 31 and take the full download.
  struct Case {
    int added;
    bool dropD3;
    bool full;
  } cases[] = {{30, false, false}, {31, false, true}, {29, true, false}, {30, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.added) + (c.dropD3 ? " + removed" : ""));
    client->iqs.clear();
    UpdateWith(WithNew(c.added, c.dropD3));
    EXPECT_EQ(Sent("<getUsersByDepartment"), !c.full);
    // UpdateWith has already answered the update's own request with this text, so a pending one
    // can only be the second, sent by the full download.
    EXPECT_EQ(Sent("includeDeps='true'"), c.full);  // the full download's own request
    if (c.full) {
      // Each update is made to fail so that its departments are not kept. Had the first case's 30
      // been stored, the second would add just one and never reach the limit.
      Fail("includeDeps='true'");
    } else {
      Fail("<getUsersByDepartment");
    }
    EXPECT_FALSE(org->Updater().IsRunning());
  }
}

TEST_F(UpdaterTest, MemberThreshold_HundredFiftyIncrementalHundredFiftyOneFull) {
  // Leavers count as well as joiners: 148 + 2 is 150 and stays incremental, 149 + 2 is 151 and
  // goes to the full download. Although wang stays in d3, leaving d2 counts.
  for (int joiners : {148, 149}) {  // plus bob and wang leaving d2
    SCOPED_TRACE(joiners + 2);
    client->iqs.clear();
    std::vector<TestDepartment> list = departments;
    // The raised version is what makes the updater ask for d2's members.
    list[1].version = "2";
    UpdateWith(list);
    std::vector<std::string> jids = {"alice@example.org"};
    for (int i = 0; i < joiners; ++i) jids.push_back("new" + std::to_string(i) + "@example.org");
    Answer("<getUsersByDepartment",
           "<getUsersByDepartment>" + Users("d2", jids) + "</getUsersByDepartment>");
    const bool full = joiners + 2 > 150;
    EXPECT_EQ(Sent("<getVCard><user jid='new0@example.org'/>"), !full);
    EXPECT_EQ(Sent("includeDeps='true'"), full);
    if (full) {
      Fail("includeDeps='true'");
    } else {
      // Failing the card request keeps bob and wang in d2, so that the second round finds the same
      // two leavers and reaches 151.
      Fail("<getVCard><user jid='new0");
      // Unlike the other failures here, the end of the update is waited for after a failed card
      // request.
      ASSERT_TRUE(WaitUntil([&] { return !org->Updater().IsRunning(); }));
    }
  }
}

TEST_F(UpdaterTest, Moves_LeaversJoinersOwnMemberAndTwoDepartmentMember) {
  std::vector<TestDepartment> list = departments;
  // Both departments get a new version, so their lists are asked for together in one request.
  list[1].version = "2";
  list[2].version = "2";
  UpdateWith(list);
  EXPECT_TRUE(Sent("<getUsersByDepartment><department id='d2'/><department id='d3'/>"));
  // alice (the user) and bob leave d2, bob joins d3, wang leaves d3 but stays in d2.
  Answer("<getUsersByDepartment", "<getUsersByDepartment>" + Users("d2", {"wang@example.org"}) +
                                      Users("d3", {"carol@example.org", "bob@example.org"}) +
                                      "</getUsersByDepartment>");
  // Only the joiner's card is asked for.
  EXPECT_TRUE(Sent("<getVCard><user jid='bob@example.org'/></getVCard>"));
  // The title in the card is something the digest did not give, so finding it later shows that the
  // card was read and applied.
  AnswerCards(Card("bob@example.org", "v2", "<TITLE>经理</TITLE>"));
  ASSERT_EQ(fired.updates.size(), 1u);
  const DirectoryUpdate& u = fired.updates[0];
  EXPECT_EQ(u.Succeeded, 1);
  EXPECT_EQ(u.DepartmentsChanged, 1);
  EXPECT_EQ(Strings(u.UpdatedMembers), (std::vector<std::string>{"bob@example.org"}));
  // Being listed here means having left a department, not having been deleted: alice and bob left
  // d2 and wang left d3, yet all three are still in the tree.
  EXPECT_EQ(Strings(u.RemovedMembers),
            (std::vector<std::string>{"alice@example.org", "bob@example.org", "wang@example.org"}));
  // The user is never deleted; bob moved; wang kept its other department.
  ASSERT_NE(org->GetMyMember(), nullptr);
  EXPECT_TRUE(org->GetMyMember()->DepartmentIds.empty());
  EXPECT_EQ(DepartmentsOf(u"bob@example.org"), (std::vector<std::string>{"d3"}));
  // Kind 1 marks bob as read from a card; after the digest it was 0.
  EXPECT_EQ(org->GetMember(u"bob@example.org")->Kind, 1);
  EXPECT_EQ(U8(org->GetMember(u"bob@example.org")->WorkInfo->Title), "经理");
  EXPECT_EQ(DepartmentsOf(u"wang@example.org"), (std::vector<std::string>{"d2"}));
  EXPECT_EQ(StoredLinks(u"d2"), (std::vector<std::string>{"wang@example.org"}));
  EXPECT_EQ(StoredLinks(u"d3"), (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
  CString version, content;
  store->GetMember(u"bob@example.org", version, content);
  // The card's modification value replaces the digest's version "1" in the store as well.
  EXPECT_EQ(U8(version), "v2");
  // Nobody was lost or doubled: alice keeps a row without any department, and bob's row is
  // rewritten, not added.
  EXPECT_EQ(StoredMembers(), 5);
}

// Lines written per department are details (NORMAL, buffered), not warnings: a
// directory of thousands of departments must not fill the log with them.
TEST_F(UpdaterTest, PerDepartmentLines_AreDetailsNotWarnings) {
  // Set up before the update starts, so that the lines it writes are found in this folder.
  LogFolder log;
  std::vector<TestDepartment> list = departments;
  list[1].version = "2";
  list[2].version = "2";
  UpdateWith(list);
  Answer("<getUsersByDepartment", "<getUsersByDepartment>" + Users("d2", {"wang@example.org"}) +
                                      Users("d3", {"carol@example.org", "bob@example.org"}) +
                                      "</getUsersByDepartment>");
  AnswerCards(Card("bob@example.org", "v2", "<TITLE>经理</TITLE>"));
  ASSERT_EQ(fired.updates.size(), 1u);
  // NORMAL lines are buffered, so without the flush the searches below could miss lines that were
  // written.
  Logger::Instance().Flush();
  const std::string bytes = log.Bytes();
  // The level and the start of the text are searched as one string, so a line with the right text
  // at another level does not match.
  EXPECT_NE(bytes.find("-->NORMAL\rSave Relationship => d2"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("-->NORMAL\rOldDepart Id: d2"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("-->WARNING\rSave Relationship"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("-->WARNING\rOldDepart"), std::string::npos) << bytes;
}

TEST_F(UpdaterTest, OwnJidJoining_IsNotFetched) {
  std::vector<TestDepartment> list = departments;
  // Only d3's list is asked for. In it carol and wang are already known, which leaves alice as the
  // one joiner.
  list[2].version = "2";
  UpdateWith(list);
  Answer("<getUsersByDepartment",
         "<getUsersByDepartment>" +
             Users("d3", {"carol@example.org", "wang@example.org", "alice@example.org"}) +
             "</getUsersByDepartment>");
  // Nothing to fetch: the update ended with that answer.
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].Succeeded, 1);
  EXPECT_TRUE(fired.updates[0].UpdatedMembers.empty());
  // The own member is linked to d3 without a card being fetched, and the new department comes
  // after the one it had.
  EXPECT_EQ(DepartmentsOf(u"alice@example.org"), (std::vector<std::string>{"d2", "d3"}));
}

// A fall-back to the full download that fails anywhere leaves the loaded directory
// as it was, in the tree and in the store.
TEST_F(UpdaterTest, FailedFallBack_KeepsTheLoadedDirectory) {
  const std::string url = std::string("<downloadOrgDigestCsv><downloadURL>") + kDigestUrl +
                          "</downloadURL></downloadOrgDigestCsv>";
  // 31 new departments are one more than an incremental update takes, so UpdateWith ends in the
  // full download's request.
  const std::vector<TestDepartment> many = WithNew(31);
  struct Case {
    const char* name;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"tenant answer", [&] { Fail("includeDeps='true'"); }},
      {"digest address",
       [&] {
         // This is the second answer to the same question: UpdateWith has answered the update's
         // request, and this one belongs to the full download.
         Answer("includeDeps='true'", TenantXml("t1", &many));
         Fail("<downloadOrgDigestCsv");
       }},
      {"download",
       [&] {
         Answer("includeDeps='true'", TenantXml("t1", &many));
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete(false);
       }},
      {"corrupt digest",
       [&] {
         // Replaces the good digest that FirstLogin served, which would otherwise still be
         // delivered.
         ServeDigest("garbage");
         Answer("includeDeps='true'", TenantXml("t1", &many));
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete();
       }},
      {"empty digest",
       [&] {
         ServeDigest(GzipText(""));
         Answer("includeDeps='true'", TenantXml("t1", &many));
         Answer("<downloadOrgDigestCsv", url);
         ft->Complete();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fired.updates.clear();
    // The cases share one directory without a reset. Each can count 31 new departments again only
    // because the failure before it kept none of them.
    UpdateWith(many);
    c.fail();
    ASSERT_EQ(fired.updates.size(), 1u);
    EXPECT_EQ(fired.updates[0].Succeeded, 0);
    // The numbers are those of the first login: five members, three departments and three links in
    // d2.
    EXPECT_EQ(StoredMembers(), 5);
    EXPECT_EQ(StoredDepartments(), 3);
    EXPECT_EQ(StoredLinks(u"d2").size(), 3u);
    EXPECT_EQ(DepartmentsOf(u"bob@example.org"), (std::vector<std::string>{"d2"}));
    // The department list had already arrived when most of these cases failed; n0 being absent
    // shows that it did not reach the tree ahead of the digest.
    EXPECT_EQ(org->GetDepartment(u"n0"), nullptr);
  }
}

TEST_F(UpdaterTest, SuccessfulFallBack_ReplacesTheDirectory) {
  const std::vector<TestDepartment> many = WithNew(31);
  UpdateWith(many);
  // Served before Complete runs, which is when the bytes are looked up.
  ServeDigest(GzipText(Digest()));
  Answer("includeDeps='true'", TenantXml("t1", &many));
  Answer("<downloadOrgDigestCsv", std::string("<downloadOrgDigestCsv><downloadURL>") + kDigestUrl +
                                      "</downloadURL></downloadOrgDigestCsv>");
  ft->Complete();
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].Succeeded, 1);
  // 3 departments of the fixture plus 31 new ones; n30 is the last of them, since counting starts
  // at n0.
  EXPECT_EQ(StoredDepartments(), 34);
  EXPECT_NE(org->GetDepartment(u"n30"), nullptr);
  // The digest has rewritten the members, and Kind 0 marks a member that came from it.
  EXPECT_EQ(org->GetMember(u"bob@example.org")->Kind, 0);
}

// Between updates neither the updater nor the loader keeps the answers' lists.
TEST_F(UpdaterTest, AfterAnUpdate_TheDepartmentListsAreGivenBack) {
  // More than 30 new departments take the full download: the second case adds 32 more
  // than the first.
  struct Case {
    const char* name;
    int added;
  } cases[] = {{"incremental", 2}, {"full", 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->iqs.clear();
    fired.updates.clear();
    // The directory is kept between the cases: the first leaves n0 and n1 behind, so the second
    // finds 34 - 2 = 32 new departments, still above the limit of 30.
    const std::vector<TestDepartment> list = WithNew(c.added);
    UpdateWith(list);
    if (c.added > 30) {
      ServeDigest(GzipText(Digest()));
      Answer("includeDeps='true'", TenantXml("t1", &list));
      Answer("<downloadOrgDigestCsv", std::string("<downloadOrgDigestCsv><downloadURL>") +
                                          kDigestUrl + "</downloadURL></downloadOrgDigestCsv>");
      ft->Complete();
    } else {
      Answer("<getUsersByDepartment", "<getUsersByDepartment/>");
    }
    ASSERT_EQ(fired.updates.size(), 1u);
    EXPECT_EQ(fired.updates[0].Succeeded, 1);
    // This is checked right after the success is reported, so the lists must be gone by then and
    // not merely at the next update.
    EXPECT_EQ(org->Updater().HeldBytes(), 0u);
    EXPECT_EQ(org->Loader().HeldBytes(), 0u);
  }
}

TEST_F(UpdaterTest, SecondTryAndDisconnection) {
  org->TryUpdateOrg();
  // The position of the pending request is kept, to show below that the second try neither
  // replaced nor repeated it.
  const int first = client->Find("includeDeps='true'");
  ASSERT_GE(first, 0);
  const size_t sentBefore = client->iqs.size();
  // A second try while the first runs asks the server nothing more.
  org->TryUpdateOrg();
  EXPECT_EQ(client->iqs.size(), sentBefore);
  EXPECT_EQ(client->Find("includeDeps='true'"), first);
  // Counted by hand because CountSent includes answered requests, while the question here is how
  // many are still open.
  int pendingTenant = 0;
  for (const auto& s : client->iqs)
    pendingTenant += !s.answered && s.xml.find("includeDeps='true'") != std::string::npos;
  EXPECT_EQ(pendingTenant, 1);
  // Losing the connection ends the running update at once and reports it as failed, without
  // waiting for the answer.
  session->Drop();
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].Succeeded, 0);
  // The late answer belongs to no update.
  Answer("includeDeps='true'", TenantXml("t1"));
  // Had the late answer been taken up, the updater would have gone on to the member lists and
  // reported a second time.
  EXPECT_FALSE(Sent("<getUsersByDepartment"));
  EXPECT_EQ(fired.updates.size(), 1u);
}

TEST_F(UpdaterTest, Reconnection_UpdateReportsEvent11) {
  session->Drop();
  // Cleared after the drop, so that events 24 and 11 can only come from the reconnection.
  session->events.clear();
  session->StartReconnect();
  Answer("includeDeps='false'", TenantXml());  // tenant check
  FinishUpdate();
  EXPECT_TRUE(session->Reported(kDataDirectoryUpdated));
  EXPECT_TRUE(session->Reported(kDataTenement));
}

// A department of tens of thousands of members that gains one: only the joiner is
// fetched, every other member keeps its one link, in the tree and in the store. The
// member-list step and the relinking look members up in sets, not by scanning the
// department's list once per member (which took minutes at this size).
TEST_F(UpdaterTest, LargeDepartment_OneJoinerAmongThirtyThousand) {
  constexpr int kMembers = 30000;
  // The members d2 already has, in the digest's order; the order matters for the comparison at the
  // end.
  std::vector<std::string> jids = {"alice@example.org", "bob@example.org", "wang@example.org"};
  std::vector<CString> stored;
  for (const std::string& j : jids) stored.push_back(Utf8ToCString(j));
  Organization& tree = org->Tree();
  // The members are put straight into the tree, and their links into the store further down, to
  // get the size without a huge digest. Tree and store must agree before the update, or the
  // difference would show up as more joiners or leavers.
  for (int i = 0; i < kMembers; ++i) {
    jids.push_back("m" + std::to_string(i) + "@example.org");
    OrgMember m;
    m.SetId(Utf8ToCString(jids.back()));
    m.SetVersion(u"1");
    // The member is added first and linked second, so the link has a member to refer to.
    tree.AddMember(m);
    tree.LinkMember(u"d2", m.Id());
    stored.push_back(m.Id());
  }
  store->SetDepartmentMembers(u"d2", stored);
  std::vector<TestDepartment> list = departments;
  list[1].version = "2";
  // 3 members from the digest, 30000 added here and the joiner make 30004.
  list[1].count = kMembers + 4;
  UpdateWith(list);
  // Added after the store was filled, so the joiner is in the server's answer but not yet in the
  // directory.
  jids.push_back("joiner@example.org");
  Answer("<getUsersByDepartment",
         "<getUsersByDepartment>" + Users("d2", jids) + "</getUsersByDepartment>");
  // The closing tag belongs to the fragment, so a request naming a second member would not match.
  EXPECT_TRUE(Sent("<getVCard><user jid='joiner@example.org'/></getVCard>"));
  AnswerCards(Card("joiner@example.org", "v1"));
  ASSERT_EQ(fired.updates.size(), 1u);
  EXPECT_EQ(fired.updates[0].Succeeded, 1);
  EXPECT_EQ(Strings(fired.updates[0].UpdatedMembers),
            (std::vector<std::string>{"joiner@example.org"}));
  EXPECT_TRUE(fired.updates[0].RemovedMembers.empty());
  const DepartmentNode* d2 = org->GetDepartment(u"d2");
  ASSERT_NE(d2, nullptr);
  // The sizes are asserted first because the loop below indexes both lists by the same position.
  ASSERT_EQ(d2->MemberIds.size(), jids.size());
  // The department's members must stand in the order of the server's answer, with the joiner last
  // and no one twice.
  for (size_t i = 0; i < jids.size(); ++i) ASSERT_EQ(U8(d2->MemberIds[i]), jids[i]);
  EXPECT_EQ(DepartmentsOf(u"m29999@example.org"), (std::vector<std::string>{"d2"}));
  // wang began with d2 before d3. Relinking d2 takes the old link away and appends a new one, so
  // d2 now comes second.
  EXPECT_EQ(DepartmentsOf(u"wang@example.org"), (std::vector<std::string>{"d3", "d2"}));
  EXPECT_EQ(DepartmentsOf(u"joiner@example.org"), (std::vector<std::string>{"d2"}));
  EXPECT_EQ(StoredLinks(u"d2").size(), jids.size());
}

}  // namespace
