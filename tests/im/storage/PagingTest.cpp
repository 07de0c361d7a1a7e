// Pages of a conversation: the time index, and pages that follow a page read before
// (found after its last row) against the order every page must have: DateTime, ties
// in the order the messages were stored; newest first is that order backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kPagingT0 = 1425701106007000;
constexpr char16_t kPagingBob[] = u"bob@zalvo.test";

struct Row {
  std::string id;
  int64_t time;
  bool image;
};

// 120 messages in groups of equal times, stored out of time order, every third with a
// picture.
std::vector<Row> StoredRows() {
  std::vector<Row> rows;
  for (int i = 0; i < 120; ++i) {
    const int64_t time = kPagingT0 + ((i * 37) % 40) * 1000;  // three messages per time
    rows.push_back({"m" + std::to_string(1000 + i), time, i % 3 == 0});
  }
  return rows;
}

// What a page must hold: the rows at or before (or at or after) the time in time
// order, ties in storing order (backwards newest first), from the offset on.
std::vector<std::string> Expected(const std::vector<Row>& rows, int64_t time, bool before,
                                  bool imagesOnly, int offset, int count) {
  std::vector<const Row*> matching;
  for (const Row& r : rows) {
    if ((before ? r.time <= time : r.time >= time) && (!imagesOnly || r.image))
      matching.push_back(&r);
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [&](const Row* a, const Row* b) { return a->time < b->time; });
  if (before) std::reverse(matching.begin(), matching.end());
  std::vector<std::string> ids;
  for (int i = offset; i < static_cast<int>(matching.size()) && i < offset + count; ++i)
    ids.push_back(matching[i]->id);
  return ids;
}

struct Case {
  const char* name;
  bool before;
  bool imagesOnly;
};

const Case kCases[] = {{"before", true, false},
                       {"after", false, false},
                       {"images before", true, true},
                       {"images after", false, true}};

class PagingTest : public StoreFixture {
 protected:
  void Store(const std::vector<Row>& rows) {
    for (size_t start = 0; start < rows.size(); start += 25) {
      std::vector<ImMsg> batch;
      for (size_t i = start; i < std::min(rows.size(), start + 25); ++i) {
        ImMsg m = Msg(kPagingBob, Utf8ToCString(rows[i].id), rows[i].time, u"t",
                      rows[i].image ? kItemImage : kItemText);
        batch.push_back(m);
      }
      // One conversation per batch: SaveList keeps their order.
      store->SaveList(batch, 0);
    }
  }

  std::vector<std::string> Page(const Case& c, int64_t time, int offset, int count) {
    std::vector<ImMsg> page;
    const Poco::LocalDateTime t = TimestampToLocalDateTime(time);
    if (c.imagesOnly)
      store->GetPageByType(kPagingBob, t, page, kItemImage, offset, count, c.before ? 1 : 0);
    else
      store->GetPage(kPagingBob, t, page, offset, count, c.before ? 1 : 0);
    return Ids(page);
  }
};

}  // namespace

TEST_F(PagingTest, Pages_WalkedInOrderRepeatedAndAtRandom_MatchTheExpectedOrder) {
  const std::vector<Row> rows = StoredRows();
  Store(rows);
  const int64_t times[] = {kPagingT0 + 39 * 1000, kPagingT0 + 20 * 1000, kPagingT0};
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    for (int64_t time : times) {
      for (int count : {1, 7, 20}) {
        // Walking page after page, each page twice.
        for (int offset = 0; offset <= 130; offset += count) {
          for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(Page(c, time, offset, count),
                      Expected(rows, time, c.before, c.imagesOnly, offset, count))
                << c.name << " time " << time << " offset " << offset << " count " << count;
          }
        }
        for (int i = 0; i < 20; ++i) {
          const int offset = static_cast<int>(random() % 125);
          ASSERT_EQ(Page(c, time, offset, count),
                    Expected(rows, time, c.before, c.imagesOnly, offset, count))
              << c.name << " random offset " << offset;
        }
      }
    }
  }
}

