// The recent-conversation store on a real SQLite file in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "platform/base/TextConv.h"
#include "tests/support/CaseName.h"

namespace {

// Drives the recent-conversation store through its public calls and reads the outcome back with
// LoadRecent, IsTop or a second plain SQLite connection. The fixture opens one store on a new
// file; tests that need a particular table layout close it, edit the file through CppSQLite3DB and
// open it again, so the work done during opening is tested too. Rows follow the latest message of
// a conversation, while pins are kept apart from rows and survive their deletion. No dispatcher or
// timer module is registered here.
std::string U(const CString& s) { return CStringToUtf8(s); }

// The id is the session and the second, so two messages of one conversation in the same second
// share an id unless the test sets another. Times are microseconds: 2000 seconds become
// 2000000000.
ImMsg LastConvMessage(const CString& session, int64_t seconds, const char16_t* text = u"hi") {
  ImMsg m;
  m.Id = session + CString::Formatted(u"-%d", static_cast<int>(seconds));
  m.From = u"bob@d";
  m.To = u"alice@d";
  m.SessionId = session;
  m.DateTime = TimestampToLocalDateTime(seconds * 1000000);
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  return m;
}

struct LastConvChangeCounter {
  int n = 0;
  void Changed() { ++n; }
};

class LastConvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = Utf8ToCString(dir.filePath("Conv.db").toStdString());
    store = std::make_unique<CStorage_LastConv>();
    store->OnChanged.Connect(MakeDelegate(&changes, &LastConvChangeCounter::Changed));
    ASSERT_EQ(store->OpenFile(path), 1);
  }
  std::vector<NormalRecord> Recent() {
    std::vector<NormalRecord> rows;
    store->LoadRecent(rows);
    return rows;
  }
  QTemporaryDir dir;
  CString path;
  std::unique_ptr<CStorage_LastConv> store;
  LastConvChangeCounter changes;
};

TEST_F(LastConvTest, LoadRecent_PinnedFirstThenNewest_CappedAtFifty) {
  std::vector<ImMsg> batch;
  for (int i = 0; i < 60; ++i) batch.push_back(LastConvMessage(CString::Formatted(u"u%d@d", i), 1000 + i));
  ASSERT_EQ(store->SetRecords(batch), 1);
  // Three old conversations pinned.
  ASSERT_EQ(store->SetTop(u"u2@d"), 1);
  ASSERT_EQ(store->SetTop(u"u0@d"), 1);
  ASSERT_EQ(store->SetTop(u"u1@d"), 1);
  const auto rows = Recent();
  ASSERT_EQ(rows.size(), 50u);
  // Pins are sorted by time, not by the order of pinning: u2, u1, u0 hold seconds 1002, 1001,
  // 1000. Their 3 rows leave 47 of the 50 places, filled from u59 down to u13; by time alone the
  // list would end at u10 and hold none of the pinned three.
  EXPECT_EQ(U(rows[0].id), "u2@d");
  EXPECT_EQ(U(rows[1].id), "u1@d");
  EXPECT_EQ(U(rows[2].id), "u0@d");
  EXPECT_EQ(rows[0].isTop, 1);
  EXPECT_EQ(U(rows[3].id), "u59@d");
  EXPECT_EQ(U(rows[49].id), "u13@d");
  EXPECT_EQ(rows[49].isTop, 0);
}

TEST_F(LastConvTest, OlderMessage_NeverReplacesNewer_ButStillSignals) {
  ASSERT_EQ(store->SetMsgRecord(LastConvMessage(u"bob@d", 2000, u"new")), 1);
  const int before = changes.n;
  ASSERT_EQ(store->SetMsgRecord(LastConvMessage(u"bob@d", 1000, u"old")), 1);
  EXPECT_EQ(changes.n, before + 1);
  auto rows = Recent();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(U(rows[0].content), "new");
  // An equal time replaces the row; only a strictly older message loses. Both messages here even
  // have the same id, bob@d-2000.
  ASSERT_EQ(store->SetMsgRecord(LastConvMessage(u"bob@d", 2000, u"same time")), 1);
  EXPECT_EQ(U(Recent()[0].content), "same time");
}

