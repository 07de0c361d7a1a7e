// What the store reports when a batch cannot be written (a file that may not grow, as
// on a full disk), and the look-ups the IM controller uses for unconfirmed sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/im/storage/StoreFixture.h"

namespace {

using StoreFailureTest = StoreFixture;

TEST_F(StoreFailureTest, SaveList_ReportsWhetherTheBatchIsStoredAndWhy) {
  EXPECT_EQ(store->SaveList({Msg(u"bob@zalvo.test", u"m1", 1000, u"one")}, 1), 1);
  EXPECT_EQ(store->SaveList({}, 1), 1);  // nothing to store
  EXPECT_EQ(store->LastErrorCode(), 0);
  store->LimitGrowthForTests(0);
  // A new conversation needs pages the file may not have: the whole batch is refused.
  EXPECT_EQ(store->SaveList({Msg(u"bob@zalvo.test", u"m2", 2000, u"two"),
                             Msg(u"carol@zalvo.test", u"m3", 3000, u"three")},
                            1),
            0);
  EXPECT_EQ(store->LastErrorCode(), 13);  // SQLITE_FULL
  EXPECT_EQ(store->Exists(u"bob@zalvo.test", u"m2"), 0);
  EXPECT_EQ(store->Exists(u"carol@zalvo.test", u"m3"), 0);
  store->LimitGrowthForTests(-1);
  EXPECT_EQ(store->SaveList({Msg(u"carol@zalvo.test", u"m3", 3000, u"three")}, 1), 1);
  EXPECT_EQ(store->Exists(u"carol@zalvo.test", u"m3"), 1);
  store->Close();
  DrainBackgroundThread();
  EXPECT_EQ(store->SaveList({Msg(u"bob@zalvo.test", u"m4", 4000, u"four")}, 1), 0);  // closed
}

TEST_F(StoreFailureTest, MarkedMessages_AreListedAndFoundInWhicheverConversation) {
  store->SaveList({Msg(u"bob@zalvo.test", u"b1", 1000, u"to bob"),
                   Msg(u"carol@zalvo.test", u"c1", 2000, u"to carol")},
                  1);
  store->SetLocalInfo(u"b1", CString(), u"SendFailed", u"True");
  store->SetLocalInfo(u"c1", CString(), u"SendFailed", u"True");
  store->SetLocalInfo(u"c1", u"item", u"SendFailed", u"True");  // an item's row: not listed
  store->SetLocalInfo(u"x1", CString(), u"LocalSend", u"True");
  std::vector<CString> ids;
  store->GetLocalInfoMsgIds(u"SendFailed", ids);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<CString>{u"b1", u"c1"}));
  ImMsg found;
  ASSERT_EQ(store->FindById(u"c1", found), 1);
  EXPECT_EQ(U8(found.SessionId), "carol@zalvo.test");
  EXPECT_EQ(U8(found.GetTextOnly()), "to carol");
  EXPECT_EQ(store->FindById(u"nowhere", found), 0);
}

// Another user's file that cannot be opened: the store says it is not open, and no
// write (from the UI thread or another) lands in the previous user's file.
TEST_F(StoreFailureTest, AnotherFileThatCannotBeOpened_NothingGoesIntoThePreviousOne) {
  ASSERT_EQ(store->SaveList({Msg(u"bob@zalvo.test", u"a1", 1000, u"alice's")}, 1), 1);
  const CString unopenable = path + u".missing/ImMsg.db";  // its folder does not exist
  EXPECT_EQ(store->OpenFile(unopenable), 0);
  EXPECT_FALSE(store->IsOpen());
  store->SaveList({Msg(u"bob@zalvo.test", u"b1", 2000, u"the next user's")}, 1);
  std::thread([&] {
    store->SaveList({Msg(u"bob@zalvo.test", u"b2", 3000, u"the next user's, in the background")}, 1);
  }).join();
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(store->Exists(u"bob@zalvo.test", u"a1"), 1);
  EXPECT_EQ(store->Exists(u"bob@zalvo.test", u"b1"), 0) << "written into the previous file";
  EXPECT_EQ(store->Exists(u"bob@zalvo.test", u"b2"), 0) << "written into the previous file";
}

}  // namespace