TEST_F(PagingTest, PageAfterAWrite_SeesTheWrite) {
  std::vector<Row> rows = StoredRows();
  Store(rows);
  const Case& before = kCases[0];
  const int64_t end = kPagingT0 + 100 * 1000;
  ASSERT_EQ(Page(before, end, 0, 20), Expected(rows, end, true, false, 0, 20));
  ASSERT_EQ(Page(before, end, 20, 20), Expected(rows, end, true, false, 20, 20));

  // Through the store: a newer message moves every later page by one.
  rows.push_back({"new1", kPagingT0 + 50 * 1000, false});
  store->Set(Msg(kPagingBob, u"new1", kPagingT0 + 50 * 1000, u"t"));
  EXPECT_EQ(Page(before, end, 20, 20), Expected(rows, end, true, false, 20, 20));
  EXPECT_EQ(Page(before, end, 40, 20), Expected(rows, end, true, false, 40, 20));

  // Through a connection of someone else's.
  {
    CppSQLite3DB other;
    other.open(path);
    other.execDML(
        u"INSERT INTO \"bob@zalvo.test\" SELECT 'ext', 1425701106057000, TextOnly, MsgType, "
        u"ItemType, replace(Data, 'm1000', 'ext') FROM \"bob@zalvo.test\" WHERE Id='m1000'");
  }
  rows.push_back({"ext", kPagingT0 + 50 * 1000, true});
  EXPECT_EQ(Page(before, end, 60, 20), Expected(rows, end, true, false, 60, 20));

  // Deleting a message moves them back.
  store->Delete(kPagingBob, u"new1");
  rows.erase(std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.id == "new1"; }));
  EXPECT_EQ(Page(before, end, 80, 20), Expected(rows, end, true, false, 80, 20));
  EXPECT_EQ(Page(before, end, 100, 20), Expected(rows, end, true, false, 100, 20));
}

// Query plans of a real file: what a query must not do is sort the conversation.
std::string Plan(CppSQLite3DB& db, const CString& query) {
  CppSQLite3Query plan = db.execQuery(u"EXPLAIN QUERY PLAN " + query);
  std::string detail;
  for (; !plan.eof(); plan.nextRow()) detail += U8(plan.getStringField(u"detail")) + "\n";
  return detail;
}

TEST_F(PagingTest, ConversationTables_HaveTheTimeIndexNewAndExisting) {
  store->Set(Msg(kPagingBob, u"m1", kPagingT0, u"t"));
  store->Close();
  DrainBackgroundThread();
  {
    CppSQLite3DB old;
    old.open(path);
    // A conversation stored before the index existed.
    old.execDML(
        u"CREATE TABLE \"ann@zalvo.test\"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, "
        u"MsgType INT, ItemType TEXT, Data TEXT)");
    // One stored with the descending index of earlier versions.
    old.execDML(
        u"CREATE TABLE \"cat@zalvo.test\"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, "
        u"MsgType INT, ItemType TEXT, Data TEXT)");
    old.execDML(u"CREATE INDEX \"cat@zalvo.test~DateTime\" ON \"cat@zalvo.test\"(DateTime DESC)");
    // A table of someone else's without the time column is left alone.
    old.execDML(u"CREATE TABLE \"zed@zalvo.test\"(Id TEXT PRIMARY KEY)");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  CppSQLite3DB check;
  check.open(path);
  CppSQLite3Query q = check.execQuery(
      u"SELECT name FROM sqlite_master WHERE type='index' AND name LIKE '%~DateTime' ORDER BY "
      u"name");
  std::vector<std::string> names;
  for (; !q.eof(); q.nextRow()) names.push_back(U8(q.getStringField(u"name")));
  EXPECT_EQ(names, (std::vector<std::string>{"ann@zalvo.test~DateTime", "bob@zalvo.test~DateTime",
                                             "cat@zalvo.test~DateTime"}));
  // Every query that reads a conversation in time order, either way, reads the index
  // and sorts nothing.
  for (const char16_t* table : {u"ann@zalvo.test", u"bob@zalvo.test", u"cat@zalvo.test"}) {
    const CString from = u"SELECT Data FROM \"" + CString(table) + u"\" ";
    for (const char16_t* query :
         {u"WHERE DateTime<=1 ORDER BY DateTime DESC, rowid DESC LIMIT 0, 20",
          u"WHERE DateTime>=1 ORDER BY DateTime, rowid LIMIT 0, 20",
          u"WHERE DateTime<=1 AND NOT (DateTime=1 AND rowid>=5) ORDER BY DateTime DESC, rowid DESC "
          u"LIMIT 20",
          u"WHERE DateTime<=1 AND ItemType LIKE '%Image%' ORDER BY DateTime DESC, rowid DESC LIMIT "
          u"0, 20",
          u"WHERE (ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%') ORDER BY DateTime DESC, "
          u"rowid DESC",
          u"WHERE TextOnly LIKE '%a%' ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT 0, 20"}) {
      const std::string detail = Plan(check, from + query);
      EXPECT_NE(detail.find("USING INDEX"), std::string::npos) << U8(table) << " " << detail;
      EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << U8(table) << " " << detail;
    }
  }
}
