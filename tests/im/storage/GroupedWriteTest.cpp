// Receipts' rewrites grouped in one commit: the writing thread reads them at once, the
// file has them once the UI thread's turn ends or the store answers any other call, and
// a write that fails takes none of the others with it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kGroupedWriteT0 = 1425701106007000;
constexpr char16_t kGroupedWriteBob[] = u"bob@zalvo.test";

class GroupedWriteTest : public StoreFixture {
 protected:
  // Two sent messages, each stored with its mark in a commit of its own.
  static void StoreSent(IStorage_Im* store) {
    for (const char16_t* id : {u"m1", u"m2"}) {
      store->SetWithLocalInfo(Msg(kGroupedWriteBob, id, kGroupedWriteT0, u"hi"),
                              {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
    }
  }
};

TEST_F(GroupedWriteTest, BurstIsCommittedAtTheEndOfTheTurn) {
  StoreSent(store);
  store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m1", kGroupedWriteT0 + 10, u"hi"), {}, {u"SendFailed"});
  store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m2", kGroupedWriteT0 + 20, u"hi"), {}, {u"SendFailed"});
  // Not yet in the file for anyone else.
  EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m1"), kGroupedWriteT0);
  EXPECT_TRUE(MarkInFile(path, u"m2"));

  QCoreApplication::processEvents();  // the turn ends
  EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m1"), kGroupedWriteT0 + 10);
  EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m2"), kGroupedWriteT0 + 20);
  EXPECT_FALSE(MarkInFile(path, u"m1"));
  EXPECT_FALSE(MarkInFile(path, u"m2"));
}

// Whatever the store is asked next (a read, a write, closing) finds the group in the file.
TEST_F(GroupedWriteTest, AnyOtherCallCommitsTheGroupFirst) {
  using Call = std::function<void(CStorage_Im*)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"Get",
       [](CStorage_Im* s) {
         ImMsg m;
         s->Get(kGroupedWriteBob, u"m1", m);
       }},
      {"GetLocalInfo",
       [](CStorage_Im* s) {
         CString v;
         s->GetLocalInfo(u"m1", CString(), u"LocalSend", v);
       }},
      {"Set", [](CStorage_Im* s) { s->Set(Msg(kGroupedWriteBob, u"other", kGroupedWriteT0, u"x")); }},
      {"SetWithLocalInfo",
       [](CStorage_Im* s) { s->SetWithLocalInfo(Msg(kGroupedWriteBob, u"o2", kGroupedWriteT0, u"x"), {}, {}); }},
      {"Close", [](CStorage_Im* s) { s->Close(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    StoreSent(store);
    store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m1", kGroupedWriteT0 + 10, u"hi"), {}, {u"SendFailed"});
    ImMsg read;
    ASSERT_EQ(store->Get(kGroupedWriteBob, u"m1", read), 1);  // the writing thread sees it at once
    EXPECT_EQ(LocalDateTimeToTimestamp(read.DateTime), kGroupedWriteT0 + 10);
    store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m2", kGroupedWriteT0 + 20, u"hi"), {}, {u"SendFailed"});
    call(store);
    EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m2"), kGroupedWriteT0 + 20);
    EXPECT_FALSE(MarkInFile(path, u"m2"));
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  QCoreApplication::processEvents();  // the posted end finds nothing open
}

TEST_F(GroupedWriteTest, FailingWriteTakesNothingElseWithIt) {
  {
    CppSQLite3DB other;
    other.open(path);
    other.execDML(u"CREATE TABLE \"zed@zalvo.test\"(Id TEXT PRIMARY KEY)");  // no Data column
  }
  StoreSent(store);
  store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m1", kGroupedWriteT0 + 10, u"hi"), {}, {u"SendFailed"});
  store->SetWithLocalInfoSoon(Msg(u"zed@zalvo.test", u"z1", kGroupedWriteT0, u"x"), {{u"LocalSend", u"True"}},
                              {});
  store->SetWithLocalInfoSoon(Msg(kGroupedWriteBob, u"m2", kGroupedWriteT0 + 20, u"hi"), {}, {u"SendFailed"});
  QCoreApplication::processEvents();
  EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m1"), kGroupedWriteT0 + 10);
  EXPECT_EQ(TimeInFile(path, kGroupedWriteBob, u"m2"), kGroupedWriteT0 + 20);
  CString value;
  EXPECT_EQ(store->GetLocalInfo(u"z1", CString(), u"LocalSend", value), 0);
}

}  // namespace