// A burst of one conversation's messages at the same millisecond, some given twice (the
// offline copy and the archive's): the row holds the one that came last, each message
// counting at its first place in the batch.
TEST_F(LastConvTest, EqualTimesInABatch_RowTakesTheLastMessageNotALaterCopy) {
  struct Given {
    const char16_t* text;
    int64_t seconds;
  };
  // Worked through: in the second case the first places give m48, m49, so m49 wins although a copy
  // of m48 comes last; in the third they give m49, m48, so m48 wins. In the fourth m47 comes last
  // but its time is 9, below 10.
  const struct {
    std::vector<Given> batch;
    const char* row;
  } cases[] = {
      {{{u"m48", 10}, {u"m49", 10}}, "m49"},
      {{{u"m48", 10}, {u"m49", 10}, {u"m49", 10}, {u"m48", 10}}, "m49"},
      {{{u"m49", 10}, {u"m48", 10}, {u"m49", 10}}, "m48"},
      {{{u"m48", 10}, {u"m49", 10}, {u"m47", 9}}, "m49"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const CString session = CString::Formatted(u"peer%d@d", static_cast<int>(i));
    std::vector<ImMsg> batch;
    for (const Given& g : cases[i].batch) {
      ImMsg m = LastConvMessage(session, g.seconds, g.text);
      // Without this all messages of second 10 would share one id and count as copies.
      m.Id = g.text;  // the same message when given twice
      batch.push_back(m);
    }
    ASSERT_EQ(store->SetRecords(batch), 1);
    std::string row;
    for (const NormalRecord& r : Recent())
      if (r.id == session) row = U(r.content);
    EXPECT_EQ(row, cases[i].row);
  }
}

TEST_F(LastConvTest, RowFromMessage_ContentInnerIdTypeAndDate) {
  ImMsg m = LastConvMessage(u"room1riduzezezozo.d", 1234, u"line one\nline two");
  m.CItems.push_back({{kAttrId, u"1"}, {kAttrType, kItemFile}, {kAttrName, u"a.txt"}});
  ASSERT_EQ(store->SetMsgRecord(m), 1);
  const auto rows = Recent();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(U(rows[0].content), "line one line two[文件]");
  EXPECT_EQ(U(rows[0].innerId), "bob@d");
  EXPECT_EQ(rows[0].idType, CHATGROUP_ID);
  EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), 1234000000LL);
  EXPECT_TRUE(rows[0].originalName.IsEmpty());
}

// A pin is stored apart from the row: it can be set before one exists, setting it twice still
// returns 1, and Delete removes the row but leaves the pin for the next message. Only UnsetTop
// takes it away here.
TEST_F(LastConvTest, Pins_OutliveDeletionAndComeBeforeTheRow) {
  ASSERT_EQ(store->SetTop(u"carol@d"), 1);  // no row yet
  ASSERT_EQ(store->SetTop(u"carol@d"), 1);  // already pinned
  store->SetMsgRecord(LastConvMessage(u"carol@d", 10));
  EXPECT_EQ(Recent()[0].isTop, 1);
  store->Delete(u"carol@d");
  EXPECT_TRUE(Recent().empty());
  store->SetMsgRecord(LastConvMessage(u"carol@d", 20));
  EXPECT_EQ(Recent()[0].isTop, 1);
  store->UnsetTop(u"carol@d");
  EXPECT_EQ(Recent()[0].isTop, 0);
  EXPECT_EQ(store->IsTop(u"carol@d"), 0);
}

TEST_F(LastConvTest, IsTop_AnswersFromMemoryWhileClosed_AndPinsComeBackOnOpen) {
  store->SetTop(u"bob@d");
  store->Close();
  EXPECT_EQ(store->IsTop(u"bob@d"), 1);
  EXPECT_EQ(store->IsTop(u"BOB@d"), 0);
  EXPECT_EQ(store->SetMsgRecord(LastConvMessage(u"bob@d", 1)), 0);
  // Three blank records go in, so the empty result shows that LoadRecent clears the list even
  // while the store is closed.
  std::vector<NormalRecord> rows(3);
  store->LoadRecent(rows);
  EXPECT_TRUE(rows.empty());
  // A second store object has none of the first one's memory, so its answer must come from the
  // file.
  CStorage_LastConv other;
  ASSERT_EQ(other.OpenFile(path), 1);
  EXPECT_EQ(other.IsTop(u"bob@d"), 1);
}

// Clear goes further than Delete, which leaves pins in place.
TEST_F(LastConvTest, Clear_EmptiesRowsAndPins) {
  store->SetTop(u"bob@d");
  store->SetMsgRecord(LastConvMessage(u"bob@d", 1));
  store->Clear();
  EXPECT_TRUE(Recent().empty());
  EXPECT_EQ(store->IsTop(u"bob@d"), 0);
}

