// A flat list that keeps the rows it removes hands them to its next inserts.
#include <memory>

#include "platform/skin/SkinSpareItems.h"

#include "KitFixture.h"

namespace {

class SpareItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    window = std::make_unique<RecordingWindow>(u"DuiKitTest");
    ASSERT_TRUE(window->Create());
    window->ShowWindow(SW_SHOW);
    Pump();
    list = window->Find(u"LisItems");
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    window.reset();
    Pump();
  }
  ISkinObjResBase* Insert(const char16_t* key, ISkinObjResBase* parent = nullptr) {
    return DuiGetItem(list, DuiInsertItem(list, 0, key, parent, true));
  }

  std::unique_ptr<RecordingWindow> window;
  ISkinObjResBase* list = nullptr;
};

TEST_F(SpareItemsTest, RemovedRows_KeptUpToTheLimit_ComeBackAsFreshRows) {
  DuiSetSpareItems(list, 2);
  ISkinObjResBase* a = Insert(u"a");
  ISkinObjResBase* b = Insert(u"b");
  ISkinObjResBase* c = Insert(u"c");
  const int formHeight = DuiGetRect(b).Height();
  RECT low = DuiGetRect(b);
  low.bottom = low.top + formHeight / 2;
  DuiSetRect(b, low);
  DuiSelectItem(b, false);
  ASSERT_TRUE(DuiRemoveItem(b));
  ASSERT_TRUE(DuiRemoveItem(c));
  ASSERT_TRUE(DuiRemoveItem(a));  // past the limit: deleted
  Pump();
  EXPECT_EQ(DuiGetCount(list), 0);
  EXPECT_EQ(DuiGetSelectedItem(list), nullptr);
  EXPECT_FALSE(DuiIsElement(a));
  ASSERT_TRUE(DuiIsElement(b));
  // A kept row is no row of the list until it is inserted again.
  EXPECT_EQ(DuiFindItem(list, u"b"), nullptr);
  EXPECT_EQ(DuiGetItemName(b), u"");
  EXPECT_FALSE(DuiIsVisible(b));

  // The last kept comes back first, with its new key, unselected, shown and as high as
  // its form; then a row is made from the form again.
  EXPECT_EQ(Insert(u"d"), c);
  ISkinObjResBase* e = Insert(u"e");
  EXPECT_EQ(e, b);
  EXPECT_EQ(DuiGetItemName(e), u"e");
  EXPECT_EQ(DuiGetItemIndex(e), 1);
  EXPECT_FALSE(DuiTestItemFlag(e, DUIITEM_SELECTED));
  EXPECT_EQ(DuiGetSelectedItem(list), nullptr);
  EXPECT_TRUE(DuiIsVisible(e));
  EXPECT_EQ(DuiGetRect(e).Height(), formHeight);
  ISkinObjResBase* f = Insert(u"f");
  EXPECT_NE(f, b);
  EXPECT_NE(f, c);
  EXPECT_EQ(DuiGetCount(list), 3);

  // Removing them all keeps none.
  DuiRemoveAllItems(list);
  Pump();
  EXPECT_FALSE(DuiIsElement(b));
  EXPECT_FALSE(DuiIsElement(f));
}

TEST_F(SpareItemsTest, TreeRowsAndListsWithoutALimit_KeepNone) {
  ISkinObjResBase* plain = Insert(u"plain");
  DuiRemoveItem(plain);
  Pump();
  EXPECT_FALSE(DuiIsElement(plain));

  DuiSetSpareItems(list, 4);
  ISkinObjResBase* parent = Insert(u"parent");
  ISkinObjResBase* child = Insert(u"child", parent);
  ASSERT_NE(child, nullptr);
  DuiRemoveItem(child);  // a tree row keeps its indent: not kept
  Pump();
  EXPECT_FALSE(DuiIsElement(child));
  child = Insert(u"child", parent);
  DuiRemoveItem(parent);  // a row with descendants goes whole
  Pump();
  EXPECT_FALSE(DuiIsElement(parent));
  EXPECT_FALSE(DuiIsElement(child));
  // Lowering the limit lets kept rows go.
  ISkinObjResBase* kept = Insert(u"kept");
  DuiRemoveItem(kept);
  Pump();
  EXPECT_TRUE(DuiIsElement(kept));
  DuiSetSpareItems(list, 0);
  Pump();
  EXPECT_FALSE(DuiIsElement(kept));
}

}  // namespace
