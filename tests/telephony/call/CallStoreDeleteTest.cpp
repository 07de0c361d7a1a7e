// Deleting a call-list line's records from the real call store: one party's rows in one
// transaction, never another party's.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <climits>

#include "core/sqlite/CppSQLite3DB.h"
#include "platform/base/TextConv.h"
#include "telephony/call/CStorage_Call.h"

namespace {

CallStateInfo CallStoreDeleteRow(const char16_t* id, const char16_t* number, const char16_t* contact, int64_t start) {
  CallStateInfo r;
  r.Id = id;
  r.Number = number;
  r.ContactId = contact;
  r.StartTime = start;
  r.Type = 2;
  r.TimeLen = 10;
  return r;
}

class CallStoreDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = Utf8ToCString(dir_.filePath("Call.db").toStdString());
    ASSERT_EQ(store_.OpenFile(path_), 1);
    for (const CallStateInfo& r : {CallStoreDeleteRow(u"b1", u"8002", u"bob@x", 1), CallStoreDeleteRow(u"b2", u"8002", u"bob@x", 2),
                                   CallStoreDeleteRow(u"n1", u"8002", u"", 3), CallStoreDeleteRow(u"c1", u"8003", u"carol@x", 4),
                                   CallStoreDeleteRow(u"q1", u"x' OR '1'='1", u"", 5)}) {
      ASSERT_EQ(store_.Insert(r), 1);
    }
  }
  std::vector<std::string> Ids() {
    std::vector<CallStateInfo> rows;
    store_.GetPage(rows, 0, INT_MAX);
    std::vector<std::string> ids;
    for (const CallStateInfo& r : rows) ids.push_back(CStringToUtf8(r.Id));
    return ids;
  }
  QTemporaryDir dir_;
  CString path_;
  CStorage_Call store_;
};

TEST_F(CallStoreDeleteTest, OnlyTheNamedPartysRowsGo) {
  struct Case {
    std::vector<CString> ids;
    const char16_t* contact;
    const char16_t* number;
    bool byNumber;
    int deleted;
    std::vector<std::string> left;
  } cases[] = {
      // Another party's ids in the list are left alone.
      {{u"b1", u"b2", u"n1", u"c1"}, u"bob@x", u"", false, 2, {"q1", "c1", "n1"}},
      // A bare number's line: only rows without a contact.
      {{u"n1", u"c1"}, u"", u"8002", true, 1, {"q1", "c1"}},
      // A number holding quotes is a value, never SQL.
      {{u"q1", u"c1"}, u"", u"x' OR '1'='1", true, 1, {"c1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.DeletePartyRecords(c.ids, c.contact, c.number, c.byNumber), c.deleted);
    EXPECT_EQ(Ids(), c.left);
  }
}

TEST_F(CallStoreDeleteTest, AFailureHalfway_DeletesNothing) {
  {
    CppSQLite3DB db;
    db.open(path_.GetString());
    db.execDML(u"CREATE TRIGGER keep BEFORE DELETE ON CallRecord WHEN OLD.Id='b2' "
               u"BEGIN SELECT RAISE(ABORT, 'kept'); END");
  }
  EXPECT_EQ(store_.DeletePartyRecords({u"b1", u"b2"}, u"bob@x", u"", false), -1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"q1", "c1", "n1", "b2", "b1"}));
  // The store goes on working afterwards.
  EXPECT_EQ(store_.DeletePartyRecords({u"c1"}, u"carol@x", u"", false), 1);
}

}  // namespace
