// The digest's text as the import reads it, and an import called off before its
// commit, against a real "Org.db".
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "org/digest/OrgDigestFile.h"
#include "org/digest/OrgDigestImport.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"
#include "tests/org/OrgTestSupport.h"

namespace {

constexpr char kOrgDigestCancelHeader[] = "TYPE,NAME,JID,vCARD.NICKNAME\r\n";

struct TextCase {
  const char* name;
  std::string bytes;
  // Built when the case runs, not at registration: every process of the test program
  // would build it.
  std::string (*make)() = nullptr;
};

// Over a megabyte: the text is converted in pieces on a few threads.
std::string LargeMixedText() {
  std::string text;
  for (int i = 0; text.size() < (3u << 20); ++i) {
    text += "#,u,m" + std::to_string(i) + "@x,张三" + (i % 7 == 0 ? "\xE5\xBC" : "") +
            (i % 11 == 0 ? "\xF0\x9F\x98\x80" : "") + ",pinyin\r\n";
  }
  return text;
}

class DigestTextTable : public ::testing::TestWithParam<TextCase> {};

// The inflated digest reads as Utf8ToCString reads the same bytes, broken sequences
// included.
TEST_P(DigestTextTable, ReadOrgDigestFile_ReadsTheTextAsUtf8ToCString) {
  OrgTestFolder folder;
  const std::string csv =
      std::string(kOrgDigestCancelHeader) + (GetParam().make ? GetParam().make() : GetParam().bytes);
  WriteBytes(folder.File("OrgDigest.csv.gz"), Gzip(csv));
  CString text;
  ASSERT_EQ(ReadOrgDigestFile(folder.Folder(), text), OrgDigestStatus::kOk);
  EXPECT_EQ(text, Utf8ToCString(csv));
  // The inflated file is left beside it, as it was.
  std::ifstream in(folder.File("OrgDigest.csv"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), csv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestTextTable,
    ::testing::Values(TextCase{"Ascii", "#,u,a@x,Ann\r\n"},
                      TextCase{"Chinese", "#,u,a@x,张三\r\n*,研发部,d1\r\n"},
                      TextCase{"FourByte", "#,u,a@x,\xF0\x9F\x98\x80\r\n"},
                      TextCase{"CutBeforeAscii", "#,u,a@x,\xE5\xBC,\r\n"},
                      TextCase{"LoneContinuation", "#,u,a@x,\x80\xBF\r\n"},
                      TextCase{"Overlong", "#,u,a@x,\xC0\xAF\r\n"},
                      TextCase{"Surrogate", "#,u,a@x,\xED\xA0\x80\r\n"},
                      TextCase{"CutAtTheEnd", "#,u,a@x,\xE5\xBC"},
                      TextCase{"LargeMixed", {}, &LargeMixedText}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(OrgDigestCancelTest, CalledOffImport_CommitsNothingAndTheOldDirectoryStays) {
  OrgTestFolder folder;
  {
    CStorage_Org store;
    ASSERT_EQ(store.Open(folder.Folder()), 1);
    ASSERT_EQ(store.SetMember(u"old@x", u"v7", u"<vCard><NICKNAME>老</NICKNAME></vCard>"), 1);
    store.SetDepartmentMembers(u"old", {u"old@x"});
    store.SetDepartments({Department{u"old", u"旧部门", u"", u"v0", 1, 1}});
  }
  // More rows than one batch: the import looks at the flag between batches.
  std::string csv = std::string(kOrgDigestCancelHeader) + "*,研发部,d1\r\n";
  for (int i = 0; i < 5000; ++i) csv += "#,u,m" + std::to_string(i) + "@x,成员\r\n";
  WriteBytes(folder.File("OrgDigest.csv.gz"), Gzip(csv));

  std::atomic<bool> cancel{true};
  {
    CStorage_Org store;
    ASSERT_EQ(store.Open(folder.Folder()), 1);
    Organization tree;
    const OrgDigestImportResult result = LoadOrgDigest(
        folder.Folder(), {Department{u"d1", u"研发部", u"", u"v1", 5000, 1}}, store, tree, &cancel);
    EXPECT_EQ(result.Code, -1);
    EXPECT_EQ(result.Status, OrgDigestStatus::kCancelled);
    EXPECT_EQ(result.Members, 0);
    // The connection goes with the open transaction.
  }
  CStorage_Org store;
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  std::vector<Department> departments;
  ASSERT_EQ(store.GetDepartments(departments), 1);
  EXPECT_EQ(departments[0].Id, CString(u"old"));
  std::vector<OrgMemberRow> rows;
  EXPECT_EQ(store.GetAllMembers(rows), 1);
  std::vector<OrgRelationshipRow> links;
  EXPECT_EQ(store.GetAllRelationships(links), 1);
}

}  // namespace