TEST_F(LastConvTest, QuotesInIds_AreBoundNotPasted) {
  // Pasted into the SQL text, the quotes would end the string and the rest would run as a
  // statement or fail; bound, the id comes back unchanged.
  const CString id = u"o'brien\"; DROP TABLE LastConvV2;--@d";
  ASSERT_EQ(store->SetMsgRecord(LastConvMessage(id, 5)), 1);
  ASSERT_EQ(store->SetTop(id), 1);
  const auto rows = Recent();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].isTop, 1);
}

TEST_F(LastConvTest, Open_MigratesTheEarlierTableAndKeepsItsPins) {
  store->Close();
  {
    CppSQLite3DB db;
    db.open(path.GetString());
    // SetUp's open has already made the current table; dropping it leaves only the older layout,
    // so the next open must create the table and copy the rows.
    db.execDML(u"DROP TABLE LastConvV2");
    db.execDML(
        u"CREATE TABLE LastConvV1(Id TEXT UNIQUE, Name TEXT, Type INT, Content TEXT, "
        u"Date INT, IsTop INT)");
    db.execDML(u"INSERT INTO LastConvV1 VALUES('bob@d', 'Bob', 0, 'hello', 2000000, 0)");
    // NULL date and pin flag: the date must load as 0, and the row still comes first, ahead of
    // bob's later date, because LastConvTop names it.
    db.execDML(u"INSERT INTO LastConvV1 VALUES('room', 'Room', 3, 'x', NULL, NULL)");
    db.execDML(u"INSERT INTO LastConvTop VALUES('room')");
    db.execDML(u"CREATE TABLE LastConv(Id TEXT)");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  const auto rows = Recent();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(U(rows[0].id), "room");  // pinned before the migration, pinned after it
  EXPECT_EQ(rows[0].isTop, 1);
  EXPECT_EQ(rows[0].idType, 3);
  EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), 0);
  EXPECT_EQ(U(rows[1].originalName), "Bob");
  EXPECT_EQ(U(rows[1].content), "hello");
  store->Close();
  CppSQLite3DB db;
  db.open(path.GetString());
  EXPECT_FALSE(db.tableExists(u"LastConvV1"));
  EXPECT_FALSE(db.tableExists(u"LastConv"));
}

