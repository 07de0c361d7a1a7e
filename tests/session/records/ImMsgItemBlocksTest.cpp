// Items take their attribute blocks from a store of the thread's: items made on one
// thread and dropped on another, more of them than a thread keeps, grown past the usual
// block, copied, and dropped after their thread's store was let go, keep their values
// and give every block back once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "session/records/ImMsgItem.h"

namespace {

ImMsgItem Item(int n, int attributes) {
  ImMsgItem item;
  for (int a = 0; a < attributes; ++a) {
    item[CString::Formatted(u"Attr%02d", a)] = CString::Formatted(u"value %d of item %d", a, n);
  }
  return item;
}

void ExpectItem(const ImMsgItem& item, int n, int attributes) {
  ASSERT_EQ(item.size(), static_cast<size_t>(attributes)) << "item " << n;
  for (int a = 0; a < attributes; ++a) {
    EXPECT_EQ(item.at(CString::Formatted(u"Attr%02d", a)),
              CString::Formatted(u"value %d of item %d", a, n));
  }
}

TEST(ImMsgItemBlocksTest, ItemsKeepTheirValuesAcrossThreadsAndSizes) {
  // Sizes around the usual block (four), far more items than a thread keeps blocks for.
  const int sizes[] = {0, 1, 3, 4, 5, 9};
  constexpr int kItems = 3000;
  std::vector<ImMsgItem> made;
  std::thread maker([&] {
    for (int n = 0; n < kItems; ++n) made.push_back(Item(n, sizes[n % std::size(sizes)]));
  });
  maker.join();  // its kept blocks go with it
  for (int n = 0; n < kItems; ++n) ExpectItem(made[n], n, sizes[n % std::size(sizes)]);

  // Copies, and items dropped here and made again from what this thread kept.
  std::vector<ImMsgItem> copies(made.begin(), made.end());
  made.clear();
  for (int n = 0; n < kItems; ++n) made.push_back(Item(n + kItems, sizes[n % std::size(sizes)]));
  for (int n = 0; n < kItems; ++n) {
    ExpectItem(copies[n], n, sizes[n % std::size(sizes)]);
    ExpectItem(made[n], n + kItems, sizes[n % std::size(sizes)]);
  }

  // Dropped on another thread, which keeps some and gives the rest back to the heap.
  std::thread dropper([moved = std::move(copies)]() mutable { moved.clear(); });
  dropper.join();

  // An item of the thread's own that outlives the thread's kept blocks: made before the
  // thread first kept a block, so it is let go after them.
  std::thread late([] {
    thread_local ImMsgItem lasting;
    lasting[u"Text"] = u"a text longer than the small string";
    ImMsgItem dropped = Item(0, 3);  // a block kept when it goes
    EXPECT_EQ(lasting.size(), 1u);
  });
  late.join();
}

}  // namespace
