// The call store on a real SQLite file in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <climits>
#include <string>

#include "core/sqlite/CppSQLite3DB.h"
#include "platform/base/TextConv.h"
#include "telephony/call/CStorage_Call.h"

namespace {

// Tests pass the fields they check; type and length default to 2 and 10, so a row differs from the
// NULL or 0 that an unset column would give.
CallStateInfo Row(const char16_t* id, const char16_t* number, const char16_t* contact,
                  int64_t start, int type = 2, int len = 10) {
  CallStateInfo r;
  r.Id = id;
  r.Number = number;
  r.ContactId = contact;
  r.StartTime = start;
  r.Type = type;
  r.TimeLen = len;
  return r;
}

class CStorageCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = Utf8ToCString(dir_.filePath("Call.db").toStdString());
  }
  // Members are destroyed in reverse order, so the store goes before the folder that holds its
  // file.
  QTemporaryDir dir_;
  CString path_;
  CStorage_Call store_;
};

TEST_F(CStorageCallTest, OldTableWithoutTimeLen_GetsTheColumnOnce) {
  {
    // The inner block ends this connection's lifetime before the store opens the same file.
    CppSQLite3DB db;
    db.open(path_.GetString());
    db.execDML(
        u"CREATE TABLE CallRecord(Id TEXT UNIQUE, Number TEXT, ContactId TEXT, StartTime INT, Type "
        u"INT)");
    // This row exists before the column does, so it shows what an upgraded row reads as; row b,
    // inserted later, shows that the new column also takes values.
    db.execDML(u"INSERT INTO CallRecord VALUES('a', '1', 'c', 5, 1)");
  }
  ASSERT_EQ(store_.OpenFile(path_), 1);
  ASSERT_EQ(store_.OpenFile(path_), 1);  // the second open adds nothing
  CallStateInfo out;
  ASSERT_EQ(store_.GetById(u"a", out), 1);
  EXPECT_EQ(out.Number, u"1");
  EXPECT_EQ(out.TimeLen, 0);  // NULL reads as 0
  ASSERT_EQ(store_.Insert(Row(u"b", u"2", u"c", 6, 0, 7)), 1);
  ASSERT_EQ(store_.GetById(u"b", out), 1);
  EXPECT_EQ(out.TimeLen, 7);
}

TEST_F(CStorageCallTest, DuplicateId_FailsAndKeepsTheRow) {
  ASSERT_EQ(store_.OpenFile(path_), 1);
  ASSERT_EQ(store_.Insert(Row(u"x", u"100", u"", 1)), 1);
  // The second insert reuses id x. It must report 0 and must not replace the first row, so the
  // number read back is still 100.
  EXPECT_EQ(store_.Insert(Row(u"x", u"200", u"", 2)), 0);
  CallStateInfo out;
  ASSERT_EQ(store_.GetById(u"x", out), 1);
  EXPECT_EQ(out.Number, u"100");
}

TEST_F(CStorageCallTest, GetPage_ReturnsTheRowsOfThePageNewestFirst) {
  ASSERT_EQ(store_.OpenFile(path_), 1);
  for (int i = 1; i <= 45; ++i)
    ASSERT_EQ(store_.Insert(Row(CString::Formatted(u"id%d", i).GetString(), u"n", u"", i)), 1);
  std::vector<CallStateInfo> page;
  // StartTime runs from 1 to 45 and the newest row comes first. Skipping 20 rows passes over 45
  // down to 26, so the page runs from 25 down to 6. An offset of 60 lies beyond the last row and
  // gives an empty page.
  store_.GetPage(page, 20, 20);
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(page.front().StartTime, 25);
  EXPECT_EQ(page.back().StartTime, 6);
  store_.GetPage(page, 60, 20);
  EXPECT_TRUE(page.empty());
}