TEST_F(LastConvTest, Open_FailedMigrationKeepsTheOldTablesAndTriesAgainLater) {
  store->Close();
  {
    CppSQLite3DB db;
    db.open(path.GetString());
    db.execDML(
        u"CREATE TABLE LastConvV1(Id TEXT UNIQUE, Name TEXT, Type INT, Content TEXT, "
        u"Date INT, IsTop INT)");
    db.execDML(u"INSERT INTO LastConvV1 VALUES('bob@d', 'Bob', 0, 'hello', 2000000, 0)");
    db.execDML(u"INSERT INTO LastConvV1 VALUES('carol@d', 'Carol', 0, 'hi', 3000000, 0)");
    db.execDML(u"CREATE TABLE LastConv(Id TEXT)");
    // The second row cannot be written, as on a full disk.
    db.execDML(
        u"CREATE TRIGGER Refuse BEFORE INSERT ON LastConvV2 WHEN NEW.Id = 'carol@d' "
        u"BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  // Opening returns 1 although the migration fails. The trigger refuses carol's row, so no copy of
  // bob's may remain either: the new table stays empty and both old tables stay whole for the next
  // open.
  ASSERT_EQ(store->OpenFile(path), 1);
  store->Close();
  {
    CppSQLite3DB db;
    db.open(path.GetString());
    ASSERT_TRUE(db.tableExists(u"LastConvV1"));
    EXPECT_TRUE(db.tableExists(u"LastConv"));
    EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM LastConvV1"), 2);
    EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM LastConvV2"), 0);  // nothing half-copied
    db.execDML(u"DROP TRIGGER Refuse");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(Recent().size(), 2u);
  store->Close();
  CppSQLite3DB db;
  db.open(path.GetString());
  EXPECT_FALSE(db.tableExists(u"LastConvV1"));
  EXPECT_FALSE(db.tableExists(u"LastConv"));
}


// A row kept in an existing file (an older version's, or edited by hand) with its date in
// any form SQLite may hold, met by a new message of 2000 s: the stored row stays only when
// its date, read as a whole number, is later.
struct StoredDateCase {
  const char* name;
  // Pasted into the INSERT, not bound, so each case can store its own SQLite type: NULL, integer,
  // real, text or blob.
  const char16_t* storedDate;  // SQL literal
  bool storedStays;
};

class LastConvStoredDateTest : public ::testing::TestWithParam<StoredDateCase> {};

TEST_P(LastConvStoredDateTest, NewMessageReplacesTheRowUnlessItIsLater) {
  const StoredDateCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const CString path = Utf8ToCString(dir.filePath("Conv.db").toStdString());
  // Both quote marks, markup and a long tail: the id is data, bound whole.
  const CString longId = CString(u"q'\"<b>x</b>") + CString(std::u16string(100000, u'z').c_str());
  for (const CString& id : {CString(u"bob@d"), longId}) {
    SCOPED_TRACE(id.GetLength());
    {
      // Creates the tables and removes the row left by the previous id. It is closed before the
      // plain connection writes to the file.
      CStorage_LastConv store;
      ASSERT_EQ(store.OpenFile(path), 1);
      store.Clear();
      store.Close();
    }
    {
      CppSQLite3DB db;
      db.open(path.GetString());
      CppSQLite3Statement put = db.compileStatement(
          (CString(u"INSERT INTO LastConvV2 VALUES(?, 'carol@d', 'Bob', 'stored', 0, ") + c.storedDate +
           u", 0)")
              .GetString());
      put.bind(1, id.GetString());
      put.execDML();
    }
    CStorage_LastConv store;
    ASSERT_EQ(store.OpenFile(path), 1);
    ASSERT_EQ(store.SetMsgRecord(LastConvMessage(id, 2000, u"new")), 1);
    std::vector<NormalRecord> rows;
    store.LoadRecent(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].id == id);
    EXPECT_EQ(U(rows[0].content), c.storedStays ? "stored" : "new");
    if (!c.storedStays) {
      EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), 2000LL * 1000000);
    }
    store.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, LastConvStoredDateTest,
    ::testing::Values(StoredDateCase{"Null", u"NULL", false},
                      StoredDateCase{"Older", u"1999999999", false},
                      StoredDateCase{"Equal", u"2000000000", false},
                      StoredDateCase{"Later", u"2000000001", true},
                      StoredDateCase{"LaterAsDigitsText", u"'2000000001'", true},
                      StoredDateCase{"LaterDigitsThenLetters", u"'2000000001abc'", true},
                      StoredDateCase{"Letters", u"'abc'", false},
                      StoredDateCase{"EmptyText", u"''", false},
                      StoredDateCase{"EqualWithAFraction", u"2000000000.5", false},
                      StoredDateCase{"LaterWithAFraction", u"2000000001.5", true},
                      StoredDateCase{"LaterAsBlob", u"CAST('2000000001' AS BLOB)", true},
                      StoredDateCase{"Largest", u"9223372036854775807", true},
                      StoredDateCase{"Negative", u"-5", false}),
    CaseName());

// Two connections (as two processes of the same user would hold) write the same
// conversation at once: every write lands, and the latest message is the one kept.
TEST(LastConvTwoWritersTest, SameIdFromTwoConnectionsAtOnce_EveryWriteLandsAndTheLatestStays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const CString path = Utf8ToCString(dir.filePath("Conv.db").toStdString());
  constexpr int kWrites = 200;
  std::atomic<int> failed{0};
  // Each thread opens its own store and so its own connection. Refused writes are counted in the
  // atomic and checked after both joins.
  auto writer = [&](int parity) {
    CStorage_LastConv store;
    if (store.OpenFile(path) != 1) {
      ++failed;
      return;
    }
    for (int i = 0; i < kWrites; ++i) {
      // Parity 0 writes seconds 1000, 1002 up to 1398 and parity 1 writes 1001, 1003 up to 1399,
      // so no two messages tie.
      const int seconds = 1000 + 2 * i + parity;
      if (store.SetMsgRecord(LastConvMessage(u"q'\"<i>bob</i>@d", seconds,
                                             parity ? u"odd" : u"even")) != 1)
        ++failed;
    }
    store.Close();
  };
  {
    CStorage_LastConv store;  // the tables exist before both start
    ASSERT_EQ(store.OpenFile(path), 1);
  }
  std::thread even(writer, 0);
  std::thread odd(writer, 1);
  even.join();
  odd.join();
  EXPECT_EQ(failed.load(), 0) << "writes were refused while the other connection wrote";
  CStorage_LastConv store;
  ASSERT_EQ(store.OpenFile(path), 1);
  std::vector<NormalRecord> rows;
  store.LoadRecent(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(U(rows[0].id), "q'\"<i>bob</i>@d");
  // Second 1399 belongs to the odd writer: it is kept whichever thread finishes last, because an
  // older message never replaces a newer row.
  EXPECT_EQ(U(rows[0].content), "odd");
  EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), (1000LL + 2 * (kWrites - 1) + 1) * 1000000);
  store.Close();
}

}  // namespace
