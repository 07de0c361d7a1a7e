// Lists of messages move their entries when they grow, instead of copying each one.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "platform/base/TextConv.h"
#include "session/records/ImMsg.h"

namespace {

static_assert(std::is_nothrow_move_constructible_v<ImMsg>);
static_assert(std::is_nothrow_move_assignable_v<ImMsg>);

TEST(ImMsgMoveTest, GrowingListKeepsEachMessagesItems) {
  std::vector<ImMsg> list;
  list.reserve(1);
  ImMsg first;
  first.Id = u"m1";
  first.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"hello"}});
  list.push_back(first);
  const ImMsgItem* items = list[0].CItems.data();
  list.emplace_back();  // outgrows the capacity: the first entry is moved
  ASSERT_GT(list.capacity(), 1u);
  EXPECT_EQ(list[0].CItems.data(), items);
  EXPECT_EQ(CStringToUtf8(list[0].GetTextOnly()), "hello");
}

}  // namespace
