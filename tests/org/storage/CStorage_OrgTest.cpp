/*
 * Exercises the organisation store against real SQLite files: opening and migrating them, then
 * reading and writing departments, members, relationships and avatars. The opening tests build
 * their own folder and store, since they need a missing, damaged or legacy file in place before
 * Open. The later ones use the store that the fixture has already opened, and check the outcome
 * through the store's own reads or through Scalar, which sees what has been committed to the file.
 * Return values matter throughout, because reads and writes signal a closed store differently.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/org/storage/OrgStoreFixture.h"

namespace {

using Ids = std::vector<CString>;

// The defaults let a test name just the fields it cares about. Version is fixed at "ver", so
// comparing whole records covers it too.
Department Dept(const char16_t* id, const char16_t* name = u"n", const char16_t* parent = u"",
                int count = 1, int visible = 1) {
  return Department{id, name, parent, u"ver", count, visible};
}

TEST(CStorage_OrgOpenTest, Open_NewFolderGetsFourTablesAndNoHeadImg) {
  OrgTestFolder folder;
  CStorage_Org store;
  // The folder may come with or without its final separator.
  ASSERT_EQ(store.Open(Utf8ToCString(folder.path().string())), 1);
  store.Close();
  // The tables are looked up through a separate connection after Close, so the check is about what
  // reached the file and not about the store's own state.
  CppSQLite3DB db;
  db.open(Utf8ToCString(folder.File("Org.db").string()));
  for (const char16_t* table : {u"OrgStruct", u"OrgMember", u"Avatar", u"OrgRelationship"}) {
    EXPECT_TRUE(db.tableExists(table)) << U8(CString(table));
  }
  EXPECT_FALSE(db.tableExists(u"HeadImg"));
}

// A closed store answers by kind of call: the list and member reads give -1, which keeps them
// apart from an empty result of 0, while writes, Begin and the avatar calls give 0.
TEST(CStorage_OrgOpenTest, Operations_BeforeOpenFailWithoutTouchingFiles) {
  OrgTestFolder folder;
  CStorage_Org store;
  std::vector<Department> departments;
  std::vector<OrgMemberRow> rows;
  std::vector<OrgRelationshipRow> links;
  Ids ids;
  // The starting text shows that a failed read leaves the caller's variable alone.
  CString version = u"untouched", content;
  const unsigned char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(store.Begin(), 0);
  EXPECT_EQ(store.GetDepartments(departments), -1);
  EXPECT_EQ(store.GetMember(u"a", version, content), -1);
  EXPECT_EQ(version, CString(u"untouched"));
  EXPECT_EQ(store.SetMember(u"a", u"1", u"<vCard/>"), 0);
  EXPECT_EQ(store.GetAllMembers(rows), -1);
  EXPECT_EQ(store.AddRelationship(u"d", u"a"), 0);
  EXPECT_EQ(store.GetDepartmentMembers(u"d", ids), -1);
  EXPECT_EQ(store.GetAllRelationships(links), -1);
  EXPECT_EQ(store.GetAvatar(u"a", version, bytes, length), 0);
  EXPECT_EQ(store.SetAvatar(u"a", u"png", u"v", nullptr, 0), 0);
  EXPECT_EQ(store.HasAvatar(u"a"), 0);
  // Without a user folder nothing is opened (the file would land in the working folder).
  EXPECT_EQ(store.Open(CString()), 0);
  EXPECT_FALSE(store.IsOpened());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// The store is a cache: a damaged file is kept aside and the store starts empty.
TEST(CStorage_OrgOpenTest, Open_FileThatIsNotADatabase_IsSetAsideAndOpensEmpty) {
  OrgTestFolder folder;
  // These bytes lack the SQLite file header, so the file cannot be read as a database.
  WriteBytes(folder.File("Org.db"), std::string(4096, 'x'));
  CStorage_Org store;
  EXPECT_EQ(store.Open(folder.Folder()), 1);
  EXPECT_TRUE(store.IsOpened());
  EXPECT_NE(folder.Log().find("Damaged database"), std::string::npos);
  // rfind with position 0 matches at the start of the name only, so it acts as a prefix test, and
  // its true or false adds 1 or 0. Exactly one file set aside is expected.
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.File("Org.db").parent_path()))
    kept += e.path().filename().string().rfind("Org.db.damaged-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

// HeadImg migration: legacy pictures move to Avatar with a NULL version.
class HeadImgMigrationTest : public ::testing::Test {
 protected:
  // Writes the older layout with one picture in HeadImg and one member. The flag decides which
  // migration path Open takes: with false there is no Avatar table yet, with true it already holds
  // a row. The local connection ends with the function, before the store opens the file.
  void MakeLegacyFile(bool avatarRows) {
    CppSQLite3DB db;
    db.open(Utf8ToCString(folder.File("Org.db").string()));
    db.execDML(u"CREATE TABLE HeadImg(Id TEXT UNIQUE, Type TEXT, Content BLOB)");
    db.execDML(u"INSERT INTO HeadImg VALUES('old@x', 'png', x'0102')");
    db.execDML(u"CREATE TABLE OrgMember(Id TEXT UNIQUE, Version TEXT, Content TEXT)");
    db.execDML(u"INSERT INTO OrgMember VALUES('m@x', '1', '<vCard/>')");
    if (avatarRows) {
      db.execDML(u"CREATE TABLE Avatar(Id TEXT UNIQUE, Type TEXT, Version TEXT, Content BLOB)");
      db.execDML(u"INSERT INTO Avatar VALUES('new@x', 'png', 'v', x'03')");
    }
  }
  OrgTestFolder folder;
  CStorage_Org store;
};

TEST_F(HeadImgMigrationTest, Open_EmptyAvatarTakesLegacyRows) {
  MakeLegacyFile(false);
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  // Version starts as "x" so that finding it empty later proves the NULL was read and written out
  // as empty text, not that the variable was left alone.
  CString type, version = u"x";
  const unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(store.GetAvatar(u"old@x", type, bytes, length), 1);
  EXPECT_EQ(type, CString(u"png"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "\x01\x02");
  EXPECT_EQ(store.GetAvatarVersion(u"old@x", version), 1);
  EXPECT_TRUE(version.IsEmpty());  // NULL after the migration
  CString memberVersion, content;
  store.GetMember(u"m@x", memberVersion, content);
  EXPECT_EQ(memberVersion, CString(u"1"));  // nothing else was cleared
  // The store is closed first, then the file itself is checked: HeadImg must be gone, and the
  // version must be a real NULL, which GetAvatarVersion alone cannot tell from an empty string.
  store.Close();
  CppSQLite3DB db;
  db.open(Utf8ToCString(folder.File("Org.db").string()));
  EXPECT_FALSE(db.tableExists(u"HeadImg"));
  EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM Avatar WHERE Version IS NULL"), 1);
}

// When Avatar already has rows, all tables are emptied before the legacy pictures move in. So m@x
// and new@x disappear, and old@x, which came from HeadImg, is the picture left.
TEST_F(HeadImgMigrationTest, Open_NonEmptyAvatarClearsEverythingFirst) {
  MakeLegacyFile(true);
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  std::vector<OrgMemberRow> rows;
  EXPECT_EQ(store.GetAllMembers(rows), 0);
  EXPECT_EQ(store.HasAvatar(u"new@x"), 0);
  EXPECT_EQ(store.HasAvatar(u"old@x"), 1);
}

using CStorage_OrgTest = OrgStoreFixture;

TEST_F(CStorage_OrgTest, SetDepartments_ReplacesAllButNotWithEmptyList) {
  store.SetDepartments({Dept(u"a"), Dept(u"b", u"乙", u"a", 7, 0)});
  // An empty list is ignored, so the two departments stay. Code that wants no departments at all
  // has to use Clear instead.
  store.SetDepartments({});
  // The stale entry must vanish: GetDepartments replaces the vector's contents, so the size is 2
  // and not 3.
  std::vector<Department> out = {Dept(u"stale")};
  EXPECT_EQ(store.GetDepartments(out), 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], Dept(u"b", u"乙", u"a", 7, 0));

  store.SetDepartments({Dept(u"c")});
  EXPECT_EQ(store.GetDepartments(out), 1);
  EXPECT_EQ(out[0].Id, CString(u"c"));
}

TEST_F(CStorage_OrgTest, GetDepartments_NullIntegersReadAsZero) {
  {
    // The inner scope ends this second connection before the store reads the row.
    CppSQLite3DB db;
    db.open(DbPath());
    // The insert leaves out the version, the count and the visibility flag, so the store has to
    // turn missing values into empty text and zeros.
    db.execDML(u"INSERT INTO OrgStruct(Id, Name) VALUES('n', 'null ints')");
  }
  std::vector<Department> out;
  ASSERT_EQ(store.GetDepartments(out), 1);
  EXPECT_EQ(out[0].MemberCount, 0);
  EXPECT_EQ(out[0].MemberVisible, 0);
  EXPECT_TRUE(out[0].Version.IsEmpty());
}

TEST_F(CStorage_OrgTest, SetMember_TwiceLeavesOneRowWithSecondValues) {
  EXPECT_EQ(store.SetMember(u"m@x", u"1", u"<vCard>first</vCard>"), 1);
  EXPECT_EQ(store.SetMember(u"m@x", u"v2", u"<vCard>second</vCard>"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 1);
  CString version, content;
  EXPECT_EQ(store.GetMember(u"m@x", version, content), 1);
  EXPECT_EQ(version, CString(u"v2"));
  EXPECT_EQ(content, CString(u"<vCard>second</vCard>"));
}

// The result is 1 although there is no row: it says that the query ran, not that a member was
// found. A caller must preset the outputs to notice an absent member.
TEST_F(CStorage_OrgTest, GetMember_AbsentRowLeavesOutputs) {
  CString version = u"keep", content = u"keep too";
  EXPECT_EQ(store.GetMember(u"nobody@x", version, content), 1);
  EXPECT_EQ(version, CString(u"keep"));
  EXPECT_EQ(content, CString(u"keep too"));
}

TEST_F(CStorage_OrgTest, Values_FromDataNeverBecomeSql) {
  // This id would end a quoted literal and start a new statement if it were pasted into SQL text.
  // Quotes are put into the other values as well, so ids, names, versions, types and contents must
  // all travel as bound or properly escaped data.
  const CString evil = u"x'); DROP TABLE OrgMember; --@x";
  const CString quote = u"o'brien@x";
  ASSERT_EQ(store.SetMember(evil, u"1'", u"<vCard/>'"), 1);
  ASSERT_EQ(store.SetMember(quote, u"1", u"c"), 1);
  store.SetDepartmentMembers(u"d'1", {evil, quote});
  store.SetDepartments({Dept(u"d'1", u"'; DELETE FROM OrgStruct; --")});
  ASSERT_EQ(store.SetAvatar(quote, u"png'", u"v'", reinterpret_cast<const unsigned char*>("p"), 1),
            1);

  CString version, content;
  store.GetMember(evil, version, content);
  EXPECT_EQ(version, CString(u"1'"));
  EXPECT_EQ(content, CString(u"<vCard/>'"));
  Ids members;
  store.GetDepartmentMembers(u"d'1", members);
  // Sorting makes the comparison independent of row order; o'brien comes before x').
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (Ids{quote, evil}));
  EXPECT_EQ(store.HasAvatar(quote), 1);
  std::vector<Department> departments;
  EXPECT_EQ(store.GetDepartments(departments), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 2);
  // The deletes must match the quoted id exactly: one member and one relationship remain, both
  // belonging to the other id.
  store.DeleteMember(quote);
  store.DeleteRelationship(u"d'1", quote);
  store.DeleteAvatar(quote);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgRelationship"), 1);
  EXPECT_EQ(store.HasAvatar(quote), 0);
}

TEST_F(CStorage_OrgTest, GetAllMembers_ReturnsEveryRow) {
  store.SetMember(u"a@x", u"1", u"A");
  store.SetMember(u"b@x", u"7", u"");
  std::vector<OrgMemberRow> rows;
  ASSERT_EQ(store.GetAllMembers(rows), 2);
  // Rows are keyed by id because the order is not part of what is checked. Joining version and
  // content with a bar shows an empty content as "7|".
  std::map<CString, CString> byId;
  for (const auto& r : rows) byId[r.Id] = r.Version + u"|" + r.Content;
  EXPECT_EQ(byId[u"a@x"], CString(u"1|A"));
  EXPECT_EQ(byId[u"b@x"], CString(u"7|"));
}

// The streaming read gives the rows the list read gives; a closed store reads none.
TEST_F(CStorage_OrgTest, VisitRelationships_EveryRowOnce) {
  store.AddRelationship(u"d1", u"a@x");
  store.AddRelationship(u"d1", u"b@x");
  store.AddRelationship(u"d2", u"a@x");
  std::vector<std::pair<CString, CString>> visited;
  EXPECT_EQ(store.VisitRelationships(
                [&](const OrgRelationshipRow& r) { visited.emplace_back(r.DepartId, r.MemberId); }),
            3);
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::pair<CString, CString>>{
                         {u"d1", u"a@x"}, {u"d1", u"b@x"}, {u"d2", u"a@x"}}));
  std::vector<OrgRelationshipRow> listed;
  EXPECT_EQ(store.GetAllRelationships(listed), 3);
  store.Close();
  int calls = 0;
  EXPECT_EQ(store.VisitRelationships([&](const OrgRelationshipRow&) { ++calls; }), -1);
  EXPECT_EQ(calls, 0);
}

TEST_F(CStorage_OrgTest, GetChangedMembers_ReportsMissingAndDifferentVersions) {
  store.SetMember(u"same@x", u"v1", u"c");
  store.SetMember(u"moved@x", u"v1", u"c");
  Ids out = {u"already@x"};
  // Results are appended in input order, behind whatever the vector held. With v1 stored for both,
  // same@x matches and is skipped, moved@x differs from v2, and new@x has no row, so its empty
  // version differs from v1.
  store.GetChangedMembers({{u"same@x", u"v1"}, {u"moved@x", u"v2"}, {u"new@x", u"v1"}}, out);
  EXPECT_EQ(out, (Ids{u"already@x", u"moved@x", u"new@x"}));
  // A member without a row has an empty stored version.
  Ids none;
  store.GetChangedMembers({{u"ghost@x", u""}}, none);
  EXPECT_TRUE(none.empty());
}

// A repeated pair is refused with 0 and the first row stays. This is unlike SetMember, where a
// second call overwrites the row.
TEST_F(CStorage_OrgTest, AddRelationship_ExistingPairFailsAndKeepsOneRow) {
  EXPECT_EQ(store.AddRelationship(u"d", u"m@x"), 1);
  EXPECT_EQ(store.AddRelationship(u"d", u"m@x"), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgRelationship"), 1);
}

TEST_F(CStorage_OrgTest, SetDepartmentMembers_ReplacesTheDepartmentOnly) {
  store.SetDepartmentMembers(u"d1", {u"a@x", u"b@x"});
  store.SetDepartmentMembers(u"d2", {u"a@x"});
  store.SetDepartmentMembers(u"d1", {u"c@x"});
  Ids ids;
  // The vector is reused between calls and comes back with c@x alone, so neither a@x nor b@x
  // survived for d1.
  EXPECT_EQ(store.GetDepartmentMembers(u"d1", ids), 1);
  EXPECT_EQ(ids, (Ids{u"c@x"}));
  // Here an empty list does take effect and removes the department's links, in contrast to
  // SetDepartments. The a@x link of d2 must survive, since the id alone is shared.
  store.SetDepartmentMembers(u"d1", {});
  EXPECT_EQ(store.GetDepartmentMembers(u"d1", ids), 0);
  EXPECT_EQ(store.GetDepartmentMembers(u"d2", ids), 1);
  std::vector<OrgRelationshipRow> links;
  EXPECT_EQ(store.GetAllRelationships(links), 1);
  EXPECT_EQ(links[0].DepartId, CString(u"d2"));
}

TEST_F(CStorage_OrgTest, SetDepartmentMembers_MemberListedTwiceStillStoresTheRest) {
  ASSERT_EQ(store.Begin(), 1);
  // The second a@x collides with the pair just stored. That must neither stop the loop before c@x
  // nor spoil the caller's transaction, so four entries give three rows.
  store.SetDepartmentMembers(u"d", {u"a@x", u"b@x", u"a@x", u"c@x"});
  store.Commit();
  Ids ids;
  store.GetDepartmentMembers(u"d", ids);
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(CStorage_OrgTest, BeginCommit_OneBracketOneTransaction) {
  ASSERT_EQ(store.Begin(), 1);
  ASSERT_EQ(store.Begin(), 1);  // nested: nothing new
  EXPECT_TRUE(store.InTransaction());
  store.SetMember(u"m@x", u"1", u"c");
  store.SetDepartmentMembers(u"d", {u"m@x"});
  store.SetDepartments({Dept(u"d")});
  // Another connection does not see the rows before the commit.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgStruct"), 0);
  // One Commit ends the transaction although Begin was called twice: nested calls are not counted.
  // An inner Begin and Commit pair would therefore end the outer bracket early.
  store.Commit();
  EXPECT_FALSE(store.InTransaction());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgRelationship"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgStruct"), 1);
  store.Commit();  // without a transaction: nothing
}

TEST_F(CStorage_OrgTest, Avatar_RoundTripAndEmptyPicture) {
  // The zero byte in the middle would cut the picture short if it were handled as a C string, so
  // the length has to be carried along with the bytes.
  const unsigned char picture[] = {0x89, 'P', 'N', 'G', 0x00, 0xFF};
  EXPECT_EQ(store.SetAvatar(u"m@x", u"image/png", u"http://x/a.png", picture, 6), 1);
  CString type, version;
  const unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(store.GetAvatar(u"m@x", type, bytes, length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length),
            std::string(reinterpret_cast<const char*>(picture), 6));
  EXPECT_EQ(store.GetAvatarVersion(u"m@x", version), 1);
  EXPECT_EQ(version, CString(u"http://x/a.png"));

  // An update keeps one row; an empty picture is stored but not handed out.
  EXPECT_EQ(store.SetAvatar(u"m@x", u"", u"v2", nullptr, 0), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Avatar"), 1);
  // GetAvatar answers 0 when there are no bytes to hand out, even though the row exists. HasAvatar
  // is the call that reports the row itself.
  EXPECT_EQ(store.GetAvatar(u"m@x", type, bytes, length), 0);
  EXPECT_EQ(store.HasAvatar(u"m@x"), 1);
  EXPECT_EQ(store.GetAvatarVersion(u"none@x", version), 0);
  // Version still held the address read earlier, so an absent avatar clears the output. GetMember
  // behaves the other way and leaves its outputs as they were.
  EXPECT_TRUE(version.IsEmpty());
}

TEST_F(CStorage_OrgTest, Clear_EmptiesEveryTable) {
  store.SetDepartments({Dept(u"d")});
  store.SetMember(u"m@x", u"1", u"c");
  store.AddRelationship(u"d", u"m@x");
  store.SetAvatar(u"m@x", u"t", u"v", reinterpret_cast<const unsigned char*>("p"), 1);
  store.Clear();
  // Counts cannot be negative, so a sum of 0 proves that all four tables are empty.
  EXPECT_EQ(Scalar(u"SELECT (SELECT COUNT(*) FROM OrgStruct) + (SELECT COUNT(*) FROM OrgMember)"
                   u" + (SELECT COUNT(*) FROM OrgRelationship) + (SELECT COUNT(*) FROM Avatar)"),
            0);
}

TEST_F(CStorage_OrgTest, Close_KeepsWhatWasWrittenForTheNextOpen) {
  store.SetMember(u"m@x", u"1", u"c");
  store.Close();
  // A write after Close is refused with 0 and is not kept for later: the next open finds m@x
  // alone, so one row.
  EXPECT_EQ(store.SetMember(u"n@x", u"1", u"c"), 0);
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  std::vector<OrgMemberRow> rows;
  EXPECT_EQ(store.GetAllMembers(rows), 1);
}

}  // namespace