// The message store's rule for pages: a negative offset starts at the first row, a count
// of 0 or less reads nothing, INT_MAX reads every row from the offset on.
TEST_F(CStorageCallTest, GetPageBounds_FollowTheMessageStoresRule) {
  ASSERT_EQ(store_.OpenFile(path_), 1);
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(store_.Insert(Row(CString::Formatted(u"id%d", i).GetString(), u"n", u"", i)), 1);
  struct Case {
    int offset;
    int count;
    std::vector<int64_t> starts;  // the rows' StartTime, in the order read
  };
  // With start times 5 to 1, offset 3 skips 5, 4 and 3 and leaves 2 and 1. A negative offset does
  // not shorten the page: -1 with count 2 still gives 5 and 4. The pair of INT_MAX values would
  // overflow an int if added together.
  const Case cases[] = {
      {0, 2, {5, 4}},
      {-1, 2, {5, 4}},
      {INT_MIN, 3, {5, 4, 3}},
      {0, 0, {}},
      {0, -1, {}},
      {2, -1, {}},
      {-1, -1, {}},
      {0, INT_MIN, {}},
      {0, INT_MAX, {5, 4, 3, 2, 1}},
      {3, INT_MAX, {2, 1}},
      {-7, INT_MAX, {5, 4, 3, 2, 1}},
      {4, 1, {1}},
      {5, 1, {}},
      {INT_MAX, 1, {}},
      {INT_MAX, INT_MAX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + ", " + std::to_string(c.count));
    // The stale row shows that GetPage replaces the contents of the vector instead of adding to
    // them, even when it reads nothing.
    std::vector<CallStateInfo> page{Row(u"stale", u"", u"", 99)};
    store_.GetPage(page, c.offset, c.count);
    std::vector<int64_t> starts;
    for (const CallStateInfo& r : page) starts.push_back(r.StartTime);
    EXPECT_EQ(starts, c.starts);
  }
}

TEST_F(CStorageCallTest, ApostrophesInValues_AreFoundLikeAnyOther) {
  ASSERT_EQ(store_.OpenFile(path_), 1);
  // An apostrophe ends a text literal in SQL, so values pasted into a statement as they are would
  // break it. Insert and both lookups have to carry it through.
  ASSERT_EQ(store_.Insert(Row(u"1", u"o'neil", u"c'1", 1)), 1);
  ASSERT_EQ(store_.Insert(Row(u"2", u"o'neil", u"c'1", 3)), 1);
  ASSERT_EQ(store_.Insert(Row(u"3", u"other", u"c'1", 2)), 1);
  std::vector<CallStateInfo> rows;
  store_.GetByContactAndNumber(u"c'1", u"o'neil", rows);
  ASSERT_EQ(rows.size(), 2u);
  // Rows 1 and 2 share contact and number; row 2 has the later start time, 3 against 1, so it
  // comes first.
  EXPECT_EQ(rows[0].Id, u"2");
  rows.clear();
  store_.GetByContact(u"c'1", rows);
  EXPECT_EQ(rows.size(), 3u);
  store_.Delete(u"2");
  CallStateInfo out;
  EXPECT_EQ(store_.GetById(u"2", out), 0);
  store_.Clear();
  rows.clear();
  store_.GetByContact(u"c'1", rows);
  EXPECT_TRUE(rows.empty());
}

TEST_F(CStorageCallTest, BeforeOpen_EverythingReportsNothing) {
  CallStateInfo out;
  // The two readers treat the vector differently on an unopened store: GetByContact leaves the
  // existing row in place, while GetPage still empties the vector.
  std::vector<CallStateInfo> rows{Row(u"keep", u"", u"", 0)};
  EXPECT_EQ(store_.Insert(Row(u"a", u"1", u"", 1)), 0);
  EXPECT_EQ(store_.GetById(u"a", out), 0);
  store_.GetByContact(u"", rows);
  EXPECT_EQ(rows.size(), 1u);
  store_.GetPage(rows, 0, 10);
  EXPECT_TRUE(rows.empty());
  store_.Delete(u"a");
  store_.Clear();
}

}  // namespace
