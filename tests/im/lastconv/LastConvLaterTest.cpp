// Receipts' rows that wait a moment for the ones after them: another connection sees
// them once the delay is over; any other call of the store, and closing or emptying it,
// finds them written first, so a row the user deletes or a store emptied meanwhile does
// not get them back afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "platform/base/TextConv.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr char16_t kBob[] = u"bob@d";
constexpr int64_t kSent = 5 * 1000000;
constexpr int64_t kReceipt = 7 * 1000000;

ImMsg Message(const CString& session, int64_t at) {
  ImMsg m;
  m.Id = session + u"-1";
  m.From = u"alice@d";
  m.To = session;
  m.SessionId = session;
  m.DateTime = TimestampToLocalDateTime(at);
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"hi"}});
  return m;
}

class LastConvLaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    GetModuleLifecycle<ITrdDispatch>()->Init();
    GetModuleLifecycle<ITimer>()->Init();
    CStorage_LastConv::SetLaterDelay(60000);  // only what a test does writes them
    path = Utf8ToCString(dir.filePath("Conv.db").toStdString());
    store = std::make_unique<CStorage_LastConv>();
    store->Init();
  }
  void TearDown() override {
    store->Uninit();
    store.reset();
    for (IModule* m : {GetModuleLifecycle<ITimer>(), GetModuleLifecycle<ITrdDispatch>()}) {
      m->Uninit();
      m->Release();
    }
    CStorage_LastConv::SetLaterDelay(50);
    ModuleRegistry::ResetForTests();
  }
  // Bob's row as sent, committed; then the receipt's row waiting.
  void SentThenConfirmed() {
    ASSERT_EQ(store->SetRecords({Message(kBob, kSent)}), 1);
    store->FlushGroup();
    store->SetRecordsLater({Message(kBob, kReceipt)});
  }
  // Bob's row's time as another connection reads the file; -1 when there is none.
  int64_t BobInFile() {
    CppSQLite3DB other;
    other.open(path);
    CppSQLite3Statement q = other.compileStatement(u"SELECT Date FROM LastConvV2 WHERE Id=?");
    q.bind(1, kBob);
    CppSQLite3Query row = q.execQuery();
    return row.eof() ? -1 : row.getInt64Field(u"Date");
  }
  QTemporaryDir dir;
  CString path;
  std::unique_ptr<CStorage_LastConv> store;
};

TEST_F(LastConvLaterTest, WaitForTheDelay_ThenReachTheFile) {
  CStorage_LastConv::SetLaterDelay(100);
  ASSERT_EQ(store->OpenFile(path), 1);
  SentThenConfirmed();
  EXPECT_EQ(BobInFile(), kSent);
  EXPECT_TRUE(WaitUntil([&] { return BobInFile() == kReceipt; }))
      << "the waiting row did not reach the file";
}

TEST_F(LastConvLaterTest, AnyOtherCall_FindsThemWrittenFirst) {
  struct Case {
    const char* name;
    std::function<void(CStorage_LastConv&)> call;
    int64_t bobAfter;  // bob's row's time in the file afterwards; -1: none
  };
  const std::vector<Case> cases = {
      {"LoadRecent",
       [](CStorage_LastConv& s) {
         std::vector<NormalRecord> rows;
         s.LoadRecent(rows);
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), kReceipt);
       },
       kReceipt},
      {"SetTop", [](CStorage_LastConv& s) { s.SetTop(kBob); }, kReceipt},
      {"UnsetTop", [](CStorage_LastConv& s) { s.UnsetTop(kBob); }, kReceipt},
      {"Delete", [](CStorage_LastConv& s) { s.Delete(kBob); }, -1},
      {"Clear", [](CStorage_LastConv& s) { s.Clear(); }, -1},
      {"Close", [](CStorage_LastConv& s) { s.Close(); }, kReceipt},
      {"OpenFile", [&](CStorage_LastConv& s) { s.OpenFile(path); }, kReceipt},
      {"Uninit", [](CStorage_LastConv& s) { s.Uninit(); }, kReceipt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->Init();  // again after the Uninit case
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    SentThenConfirmed();
    c.call(*store);
    store->Close();  // and whatever still waited
    EXPECT_EQ(BobInFile(), c.bobAfter);
  }
}

// A receipt that comes after its conversation's row was removed (or the list emptied)
// does not bring the row back.
TEST_F(LastConvLaterTest, RowRemovedBeforeTheReceipt_StaysRemoved) {
  struct Case {
    const char* name;
    std::function<void(CStorage_LastConv&)> remove;
  };
  const std::vector<Case> cases = {
      {"Delete", [](CStorage_LastConv& s) { s.Delete(kBob); }},
      {"Clear", [](CStorage_LastConv& s) { s.Clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    ASSERT_EQ(store->SetRecords({Message(kBob, kSent)}), 1);
    c.remove(*store);
    store->SetRecordsLater({Message(kBob, kReceipt)});
    store->Close();
    EXPECT_EQ(BobInFile(), -1) << "the removed row came back";
  }
  // Without the timer (after Uninit) the row is written at once, by the same rule.
  store->Uninit();
  ASSERT_EQ(store->OpenFile(path), 1);
  ASSERT_EQ(store->SetRecords({Message(kBob, kSent)}), 1);
  store->Delete(kBob);
  store->SetRecordsLater({Message(kBob, kReceipt)});
  store->Close();
  EXPECT_EQ(BobInFile(), -1) << "the removed row came back (no timer)";
  store->Init();
}

}  // namespace
