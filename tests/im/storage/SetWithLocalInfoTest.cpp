// A message stored together with its own notes (the unconfirmed mark, "LocalSend"):
// all of it is in the file after one commit, or none of it.
#include <gtest/gtest.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kSetWithLocalInfoT0 = 1425701106007000;
constexpr char16_t kSetWithLocalInfoBob[] = u"bob@zalvo.test";

using SetWithLocalInfoTest = StoreFixture;

bool Note(IStorage_Im* store, const CString& id, const CString& key, CString* value = nullptr) {
  CString v;
  const bool found = store->GetLocalInfo(id, CString(), key, v) != 0;
  if (value) *value = v;
  return found;
}

TEST_F(SetWithLocalInfoTest, SetsAndRemovesNotesWithTheMessage) {
  ImMsg m = Msg(kSetWithLocalInfoBob, u"m1", kSetWithLocalInfoT0, u"hello");
  store->SetWithLocalInfo(m, {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
  EXPECT_EQ(store->Exists(kSetWithLocalInfoBob, u"m1"), 1);
  CString value;
  EXPECT_TRUE(Note(store, u"m1", u"SendFailed", &value));
  EXPECT_EQ(U8(value), "True");
  EXPECT_TRUE(Note(store, u"m1", u"LocalSend"));

  // Confirmed: stored again at another time, the mark gone, the other note kept.
  m = Msg(kSetWithLocalInfoBob, u"m1", kSetWithLocalInfoT0 + 5000, u"hello");
  store->SetWithLocalInfo(m, {}, {u"SendFailed"});
  ImMsg read;
  ASSERT_EQ(store->Get(kSetWithLocalInfoBob, u"m1", read), 1);
  EXPECT_EQ(LocalDateTimeToTimestamp(read.DateTime), kSetWithLocalInfoT0 + 5000);
  EXPECT_FALSE(Note(store, u"m1", u"SendFailed"));
  EXPECT_TRUE(Note(store, u"m1", u"LocalSend"));
}

TEST_F(SetWithLocalInfoTest, MessageThatCannotBeStored_LeavesNoNoteEither) {
  {
    CppSQLite3DB other;
    other.open(path);
    other.execDML(u"CREATE TABLE \"zed@zalvo.test\"(Id TEXT PRIMARY KEY)");  // no Data column
  }
  store->SetWithLocalInfo(Msg(u"zed@zalvo.test", u"z1", kSetWithLocalInfoT0, u"x"),
                          {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
  EXPECT_FALSE(Note(store, u"z1", u"SendFailed"));
  EXPECT_FALSE(Note(store, u"z1", u"LocalSend"));
  // No transaction is left open: the next write commits.
  store->SetWithLocalInfo(Msg(kSetWithLocalInfoBob, u"b1", kSetWithLocalInfoT0, u"after"), {{u"LocalSend", u"True"}}, {});
  EXPECT_EQ(store->Exists(kSetWithLocalInfoBob, u"b1"), 1);
  EXPECT_TRUE(Note(store, u"b1", u"LocalSend"));
}

}  // namespace
