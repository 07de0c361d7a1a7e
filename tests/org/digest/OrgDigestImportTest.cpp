/*
 * Runs the digest import and the load from the store against a real database in a scratch folder,
 * and checks both the stored rows and the in-memory tree. LoadOrgDigest starts from the gzip file
 * in the folder, while ImportOrgDigest starts from text already decoded; both take the department
 * list as an argument and fill the store and the tree. LoadOrganizationFromStore then rebuilds a
 * tree from the stored rows alone, so an imported tree can serve as the reference for a loaded
 * one. The fixture's store must be open before any of these calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "org/digest/OrgDigestFile.h"
#include "org/digest/OrgDigestImport.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "tests/org/OrgTestSupport.h"

namespace {

using Ids = std::vector<CString>;

constexpr char kOrgDigestImportHeader[] =
    "TYPE,NAME,JID,vCARD.NICKNAME,vCARD.CATEGORIES.PINYIN.FULL,vCARD.CATEGORIES.PINYIN.HEAD,"
    "vCARD.TEL.WORK.CELL,vCARD.TEL.WORK.VOICE,vCARD.TEL.WORK.PAGER,vCARD.TEL.HOME.CELL,"
    "vCARD.TEL.HOME.VOICE,vCARD.EMAIL.WORK,vCARD.EMAIL.HOME,vCARD.ROLE,vCARD.BDAY,"
    "vCARD.ORG.ORGNAME,vCARD.ORG.ORGUNIT,vCARD.TITLE,vCARD.URL,vCARD.NOTE,vCARD.X-WY\r\n";

// Builds one member row whose last column, X-WY, takes the extension. The jid and name go in
// unquoted, so a caller whose name holds a comma must add the quotes, as in "\"李,四\"". The quoted
// "pin,yin" is one CSV field that the import splits into two pinyin entries.
std::string Member(const std::string& jid, const std::string& name,
                   const std::string& extension = "") {
  return "#,u," + jid + "," + name + ",\"pin,yin\",py,139;138,,8001,,,,,,,,,,,," + extension +
         "\r\n";
}

// The three departments cover three cases: d1 is a plain parent, d2 lies under d1 and has an empty
// name, and d3 has no section in the digests used here.
std::vector<Department> Departments() {
  return {Department{u"d1", u"研发部", u"", u"v1", 2, 1},
          Department{u"d2", u"", u"d1", u"v1", 1, 1},
          Department{u"d3", u"空部门", u"", u"v1", 0, 0}};
}

// Store and tree over a scratch user folder, with the tenement name fixed.
class OrgDigestImportTest : public ::testing::Test {
 protected:
  // The name source is set before anything is loaded because a department with an empty name takes
  // its name from it.
  void SetUp() override {
    tree.SetTenementNameSource([] { return CString(u"租户"); });
    ASSERT_EQ(store.Open(folder.Folder()), 1);
  }

  void WriteDigest(const std::string& csv) {
    WriteBytes(folder.File("OrgDigest.csv.gz"), Gzip(csv));
  }

  // A directory as a successful earlier load left it: in the store and the tree.
  void LoadOldDirectory() {
    // The rows go to the store first and the tree is then loaded from them, so both hold the same
    // single member, link and department before the test begins.
    ASSERT_EQ(store.SetMember(u"old@x", u"v7", u"<vCard><NICKNAME>老</NICKNAME></vCard>"), 1);
    store.SetDepartmentMembers(u"old", {u"old@x"});
    store.SetDepartments({Department{u"old", u"旧部门", u"", u"v0", 1, 1}});
    ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  }

  // One row of each sort shows that nothing was added and nothing lost. The missing d1 shows that
  // the departments handed to the failed import did not reach the tree, and the closed transaction
  // that the store can be used again.
  void ExpectOldDirectory() {
    std::vector<Department> departments;
    EXPECT_EQ(store.GetDepartments(departments), 1);
    std::vector<OrgMemberRow> rows;
    EXPECT_EQ(store.GetAllMembers(rows), 1);
    std::vector<OrgRelationshipRow> links;
    EXPECT_EQ(store.GetAllRelationships(links), 1);
    EXPECT_FALSE(store.InTransaction());
    ASSERT_NE(tree.GetMember(u"old@x"), nullptr);
    EXPECT_EQ(tree.GetMember(u"old@x")->NickName(), CString(u"老"));
    ASSERT_NE(tree.GetDepartment(u"old"), nullptr);
    EXPECT_EQ(tree.GetDepartment(u"old")->MemberIds, (Ids{u"old@x"}));
    EXPECT_EQ(tree.GetDepartment(u"d1"), nullptr);
  }

  // Declared before the store, so it is destroyed after it: the database file lies in this folder
  // and the store has to let go of it first.
  OrgTestFolder folder;
  CStorage_Org store;
  Organization tree;
};

// a@x is listed under both departments, which separates what is counted per row from what is kept
// per member. The row starting with "!" is neither a department nor a member and must leave no
// trace in the counts checked below.
TEST_F(OrgDigestImportTest, LoadOrgDigest_FillsTreeAndStore) {
  WriteDigest(std::string(kOrgDigestImportHeader) + "*,研发部,d1\r\n" + Member("a@x", "张三") +
              Member("b@x", "李四", "TEL_MOBILE_SHORT=6001") + "*,子部门,d2\r\n" +
              Member("a@x", "张三") + "!,comment,row\r\n");
  const OrgDigestImportResult result = LoadOrgDigest(folder.Folder(), Departments(), store, tree);
  EXPECT_EQ(result.Code, 0);
  // Counts member rows, not distinct people: a@x and b@x under d1 and a@x again under d2 make 3,
  // while the store ends up with 2 member rows.
  EXPECT_EQ(result.Members, 3);
  EXPECT_EQ(result.Links, 3);
  EXPECT_EQ(result.DepartmentRows, 2);

  // Tree: departments under their parents, the empty name from the tenement.
  EXPECT_EQ(tree.Root().ChildIds, (Ids{u"d1", u"d3"}));
  EXPECT_EQ(tree.GetDepartment(u"d1")->ChildIds, (Ids{u"d2"}));
  EXPECT_EQ(tree.GetDepartment(u"d2")->Name, CString(u"租户"));
  EXPECT_EQ(tree.GetDepartment(u"d1")->MemberIds, (Ids{u"a@x", u"b@x"}));
  EXPECT_EQ(tree.GetDepartment(u"d2")->MemberIds, (Ids{u"a@x"}));
  const OrgMember* a = tree.GetMember(u"a@x");
  ASSERT_NE(a, nullptr);
  // Both links are kept, in the order in which the sections appear in the digest.
  EXPECT_EQ(a->DepartmentIds, (Ids{u"d1", u"d2"}));
  EXPECT_EQ(a->Kind, 0);
  // Members from a digest get the version "1". The loader later tells them from full cards by it,
  // so the value must survive in the store.
  EXPECT_EQ(a->Version(), CString(u"1"));
  EXPECT_EQ(a->PyFull(), (Ids{u"pin", u"yin"}));
  EXPECT_EQ(tree.GetMember(u"b@x")->ShortMobile(), CString(u"6001"));

  // Store: one row per member, the links of both sections, the departments.
  std::vector<OrgMemberRow> rows;
  EXPECT_EQ(store.GetAllMembers(rows), 2);
  Ids d1, d2;
  store.GetDepartmentMembers(u"d1", d1);
  store.GetDepartmentMembers(u"d2", d2);
  // Sorted because the test does not rely on the order in which the store returns a department's
  // members.
  std::sort(d1.begin(), d1.end());
  EXPECT_EQ(d1, (Ids{u"a@x", u"b@x"}));
  EXPECT_EQ(d2, (Ids{u"a@x"}));
  std::vector<Department> departments;
  EXPECT_EQ(store.GetDepartments(departments), 3);
  EXPECT_FALSE(store.InTransaction());
  // The digest stays in the folder, inflated beside the download.
  EXPECT_TRUE(std::filesystem::exists(folder.File("OrgDigest.csv")));
}

TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_GivesBackTheImportedDirectory) {
  // The section rows end in a bare LF and the member rows in CRLF, so both line ends occur in one
  // digest.
  WriteDigest(std::string(kOrgDigestImportHeader) + "*,研发部,d1\n" + Member("a@x", "张三") +
              Member("b@x", "\"李,四\"", "TEL_MOBILE_SHORT=6001") + "*,子部门,d2\n" +
              Member("c@x", "王五"));
  ASSERT_EQ(LoadOrgDigest(folder.Folder(), Departments(), store, tree).Code, 0);

  // A new store object on the same file, as at the next login.
  CStorage_Org reopened;
  ASSERT_EQ(reopened.Open(folder.Folder()), 1);
  Organization loaded;
  loaded.SetTenementNameSource([] { return CString(u"租户"); });
  ASSERT_EQ(LoadOrganizationFromStore(reopened, loaded), 1);

  // Equal sizes together with finding each imported member rule out extra members as well as lost
  // ones.
  ASSERT_EQ(loaded.Members().size(), tree.Members().size());
  for (const auto& [id, member] : tree.Members()) {
    const OrgMember* again = loaded.GetMember(id);
    ASSERT_NE(again, nullptr) << U8(id);
    EXPECT_EQ(again->Kind, 0);
    EXPECT_EQ(again->Version(), CString(u"1"));
    EXPECT_EQ(again->NickName(), member.NickName());
    EXPECT_EQ(again->PyFull(), member.PyFull());
    EXPECT_EQ(again->Tels(), member.Tels());
    EXPECT_EQ(again->ShortMobile(), member.ShortMobile());
    EXPECT_EQ(again->XFields(), member.XFields());
    EXPECT_EQ(again->DepartmentIds, member.DepartmentIds);
  }
  // The comma inside the quoted name must not have split the field, either in the import or on the
  // way through the store.
  EXPECT_EQ(loaded.GetMember(u"b@x")->NickName(), CString(u"李,四"));
  EXPECT_EQ(loaded.Root().ChildIds.size(), 2u);
  EXPECT_EQ(loaded.GetDepartment(u"d1")->ChildIds, (Ids{u"d2"}));
}

// A member row that comes before any "*" row has no department to join. The member still enters
// the tree, with no department ids, and its link is stored under the empty department id.
TEST_F(OrgDigestImportTest, ImportOrgDigest_MembersBeforeFirstSectionGetEmptyDepartment) {
  const CString text = Utf8ToCString(std::string(kOrgDigestImportHeader) + Member("early@x", "早") + "*,n,d1\n" +
                                     Member("a@x", "甲"));
  ASSERT_EQ(ImportOrgDigest(text, Departments(), store, tree).Code, 0);
  ASSERT_NE(tree.GetMember(u"early@x"), nullptr);
  EXPECT_TRUE(tree.GetMember(u"early@x")->DepartmentIds.empty());
  Ids none;
  store.GetDepartmentMembers(u"", none);
  EXPECT_EQ(none, (Ids{u"early@x"}));
}

// Links are replaced only for a section that has members. The section d1 is followed directly by
// d2, so its stored link to kept@x stays, while d2 has one member row and loses replaced@x to a@x.
TEST_F(OrgDigestImportTest, ImportOrgDigest_EmptySectionKeepsItsOldLinks) {
  store.SetDepartmentMembers(u"d1", {u"kept@x"});
  store.SetDepartmentMembers(u"d2", {u"replaced@x"});
  const CString text =
      Utf8ToCString(std::string(kOrgDigestImportHeader) + "*,n,d1\n*,n,d2\n" + Member("a@x", "甲"));
  ASSERT_EQ(ImportOrgDigest(text, Departments(), store, tree).Code, 0);
  Ids d1, d2;
  store.GetDepartmentMembers(u"d1", d1);
  store.GetDepartmentMembers(u"d2", d2);
  EXPECT_EQ(d1, (Ids{u"kept@x"}));
  EXPECT_EQ(d2, (Ids{u"a@x"}));
}

// Two rows lack a jid: one has the field but leaves it empty, the other is a lone "#" that ends
// before the field. Both are counted as skipped, and the import still succeeds with the one good
// row.
TEST_F(OrgDigestImportTest, ImportOrgDigest_RowWithoutJidIsSkipped) {
  const CString text = Utf8ToCString(std::string(kOrgDigestImportHeader) + "*,n,d1\n" + Member("", "无名") +
                                     Member("a@x", "甲") + "#\n");
  const OrgDigestImportResult result = ImportOrgDigest(text, Departments(), store, tree);
  EXPECT_EQ(result.Code, 0);
  EXPECT_EQ(result.Members, 1);
  EXPECT_EQ(result.SkippedRows, 2);
  EXPECT_EQ(tree.GetMember(u""), nullptr);
  EXPECT_EQ(tree.GetDepartment(u"d1")->MemberIds, (Ids{u"a@x"}));
}

// A header without rows is a valid digest, unlike a file that inflates to nothing, which fails
// with kEmpty. The departments come from the argument and are stored although no section names
// them.
TEST_F(OrgDigestImportTest, ImportOrgDigest_HeaderOnlyIsAnEmptyTenant) {
  const CString text = Utf8ToCString(kOrgDigestImportHeader);
  const OrgDigestImportResult result = ImportOrgDigest(text, Departments(), store, tree);
  EXPECT_EQ(result.Code, 0);
  EXPECT_EQ(result.Members, 0);
  std::vector<Department> departments;
  EXPECT_EQ(store.GetDepartments(departments), 3);
  EXPECT_EQ(tree.Departments().size(), 4u);  // three and the root
}

// Every unusable digest: nothing is written and the tree keeps the old directory.
struct BadDigestCase {
  const char* name;
  OrgDigestStatus status;
  // Puts the bad file in the folder after the old directory has been loaded. It is a plain
  // function pointer, so the lambdas in the table can't capture anything and get the folder as an
  // argument.
  void (*make)(OrgDigestImportTest*, const OrgTestFolder&);
};

// The fixture already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadDigestTable : public OrgDigestImportTest,
                       public ::testing::WithParamInterface<BadDigestCase> {};

TEST_P(BadDigestTable, LoadOrgDigest_FailsAndChangesNothing) {
  // The old directory must be there first; with an empty store and tree, a failure that wiped them
  // would go unnoticed.
  LoadOldDirectory();
  GetParam().make(this, folder);
  const OrgDigestImportResult result = LoadOrgDigest(folder.Folder(), Departments(), store, tree);
  EXPECT_EQ(result.Code, -1);
  EXPECT_EQ(result.Status, GetParam().status);
  EXPECT_EQ(result.Members, 0);
  ExpectOldDirectory();
  // A failed load must also leave a line in the log, since the returned code and status alone
  // would not show up there.
  EXPECT_NE(folder.Log().find("Org digest"), std::string::npos);
}

// A file that is absent, one that can't be inflated within the bound and one that inflates to no
// bytes are told apart by status. The import must treat them alike in all other ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDigestTable,
    ::testing::Values(BadDigestCase{"Missing", OrgDigestStatus::kMissing,
                                    [](OrgDigestImportTest*, const OrgTestFolder&) {}},
                      BadDigestCase{"CutOff", OrgDigestStatus::kCorrupt,
                                    [](OrgDigestImportTest*, const OrgTestFolder& f) {
                                      // Half of a valid gzip file still has a good header, so
                                      // inflating can start and fails only when the data runs out.
                                      std::string gz = Gzip(std::string(kOrgDigestImportHeader) + "*,n,d1\n" +
                                                            Member("a@x", "甲"));
                                      WriteBytes(f.File("OrgDigest.csv.gz"),
                                                 gz.substr(0, gz.size() / 2));
                                    }},
                      BadDigestCase{"NotGzip", OrgDigestStatus::kCorrupt,
                                    [](OrgDigestImportTest*, const OrgTestFolder& f) {
                                      // An error page saved in place of the file.
                                      WriteBytes(f.File("OrgDigest.csv.gz"),
                                                 "<html>404 Not Found</html>");
                                    }},
                      BadDigestCase{"ZeroBytes", OrgDigestStatus::kCorrupt,
                                    [](OrgDigestImportTest*, const OrgTestFolder& f) {
                                      // A file of no bytes is not a gzip stream at all and counts
                                      // as corrupt, unlike a proper gzip stream with empty
                                      // content, which gives kEmpty.
                                      WriteBytes(f.File("OrgDigest.csv.gz"), "");
                                    }},
                      BadDigestCase{"InflatesPastTheBound", OrgDigestStatus::kCorrupt,
                                    [](OrgDigestImportTest*, const OrgTestFolder& f) {
                                      // A valid start, then blank lines a byte past the
                                      // bound: a few hundred kilobytes compressed.
                                      std::ofstream file(f.File("OrgDigest.csv.gz"),
                                                         std::ios::binary | std::ios::trunc);
                                      // Compresses straight into the file, so the oversized text
                                      // is never held in memory as a whole.
                                      Poco::DeflatingOutputStream gz(
                                          file, Poco::DeflatingStreamBuf::STREAM_GZIP);
                                      // The start would import correctly on its own, so a reader
                                      // that simply stopped at the bound and used what it had
                                      // would change the directory and fail the test.
                                      const std::string start = std::string(kOrgDigestImportHeader) +
                                                                "*,n,d1\n" + Member("a@x", "甲");
                                      gz << start;
                                      const std::string blank(1 << 20, '\n');
                                      // Start and blank lines together come to exactly
                                      // kOrgDigestMaxBytes + 1 bytes, the smallest size that must
                                      // be refused.
                                      size_t left = kOrgDigestMaxBytes + 1 - start.size();
                                      while (left > 0) {
                                        // The last piece is usually shorter than a full block;
                                        // writing whole blocks would overshoot the exact size.
                                        const size_t n = std::min(left, blank.size());
                                        gz.write(blank.data(), static_cast<std::streamsize>(n));
                                        left -= n;
                                      }
                                      // Finishes the gzip stream. Without it the file could be cut
                                      // short, and the case would report kCorrupt for that reason
                                      // and not for the size.
                                      gz.close();
                                    }},
                      BadDigestCase{"InflatesToNothing", OrgDigestStatus::kEmpty,
                                    [](OrgDigestImportTest*, const OrgTestFolder& f) {
                                      WriteBytes(f.File("OrgDigest.csv.gz"), Gzip(""));
                                    }}),
    [](const ::testing::TestParamInfo<BadDigestCase>& info) {
      return std::string(info.param.name);
    });

// With no stored rows the loader returns 0, but it still clears the tree: the stale department
// must be gone.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_EmptyStoreLoadsNothing) {
  tree.AddDepartment(Department{u"stale", u"n", u"", u"v", 0, 0});
  EXPECT_EQ(LoadOrganizationFromStore(store, tree), 0);
  EXPECT_EQ(tree.Departments().size(), 1u);  // the root only
}

// Departments alone are enough for a load to return 1; the fourth entry in the tree is the root.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_DepartmentsWithoutMembers) {
  store.SetDepartments(Departments());
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  EXPECT_EQ(tree.Departments().size(), 4u);
  EXPECT_TRUE(tree.Members().empty());
}

// Both stored rows hold the same card, title included, so the kind can't come from the content. It
// follows the version: "1" marks a digest record of kind 0, and the timestamp gives kind 1.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_FullCardsAreKindOne) {
  store.SetDepartments(Departments());
  OrgMember full;
  full.SetNickName(u"全");
  full.WorkInfo.Edit().Title = u"经理";
  CString card;
  full.WriteVCard(card);
  store.SetMember(u"full@x", u"2024-05-01T00:00:00.000Z", card);
  store.SetMember(u"digest@x", u"1", card);
  store.SetDepartmentMembers(u"d3", {u"full@x", u"digest@x", u"ghost@x"});
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  EXPECT_EQ(tree.GetMember(u"full@x")->Kind, 1);
  EXPECT_EQ(tree.GetMember(u"full@x")->WorkInfo->Title, CString(u"经理"));
  EXPECT_EQ(tree.GetMember(u"digest@x")->Kind, 0);
  // A link to a member without a card row is not made.
  Ids linked = tree.GetDepartment(u"d3")->MemberIds.ToVector();
  std::sort(linked.begin(), linked.end());
  EXPECT_EQ(linked, (Ids{u"digest@x", u"full@x"}));
}

}  // namespace

namespace {

// Enough members for several batches of cards parsed side by side: every member
// must come back whole, under its own id, in both grades.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_ManyMembersComeBackWhole) {
  store.SetDepartments(Departments());
  // One transaction around the 9000 writes; otherwise SQLite would commit each of them separately,
  // which is far slower.
  ASSERT_EQ(store.Begin(), 1);
  constexpr int kMembers = 9000;
  for (int i = 0; i < kMembers; ++i) {
    OrgMember m;
    m.SetNickName(CString::Formatted(u"成员%d", i));
    // The index is written into the name, the number and the id, so a card that landed on the
    // wrong member would show. For i = 5 the number is 13900000005 and the id m00005@x.
    m.SetTels({{kTelWorkCell, CString::Formatted(u"139%08d", i)}});
    // Each third member gets a title and the version "v2". So i = 3 must load as kind 1 with
    // "title 3", and i = 4 as kind 0 with no title.
    if (i % 3 == 0) m.WorkInfo.Edit().Title = CString::Formatted(u"title %d", i);
    CString card;
    m.WriteVCard(card);
    store.SetMember(CString::Formatted(u"m%05d@x", i), i % 3 == 0 ? u"v2" : u"1", card);
  }
  store.Commit();
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  ASSERT_EQ(tree.Members().size(), static_cast<size_t>(kMembers));
  for (int i = 0; i < kMembers; ++i) {
    const OrgMember* m = tree.GetMember(CString::Formatted(u"m%05d@x", i));
    ASSERT_NE(m, nullptr) << i;
    ASSERT_EQ(m->NickName(), CString::Formatted(u"成员%d", i));
    ASSERT_EQ(m->Tels().at(0).Number, CString::Formatted(u"139%08d", i));
    ASSERT_EQ(m->Kind, i % 3 == 0 ? 1 : 0);
    ASSERT_EQ(m->WorkInfo->Title.IsEmpty(), i % 3 != 0);
  }
}

}  // namespace

namespace {

// The loader reads cards kept in the compact form exactly as it reads their text:
// every loaded member equals a fresh record read from its stored XML.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_CompactCardsLoadAsTheirText) {
  // The names hold what XML has to escape or may alter: an apostrophe, an ampersand, angle
  // brackets, outer spaces and a tab. The pinyin field ",,x," adds empty entries around a real
  // one.
  WriteDigest(std::string(kOrgDigestImportHeader) + "*,研发部,d1\n" + Member("a@x", "张三") +
              Member("b@x", "\"O'Brien & <Co>\"", "TEL_MOBILE_SHORT=6001") +
              "#,u,c@x,\"  spaced  \",\",,x,\",,,,,,,,,,,,,,,\n" + Member("d@x", "\"tab\there\"") +
              "*,子部门,d2\n" + Member("a@x", "张三"));
  ASSERT_EQ(LoadOrgDigest(folder.Folder(), Departments(), store, tree).Code, 0);
  Organization loaded;
  loaded.SetTenementNameSource([] { return CString(u"租户"); });
  ASSERT_EQ(LoadOrganizationFromStore(store, loaded), 1);

  std::vector<OrgMemberRow> rows;
  // Five member rows give four stored cards, since a@x appears in both sections.
  ASSERT_EQ(store.GetAllMembers(rows), 4);
  for (const OrgMemberRow& row : rows) {
    SCOPED_TRACE(U8(row.Id));
    OrgMember expected;
    expected.ParseVCard(row.Content);
    // The id, the version and the department links are not part of the card, so they are set by
    // hand before the whole records are compared.
    expected.SetId(row.Id);
    expected.SetVersion(row.Version);
    expected.DepartmentIds = tree.GetMember(row.Id)->DepartmentIds;
    const OrgMember* member = loaded.GetMember(row.Id);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(*member, expected);
  }
}

// A store written by an earlier version: UTF-16 text, every card as XML text.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_ReadsAnOldUtf16StoreOfTextCards) {
  // The store must let go of the file before it is removed and built anew under the same name.
  store.Close();
  std::filesystem::remove(folder.File("Org.db"));
  {
    // The inner block closes this connection before the store opens the file.
    CppSQLite3DB old;
    old.open(Utf8ToCString(folder.File("Org.db").string()));
    old.execDML(u"PRAGMA encoding = 'UTF-16le'");
    old.execDML(
        u"CREATE TABLE OrgStruct(Id TEXT UNIQUE, Name TEXT, ParentId TEXT, Version TEXT, "
        u"CanSeeMember INT, MemberCount INT)");
    old.execDML(u"CREATE TABLE OrgMember(Id TEXT UNIQUE, Version TEXT, Content TEXT)");
    old.execDML(
        u"CREATE TABLE OrgRelationship(DepartId TEXT, MemberId TEXT, PRIMARY KEY "
        u"(DepartId,MemberId))");
    old.execDML(u"INSERT INTO OrgStruct VALUES('d1', '研发部', '', 'v1', 1, 1)");
    old.execDML(
        u"INSERT INTO OrgMember VALUES('a@x', '1', '<vCard xmlns=''vcard-temp''><NICKNAME>张三"
        u"</NICKNAME><X-WY><TEL_MOBILE_SHORT>6001</TEL_MOBILE_SHORT></X-WY></vCard>')");
    old.execDML(u"INSERT INTO OrgRelationship VALUES('d1', 'a@x')");
  }
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);
  const OrgMember* a = tree.GetMember(u"a@x");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->NickName(), CString(u"张三"));
  EXPECT_EQ(a->ShortMobile(), CString(u"6001"));
  EXPECT_EQ(a->DepartmentIds, (Ids{u"d1"}));

  // New cards join the old file in the compact form and load beside the old ones.
  OrgMember b;
  b.SetId(u"b@x");
  b.SetVersion(u"1");
  b.SetNickName(u"李四");
  // SetMemberCard takes the whole record, with its id and version, whereas SetMember takes the
  // card as text.
  ASSERT_EQ(store.SetMemberCard(b), 1);
  // A fresh tree, so that a@x must come from the store again. b@x has no department link and is
  // loaded all the same.
  Organization again;
  ASSERT_EQ(LoadOrganizationFromStore(store, again), 1);
  EXPECT_EQ(again.GetMember(u"a@x")->NickName(), CString(u"张三"));
  EXPECT_EQ(again.GetMember(u"b@x")->NickName(), CString(u"李四"));
  // However the card is kept, GetMember hands it back as the text WriteVCard produces.
  CString version, content;
  store.GetMember(u"b@x", version, content);
  CString written;
  b.WriteVCard(written);
  EXPECT_EQ(content, written);
}

}  // namespace

namespace {

// Records with packed lists and boxed company data come back from the store equal to
// what was written, with both directions of the department links, whether a card
// was kept compact or as text.
TEST_F(OrgDigestImportTest, LoadOrganizationFromStore_PackedRecordsComeBackEqual) {
  // The three records differ in what they fill: one has lists and phone numbers but no work data,
  // one has work data and wide text, and one has only an id and a version.
  store.SetDepartments(Departments());
  OrgMember digest;
  digest.SetId(u"u000001@corp.example");
  digest.SetVersion(u"1");
  digest.SetNickName(u"张三");
  digest.SetPyFull({u"zhang san", u"chang san"});
  digest.SetPyHead({u"zs", u"cs"});
  digest.SetTels({{kTelWorkCell, u"13800000001"}, {kTelWorkPager, u"88001"}});
  digest.SetShortMobile(u"60001");
  digest.AddXField(u"vCARD.X-WY.CM_SHORT_MOBILE", u"1234");

  OrgMember full;
  full.Kind = 1;
  full.SetId(u"李四@corp.example");  // a wide id in the departments' lists
  full.SetVersion(u"2024-05-01T00:00:00.000Z");
  full.SetNickName(u"李四");
  full.SetPyFull({u"li si"});
  full.SetPyHead({u"ls"});
  full.SetTels({{kTelHome | kTelVoice, u"010-12345678"}, {kTelWorkCell, u"１３９"}});
  full.SetEnglishName(u"Lee");
  // Edit gives write access to the work data and leaves the record with a block of its own, which
  // HasBlock reports below.
  ContactWorkInfo& w = full.WorkInfo.Edit();
  w.Title = u"经理";
  w.OrgName = u"泽沃科技";
  w.Note = u"line one\nline two";  // no compact form: kept as text
  w.Emails = {{kEmailWork, u"li@corp.example"}};

  OrgMember bare;
  bare.SetId(u"bare@corp.example");
  bare.SetVersion(u"1");

  for (const OrgMember* m : {&digest, &full, &bare}) ASSERT_EQ(store.SetMemberCard(*m), 1);
  store.SetDepartmentMembers(u"d1", {u"u000001@corp.example", u"李四@corp.example"});
  store.SetDepartmentMembers(u"d2", {u"李四@corp.example", u"bare@corp.example"});
  ASSERT_EQ(LoadOrganizationFromStore(store, tree), 1);

  // Set only after the records were stored, because the links go in separately through
  // SetDepartmentMembers. The loader has to fill them in from there, d1 before d2 for the member
  // that is in both.
  digest.DepartmentIds = {u"d1"};
  full.DepartmentIds = {u"d1", u"d2"};
  bare.DepartmentIds = {u"d2"};
  for (const OrgMember* expected : {&digest, &full, &bare}) {
    SCOPED_TRACE(U8(expected->Id()));
    const OrgMember* loaded = tree.GetMember(expected->Id());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*loaded, *expected);
    // Only the full record may have a block; the other two must load without an empty one.
    EXPECT_EQ(loaded->WorkInfo.HasBlock(), expected->Kind == 1);
    // The map's key reads as the record's own id.
    Organization::MemberMap::const_iterator at;
    ASSERT_EQ(tree.FindMember(expected->Id(), at), 1);
    EXPECT_EQ(static_cast<const CString&>(at->first), expected->Id());
    EXPECT_EQ(at->first.Ref().units, loaded->IdRef().units);
  }
  Ids d1 = tree.GetDepartment(u"d1")->MemberIds.ToVector();
  // Sorted because the order within a loaded department is not part of what is tested.
  std::sort(d1.begin(), d1.end());
  EXPECT_EQ(d1, (Ids{u"u000001@corp.example", u"李四@corp.example"}));
  Ids d2 = tree.GetDepartment(u"d2")->MemberIds.ToVector();
  std::sort(d2.begin(), d2.end());
  EXPECT_EQ(d2, (Ids{u"bare@corp.example", u"李四@corp.example"}));

  // Removing a member takes it out of every department list it was in.
  tree.RemoveMember(u"李四@corp.example");
  EXPECT_EQ(tree.GetDepartment(u"d1")->MemberIds, (Ids{u"u000001@corp.example"}));
  EXPECT_EQ(tree.GetDepartment(u"d2")->MemberIds, (Ids{u"bare@corp.example"}));
  // The removal must leave the lists of the remaining members intact.
  EXPECT_EQ(tree.GetMember(u"u000001@corp.example")->PyFull(), digest.PyFull());
}

}  // namespace
