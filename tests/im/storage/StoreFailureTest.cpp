// What the store reports when a batch cannot be written (a file that may not grow, as
// on a full disk), and the look-ups the IM controller uses for unconfirmed sends.
#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
