// Rows written in one turn of the UI thread share a commit: the store reads them at
// once and signals each, the file has them at the turn's end or before any other call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "platform/base/TextConv.h"

namespace {

ImMsg Message(const CString& session, int64_t seconds) {
  ImMsg m;
  m.Id = session + CString::Formatted(u"-%d", static_cast<int>(seconds));
  m.From = u"bob@d";
  m.To = u"alice@d";
  m.SessionId = session;
  m.DateTime = TimestampToLocalDateTime(seconds * 1000000);
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"hi"}});
  return m;
}

struct ChangeCounter {
  int n = 0;
  void Changed() { ++n; }
};

class LastConvGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    GetModuleLifecycle<ITrdDispatch>()->Init();
    path = Utf8ToCString(dir.filePath("Conv.db").toStdString());
    store = std::make_unique<CStorage_LastConv>();
    store->Init();
    store->OnChanged.Connect(MakeDelegate(&changes, &ChangeCounter::Changed));
    ASSERT_EQ(store->OpenFile(path), 1);
  }
  void TearDown() override {
    store.reset();
    IModule* dispatcher = GetModuleLifecycle<ITrdDispatch>();
    dispatcher->Uninit();
    dispatcher->Release();
    ModuleRegistry::ResetForTests();
  }
  // Rows of the file as another connection reads it.
  int RowsInFile() {
    CppSQLite3DB other;
    other.open(path);
    return other.execScalar(u"SELECT COUNT(*) FROM LastConvV2");
  }
  QTemporaryDir dir;
  CString path;
  std::unique_ptr<CStorage_LastConv> store;
  ChangeCounter changes;
};

TEST_F(LastConvGroupTest, TurnsWritesAreCommittedTogetherAtItsEnd) {
  ASSERT_EQ(store->SetMsgRecord(Message(u"a@d", 1)), 1);
  ASSERT_EQ(store->SetMsgRecord(Message(u"b@d", 2)), 1);
  ASSERT_EQ(store->SetMsgRecord(Message(u"a@d", 3)), 1);
  EXPECT_EQ(changes.n, 3);
  EXPECT_EQ(RowsInFile(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(RowsInFile(), 2);
}

TEST_F(LastConvGroupTest, AnyOtherCallCommitsTheGroupFirst) {
  using Call = std::function<void(CStorage_LastConv&)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"LoadRecent",
       [](CStorage_LastConv& s) {
         std::vector<NormalRecord> r;
         s.LoadRecent(r);
       }},
      {"SetTop", [](CStorage_LastConv& s) { s.SetTop(u"z@d"); }},
      {"UnsetTop", [](CStorage_LastConv& s) { s.UnsetTop(u"z@d"); }},
      {"Delete", [](CStorage_LastConv& s) { s.Delete(u"z@d"); }},
      {"Close", [](CStorage_LastConv& s) { s.Close(); }},
  };
  int expected = 0;
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    ASSERT_EQ(store->OpenFile(path), 1);
    ASSERT_EQ(store->SetMsgRecord(Message(CString::Formatted(u"u%d@d", expected), 5)), 1);
    ++expected;
    call(*store);
    EXPECT_EQ(RowsInFile(), expected);
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  QCoreApplication::processEvents();  // the posted end finds nothing open
  EXPECT_EQ(RowsInFile(), expected);
}

// A received batch is one transaction already: with no group open it is in the file when
// the call returns, with no turn's end to wait for; with the turn's group open it joins it.
TEST_F(LastConvGroupTest, ReceivedBatch_CommittedAtOnceOrWithTheOpenGroup) {
  ASSERT_EQ(store->SetRecords({Message(u"a@d", 1), Message(u"b@d", 2)}), 1);
  EXPECT_EQ(RowsInFile(), 2) << "the batch waited for the turn's end";
  ASSERT_EQ(store->SetMsgRecord(Message(u"c@d", 3)), 1);  // opens the turn's group
  ASSERT_EQ(store->SetRecords({Message(u"d@d", 4)}), 1);
  EXPECT_EQ(RowsInFile(), 2) << "the batch did not join the open group";
  QCoreApplication::processEvents();
  EXPECT_EQ(RowsInFile(), 4);
}

// An older message never replaces a newer row, within one group as across groups.
TEST_F(LastConvGroupTest, OlderMessageInTheSameTurnKeepsTheNewerRow) {
  ASSERT_EQ(store->SetMsgRecord(Message(u"a@d", 9)), 1);
  ASSERT_EQ(store->SetMsgRecord(Message(u"a@d", 4)), 1);
  QCoreApplication::processEvents();
  std::vector<NormalRecord> rows;
  store->LoadRecent(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(LocalDateTimeToTimestamp(rows[0].endTime), 9 * 1000000);
}

}  // namespace
