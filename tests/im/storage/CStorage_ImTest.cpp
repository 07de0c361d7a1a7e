/*
 * Runs the message store against a real SQLite file and checks what it keeps and returns. Writes
 * go in through Set and SaveList, which put a message in the table named after its session, and
 * come back through the lookups, pages and searches; LocalInfo rows live in a table of their own.
 * Where the store's own answer would prove too little, a test opens a second CppSQLite3DB on the
 * same path. The last tests depend on threads: the UI thread and the workers use different
 * connections, and the workers' one is closed by a task on the background thread, so draining that
 * thread is part of the order of calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/im/storage/StoreFixture.h"

namespace {

// Counted in microseconds: kT0 + 1 is the next possible time, and steps of 1000 put messages a
// millisecond apart.
constexpr int64_t kT0 = 1425701106007000;  // 2015-03-07T04:05:06.007Z
constexpr char16_t kBob[] = u"bob@zalvo.test";
constexpr char16_t kAnn[] = u"ann@zalvo.test";
constexpr char16_t kRoom[] = u"r1@riduzezezozo.zalvo.test";

// Zero padding makes ids predictable and equally long: Id("m", 7) gives m007. Three digits cover
// the largest number used here, 499.
CString Id(const char* prefix, int n) { return CString::Formatted(u"%S%03d", prefix, n); }

using CStorage_ImTest = StoreFixture;

TEST_F(CStorage_ImTest, Init_RegistersWithDatabaseManager) {
  auto* manager = static_cast<DbManager*>(GetModule<IDbManager>());
  ASSERT_EQ(manager->Stores().size(), 1u);
  EXPECT_EQ(manager->Stores()[0], static_cast<IDb*>(store));
}

TEST_F(CStorage_ImTest, OpenFile_CreatesLocalInfoOnly) {
  // Session tables appear with the first write to a session, so a new file has none.
  EXPECT_EQ(Tables(), std::vector<std::string>{"LocalInfo"});
}

TEST_F(CStorage_ImTest, SaveList_StoresBatchAndHonoursUpdateFlag) {
  // Bob's two messages are deliberately not adjacent, so the batch must be sorted out by session
  // rather than written as one run.
  std::vector<ImMsg> batch = {Msg(kBob, u"b1", kT0, u"one"), Msg(kRoom, u"r1", kT0, u"two"),
                              Msg(kAnn, u"a1", kT0, u"three"), Msg(kBob, u"b2", kT0 + 1, u"four")};
  store->SaveList(batch, 0);
  // LocalInfo dates from opening the file; the session tables follow in sorted order, ann before
  // bob, although Bob's message leads the batch.
  EXPECT_EQ(Tables(), (std::vector<std::string>{"LocalInfo", U8(kAnn), U8(kBob), U8(kRoom)}));
  for (const ImMsg& m : batch) EXPECT_EQ(store->Exists(m.SessionId, m.Id), 1) << U8(m.Id);

  // Changes the copy in memory. With flag 0 a row whose id is already stored stays as it was, so
  // "one" is read back; with flag 1 the same batch overwrites it.
  batch[0].CItems[0][kAttrText] = u"changed";
  store->SaveList(batch, 0);
  ImMsg read;
  ASSERT_EQ(store->Get(kBob, u"b1", read), 1);
  EXPECT_EQ(U8(read.GetTextOnly()), "one");

  store->SaveList(batch, 1);
  ASSERT_EQ(store->Get(kBob, u"b1", read), 1);
  EXPECT_EQ(U8(read.GetTextOnly()), "changed");
  EXPECT_EQ(store->Exists(kBob, u"b1"), 1);
}

TEST_F(CStorage_ImTest, SaveList_FailingStatement_StoresNothingAndLeavesNoTransaction) {
  {
    // The inner scope closes this connection before the store writes. The table has a valid
    // session name but lacks the columns a message needs, so the failure comes in the middle of
    // the batch and not at the check of the session id.
    CppSQLite3DB other;
    other.open(path);
    other.execDML(u"CREATE TABLE \"zed@zalvo.test\"(Id TEXT PRIMARY KEY)");  // no Data column
  }
  // "ann" sorts before "zed": its messages are written first, then rolled back.
  store->SaveList({Msg(kAnn, u"a1", kT0, u"x"), Msg(u"zed@zalvo.test", u"z1", kT0, u"y")}, 1);
  EXPECT_EQ(store->Exists(kAnn, u"a1"), 0);
  // A further write on the same connection shows that the failed batch has not left it unusable.
  store->Set(Msg(kBob, u"b1", kT0, u"after"));
  EXPECT_EQ(store->Exists(kBob, u"b1"), 1);
}

TEST_F(CStorage_ImTest, Set_InsertsThenUpdates) {
  EXPECT_EQ(store->Exists(kBob, u"m1"), 0);  // no table yet
  store->Set(Msg(kBob, u"m1", kT0, u"first"));
  // The same id again replaces both text and time instead of adding a row.
  store->Set(Msg(kBob, u"m1", kT0 + 5, u"second"));
  EXPECT_EQ(store->Exists(kBob, u"m1"), 1);
  ImMsg read;
  ASSERT_EQ(store->Get(kBob, u"m1", read), 1);
  EXPECT_EQ(U8(read.GetTextOnly()), "second");
  EXPECT_EQ(LocalDateTimeToTimestamp(read.DateTime), kT0 + 5);
  EXPECT_EQ(store->Get(kBob, u"absent", read), 0);
  // Ids count per session: m1 is stored for Bob, so asking for it under Ann finds nothing.
  EXPECT_EQ(store->Get(kAnn, u"m1", read), 0);
}

TEST_F(CStorage_ImTest, GetPage_PagesForwardAndBackward) {
  std::vector<ImMsg> batch;
  for (int i = 0; i < 50; ++i) batch.push_back(Msg(kBob, Id("m", i), kT0 + i * 1000, u"t"));
  store->SaveList(batch, 0);
  Poco::LocalDateTime last = TimestampToLocalDateTime(kT0 + 49 * 1000);
  Poco::LocalDateTime first = TimestampToLocalDateTime(kT0);

  std::vector<ImMsg> page;
  // The last three arguments are offset, count and direction: 1 goes back in time with the newest
  // first, 0 goes forward with the oldest first.
  store->GetPage(kBob, last, page, 0, 20, 1);
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(U8(page.front().Id), "m049");  // the time itself is included
  EXPECT_EQ(U8(page.back().Id), "m030");

  // Walking backwards page by page meets every message once.
  std::vector<std::string> walked;
  // Offsets 0, 20 and 40 yield 20, 20 and 10 messages; offset 60 yields none and ends the loop.
  // That needs GetPage to replace the contents of page, since leftovers would keep it running.
  for (int offset = 0;; offset += 20) {
    store->GetPage(kBob, last, page, offset, 20, 1);
    if (page.empty()) break;
    for (const auto& id : Ids(page)) walked.push_back(id);
  }
  ASSERT_EQ(walked.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(walked[i], U8(Id("m", 49 - i)));

  store->GetPage(kBob, first, page, 0, 20, 0);
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(U8(page.front().Id), "m000");
  EXPECT_EQ(U8(page.back().Id), "m019");
  // 40 of the 50 messages are skipped, so a short page of ten remains, m040 to m049.
  store->GetPage(kBob, first, page, 40, 20, 0);
  EXPECT_EQ(Ids(page).size(), 10u);
  EXPECT_EQ(U8(page.back().Id), "m049");

  // One microsecond after m010, a time that no message has: going back starts at m010 and going
  // forward at m011, with no overlap.
  Poco::LocalDateTime middle = TimestampToLocalDateTime(kT0 + 10 * 1000 + 1);
  store->GetPage(kBob, middle, page, 0, 3, 1);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"m010", "m009", "m008"}));
  store->GetPage(kBob, middle, page, 0, 3, 0);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"m011", "m012", "m013"}));

  // page still holds three messages here, so this also checks that it is emptied when the session
  // has no table.
  store->GetPage(kAnn, last, page, 0, 20, 1);  // no table
  EXPECT_TRUE(page.empty());
}

TEST_F(CStorage_ImTest, GetPageByTypeAndGetFiles_MatchItemKinds) {
  // Two items of different kinds in one message: it must be found by its second item as well as by
  // its first.
  ImMsg mixed = Msg(kBob, u"mixed", kT0 + 1, u"pic");
  mixed.CItems.push_back(
      ImMsgItem{{kAttrId, u"i"}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"}});
  store->SaveList(
      {Msg(kBob, u"text", kT0, u"t"), mixed, Msg(kBob, u"file", kT0 + 2, u"f", kItemFile),
       Msg(kBob, u"msgfile", kT0 + 3, u"mf", kItemMsgFile),
       Msg(kBob, u"voice", kT0 + 4, u"v", kItemVoice)},
      0);
  Poco::LocalDateTime end = TimestampToLocalDateTime(kT0 + 100);
  std::vector<ImMsg> page;
  store->GetPageByType(kBob, end, page, kItemImage, 0, 20, 1);
  EXPECT_EQ(Ids(page), std::vector<std::string>{"mixed"});
  // Asking for kItemFile also brings kItemMsgFile, here and in GetFiles below.
  store->GetPageByType(kBob, end, page, kItemFile, 0, 20, 1);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"msgfile", "file"}));
  // Going forward from kT0, the messages with a text item are "text" and "mixed"; offset 1 skips
  // the first, so one is left although two are asked for.
  store->GetPageByType(kBob, TimestampToLocalDateTime(kT0), page, kItemText, 1, 2, 0);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"mixed"}));
  store->GetFiles(kBob, kItemFile, page);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"msgfile", "file"}));
  store->GetFiles(kBob, kItemVoice, page);
  EXPECT_EQ(Ids(page), std::vector<std::string>{"voice"});
}

TEST_F(CStorage_ImTest, Search_MatchesSpecialCharactersLiterally) {
  // The index gives the id, so texts[3] is s003. "plain" belongs to no expected result: it would
  // turn up if % or _ acted as a wildcard.
  const char16_t* texts[] = {u"100%_done", u"100% done", u"1000_done", u"it's fine",
                             u"a&b",       u"a[b]c",     u"plain",     u"ABC upper"};
  std::vector<ImMsg> batch;
  for (int i = 0; i < 8; ++i) batch.push_back(Msg(kBob, Id("s", i), kT0 + i, texts[i]));
  store->SaveList(batch, 0);
  struct Case {
    const char16_t* search;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      {u"%_", {"s000"}}, {u"%", {"s001", "s000"}}, {u"_", {"s002", "s000"}}, {u"it's", {"s003"}},
      {u"&", {"s004"}},  {u"[b]", {"s005"}},       {u"abc", {"s007"}},  // LIKE ignores ASCII case
      {u"zzz", {}},
  };
  for (const Case& c : cases) {
    std::vector<ImMsg> found;
    store->SearchTextPage(c.search, found, kBob, 0, 20);
    EXPECT_EQ(Ids(found), c.ids) << U8(c.search);
  }
}

TEST_F(CStorage_ImTest, SearchText_StopsAtCountAcrossTables) {
  std::vector<ImMsg> batch;
  for (int i = 0; i < 3; ++i) batch.push_back(Msg(kBob, Id("b", i), kT0 + i, u"hit"));
  for (int i = 0; i < 3; ++i) batch.push_back(Msg(kAnn, Id("a", i), kT0 + i, u"hit"));
  // Tables are listed in creation order: make "bob" first.
  store->Set(batch[0]);
  // batch[0] is already stored and flag 0 leaves it alone, so b000 is found once.
  store->SaveList(batch, 0);
  std::vector<ImMsg> found;
  // Results come table by table, newest first within each, not merged by time: three from Bob use
  // up part of the limit of 5, leaving two for Ann.
  store->SearchText(u"hit", found, 5);
  EXPECT_EQ(Ids(found), (std::vector<std::string>{"b002", "b001", "b000", "a002", "a001"}));
  store->SearchText(u"hit", found, 0);
  EXPECT_TRUE(found.empty());
}

TEST_F(CStorage_ImTest, Get_AdjustsIdWhenFirstItemCarriesIt) {
  ImMsg msg = Msg(kBob, u"m1", kT0, u"file");
  // Gives the first item the same id as the message, the case in which Get and GetPage return the
  // id with "MsgId" appended.
  msg.CItems[0][kAttrId] = u"m1";
  store->Set(msg);
  ImMsg read;
  ASSERT_EQ(store->Get(kBob, u"m1", read), 1);
  EXPECT_EQ(U8(read.Id), "m1MsgId");
  std::vector<ImMsg> list;
  store->GetPage(kBob, TimestampToLocalDateTime(kT0), list, 0, 1, 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(U8(list[0].Id), "m1MsgId");
  // The text search returns the stored id without the suffix, so the same message carries
  // different ids depending on how it was read.
  store->SearchTextPage(u"file", list, kBob, 0, 5);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(U8(list[0].Id), "m1");
  EXPECT_EQ(store->Exists(kBob, u"m1"), 1);  // the row keeps its id
}

TEST_F(CStorage_ImTest, SessionIdsWithQuotes_NameValidTables) {
  // The session id becomes a quoted SQL identifier, in which a double quote has to be doubled
  // while a single quote is an ordinary character. The third id joins two addresses with "~".
  for (const char16_t* session : {u"o'neil@zalvo.test", u"say\"hi\"@zalvo.test",
                                  u"pub@wypublic.zalvo.test~me@zalvo.test", u"张三@zalvo.test"}) {
    store->Set(Msg(session, u"m1", kT0, u"x"));
    EXPECT_EQ(store->Exists(session, u"m1"), 1) << U8(session);
    std::vector<ImMsg> page;
    store->GetPage(session, TimestampToLocalDateTime(kT0), page, 0, 5, 1);
    EXPECT_EQ(page.size(), 1u) << U8(session);
  }
}

TEST_F(CStorage_ImTest, SessionIdNotAJid_IsRefused) {
  // This row is the witness: had DropSession accepted "LocalInfo", or "localinfo", which SQLite
  // takes for the same table, it would be gone at the end.
  store->SetLocalInfo(u"m", u"i", u"Key", u"kept");
  // Appended piece by piece because a plain literal would be cut at the NUL and arrive as the
  // valid id a@b.
  std::u16string withNul = u"a@b";
  withNul += u'\0';
  withNul += u"x";
  for (const CString& session :
       {CString(u"LocalInfo"), CString(u"localinfo"), CString(u"sqlite_master"),
        CString(u"sqlite_x@y"), CString(u""), CString(u"no-at-sign"), CString(u"@zalvo.test"),
        CString(u"bob@"), CString(u"bob@zalvo.test/uc"), CString(u"a b@zalvo.test"),
        CString(u"x\"; DROP TABLE LocalInfo; --"), CString(withNul), CString(u"a@b~"),
        CString(u"a@b\n")}) {
    ImMsg msg = Msg(kBob, u"m1", kT0, u"x");
    msg.SessionId = session;
    store->Set(msg);
    store->SaveList({msg}, 1);
    store->Delete(session, u"m1");
    store->DropSession(session);
    EXPECT_EQ(store->Exists(session, u"m1"), 0) << U8(session);
    ImMsg read;
    EXPECT_EQ(store->Get(session, u"m1", read), 0) << U8(session);
  }
  // sqlite_x@y has the form of a JID, but SQLite keeps such names for itself.
  EXPECT_EQ(Tables(), std::vector<std::string>{"LocalInfo"});
  CString value;
  EXPECT_EQ(store->GetLocalInfo(u"m", u"i", u"Key", value), 1);
  EXPECT_EQ(U8(value), "kept");
}

TEST_F(CStorage_ImTest, DeleteAndDropSession_LeaveLocalInfo) {
  store->SaveList({Msg(kBob, u"m1", kT0, u"x"), Msg(kBob, u"m2", kT0, u"y")}, 0);
  // Keyed by message id, not by session, so deleting m1 and then dropping its session both leave
  // this row in place.
  store->SetLocalInfo(u"m1", u"i", u"FullPath", u"/tmp/a");
  store->Delete(kBob, u"m1");
  EXPECT_EQ(store->Exists(kBob, u"m1"), 0);
  EXPECT_EQ(store->Exists(kBob, u"m2"), 1);
  store->DropSession(kBob);
  EXPECT_EQ(store->Exists(kBob, u"m2"), 0);
  EXPECT_EQ(Tables(), std::vector<std::string>{"LocalInfo"});
  CString value;
  EXPECT_EQ(store->GetLocalInfo(u"m1", u"i", u"FullPath", value), 1);
}

TEST_F(CStorage_ImTest, LocalInfo_OneRowPerTriple) {
  CString value = u"stale";
  EXPECT_EQ(store->GetLocalInfo(u"m1", u"i1", u"Result", value), 0);
  store->SetLocalInfo(u"m1", u"i1", u"Result", u"Success");
  store->SetLocalInfo(u"m1", u"i1", u"Result", u"Cancel");
  store->SetLocalInfo(u"m1", u"i2", u"FullPath", u"/a'b\"c");
  store->SetLocalInfo(u"m2", u"i1", u"LocalSend", u"1");
  ASSERT_EQ(store->GetLocalInfo(u"m1", u"i1", u"Result", value), 1);
  EXPECT_EQ(U8(value), "Cancel");
  ASSERT_EQ(store->GetLocalInfo(u"m1", u"i2", u"FullPath", value), 1);
  EXPECT_EQ(U8(value), "/a'b\"c");
  {
    CppSQLite3DB other;
    other.open(path);
    // Four calls but three rows, as the second "Result" for m1 and i1 replaced the first.
    EXPECT_EQ(other.execScalar(u"SELECT COUNT(*) FROM LocalInfo"), 3);
  }
  store->DeleteLocalInfo(u"m1", u"i1", u"Result");
  EXPECT_EQ(store->GetLocalInfo(u"m1", u"i1", u"Result", value), 0);
  // Removes the rows of m1 whatever their item or key; the row of m2 stays.
  store->DeleteLocalInfoOfMsg(u"m1");
  EXPECT_EQ(store->GetLocalInfo(u"m1", u"i2", u"FullPath", value), 0);
  EXPECT_EQ(store->GetLocalInfo(u"m2", u"i1", u"LocalSend", value), 1);
}

TEST_F(CStorage_ImTest, Clear_LeavesOnlyEmptyLocalInfo) {
  store->SaveList({Msg(kBob, u"m1", kT0, u"x"), Msg(kRoom, u"m2", kT0, u"y")}, 0);
  store->SetLocalInfo(u"m1", u"i", u"k", u"v");
  store->Clear();
  // Session tables are dropped, whereas LocalInfo remains as a table and loses its rows.
  EXPECT_EQ(Tables(), std::vector<std::string>{"LocalInfo"});
  CString value;
  EXPECT_EQ(store->GetLocalInfo(u"m1", u"i", u"k", value), 0);
  store->Set(Msg(kBob, u"m3", kT0, u"z"));  // usable afterwards
  EXPECT_EQ(store->Exists(kBob, u"m3"), 1);
}

TEST_F(CStorage_ImTest, UnreadableRow_IsSkipped) {
  store->SaveList({Msg(kBob, u"m1", kT0, u"x"), Msg(kBob, u"m3", kT0 + 2, u"z")}, 0);
  {
    CppSQLite3DB other;
    other.open(path);
    // Goes in through another connection to get a row with unparsable data. Its time is kT0 + 1,
    // between m1 and m3, so the page below has to step over it and still return both neighbours.
    other.execDML(
        u"INSERT INTO \"bob@zalvo.test\" VALUES('m2', 1425701106007001, 'y', 0, "
        u"'(Text)', 'not json')");
  }
  std::vector<ImMsg> page;
  store->GetPage(kBob, TimestampToLocalDateTime(kT0 + 10), page, 0, 10, 1);
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"m3", "m1"}));
  ImMsg read;
  EXPECT_EQ(store->Get(kBob, u"m2", read), 0);
  // Exists looks for the row without parsing it, hence 1 here while Get gives 0.
  EXPECT_EQ(store->Exists(kBob, u"m2"), 1);
}

TEST_F(CStorage_ImTest, ClosedStore_DoesNothing) {
  store->Set(Msg(kBob, u"m1", kT0, u"x"));
  store->Close();
  EXPECT_FALSE(store->IsOpen());
  EXPECT_EQ(store->Exists(kBob, u"m1"), 0);
  store->Set(Msg(kBob, u"m2", kT0, u"y"));
  // Starts with one element to show that a closed store still empties the output.
  std::vector<ImMsg> page = {ImMsg()};
  store->GetPage(kBob, TimestampToLocalDateTime(kT0), page, 0, 5, 1);
  EXPECT_TRUE(page.empty());
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(store->Exists(kBob, u"m1"), 1);
  // m2 was written while the store was closed and was dropped, not queued for the next opening.
  EXPECT_EQ(store->Exists(kBob, u"m2"), 0);
}

// The UI thread and several worker threads write and read at once; every batch
// lands (the workers share connection 2, the UI thread has connection 1).
TEST_F(CStorage_ImTest, TwoThreads_WriteAndReadConcurrently) {
  constexpr int kBatches = 20;
  constexpr int kPerBatch = 25;
  std::atomic<int> workerReads{0};
  auto worker = [&](const char16_t* session, const char* prefix) {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<ImMsg> batch;
      for (int i = 0; i < kPerBatch; ++i) {
        int n = b * kPerBatch + i;
        batch.push_back(Msg(session, Id(prefix, n), kT0 + n, u"w"));
      }
      store->SaveList(batch, 0);
      std::vector<ImMsg> page;
      // The time lies one second after kT0, beyond the last message at kT0 + 499. The first batch
      // alone brings 25 rows, so each of these reads should fill a page of 20.
      store->GetPage(session, TimestampToLocalDateTime(kT0 + 1000000), page, 0, 20, 1);
      if (page.size() == 20u) ++workerReads;
    }
  };
  std::thread first(worker, kAnn, "a");
  std::thread second(worker, kRoom, "r");
  for (int b = 0; b < kBatches; ++b) {
    std::vector<ImMsg> batch;
    for (int i = 0; i < kPerBatch; ++i) {
      int n = b * kPerBatch + i;
      batch.push_back(Msg(kBob, Id("b", n), kT0 + n, u"u"));
    }
    store->SaveList(batch, 0);
    // One extra row per round, which brings Bob's table to 20 * 25 + 20 = 520.
    store->Set(Msg(kBob, Id("single", b), kT0, u"s"));
  }
  // Both workers must end before the counts are read, and before the locals they hold by reference
  // go away.
  first.join();
  second.join();
  EXPECT_EQ(workerReads.load(), 2 * kBatches);
  CppSQLite3DB other;
  other.open(path);
  EXPECT_EQ(other.execScalar(u"SELECT COUNT(*) FROM \"ann@zalvo.test\""), kBatches * kPerBatch);
  EXPECT_EQ(other.execScalar(u"SELECT COUNT(*) FROM \"r1@riduzezezozo.zalvo.test\""),
            kBatches * kPerBatch);
  EXPECT_EQ(other.execScalar(u"SELECT COUNT(*) FROM \"bob@zalvo.test\""),
            kBatches * kPerBatch + kBatches);
}

// Logout then a quick login again: the closing of connection 2, posted to the
// background thread at logout, runs only after the new Open and must leave the
// new connection alone.
TEST_F(CStorage_ImTest, Close_ThenReopenBeforeBackgroundRuns_KeepsWorkerConnection) {
  store->Set(Msg(kBob, u"m1", kT0, u"x"));
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The task receives a bare pointer, so it gets its own heap copy of the future, which the
  // unique_ptr in the callback frees.
  auto* hold = new std::shared_future<void>(opened);
  ASSERT_EQ(
      GetModule<ITrdDispatch>()->Post(TaskDelegate(nullptr,
                                                   [](void*, void* p) {
                                                     std::unique_ptr<std::shared_future<void>> f(
                                                         static_cast<std::shared_future<void>*>(p));
                                                     f->wait();
                                                   }),
                                      BackgroundThread, hold, TaskDelegate(), UiThread),
      1);
  store->Close();  // its closing task waits behind the gate
  // Has to return while the background thread is still blocked; waiting for the closing task here
  // would never end, since the gate opens on the next line.
  ASSERT_EQ(store->OpenFile(path), 1);
  gate.set_value();
  // Makes sure the late closing task has run before the connection is tried.
  DrainBackgroundThread();

  int found = -1;
  // Asks from a thread other than the UI thread, as that is what uses connection 2. The initial -1
  // is neither of the results found and missing.
  std::thread worker([&] { found = store->Exists(kBob, u"m1"); });
  worker.join();
  EXPECT_EQ(found, 1);
}

TEST_F(CStorage_ImTest, Close_ClosesWorkerConnectionOnBackgroundThread) {
  // A write from a temporary thread brings the workers' connection into use, so that Close has two
  // connections to deal with.
  std::thread([&] { store->Set(Msg(kBob, u"m1", kT0, u"x")); }).join();
  store->Close();
  DrainBackgroundThread();
  // Both connections gone: the file can be replaced and opened afresh.
  std::filesystem::remove(CStringToUtf8(path));
  ASSERT_EQ(store->OpenFile(path), 1);
  int found = -1;
  std::thread([&] { found = store->Exists(kBob, u"m1"); }).join();
  // 0 shows the worker reading the new file. A connection kept from before could still see m1 in
  // the removed one, since on POSIX systems a deleted file lives on while it is open.
  EXPECT_EQ(found, 0);
}

}  // namespace
