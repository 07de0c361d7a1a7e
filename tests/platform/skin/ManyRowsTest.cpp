// A list or tree of thousands of rows, filled, unfolded or emptied while on screen,
// costs about as much per row as one of hundreds: a list from the server (a day of
// schedules, a department's members) can be that long.
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>

#include <QDir>
#include <QGuiApplication>

#include "KitFixture.h"
#include "tests/support/SettledPicture.h"
#include "platform/skin/SkinSpareItems.h"

namespace {

struct Shape {
  const char* name;
  // Builds `rows` rows into the shown list; returns the seconds of the part timed.
  std::function<double(ISkinObjResBase* list, int rows)> run;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// The processor time of this thread, where the kit does its work: a busy machine that
// keeps the thread waiting does not count as cost of the rows.
double Seconds(const std::function<void()>& work) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
}

const Shape kShapes[] = {
    {"FlatFill",
     [](ISkinObjResBase* list, int rows) {
       return Seconds([&] {
         for (int i = 0; i < rows; ++i)
           EXPECT_GE(DuiInsertItem(list, 0, CString::Formatted(u"%d", i)), 0);
         DuiRelayout(list);
         Pump();
       });
     }},
    {"ChildrenOfAnOpenBranch",
     [](ISkinObjResBase* list, int rows) {
       ISkinObjResBase* dept = DuiInsertRootItem(list, 1, 0, u"dept");
       DuiSetItemExpanded(dept, true);
       return Seconds([&] {
         for (int i = 0; i < rows; ++i)
           EXPECT_NE(DuiInsertChildItem(list, 10 + i, 1, CString::Formatted(u"m%d", i)), nullptr);
         DuiRelayout(list);
         Pump();
       });
     }},
    {"UnfoldABranch",
     [](ISkinObjResBase* list, int rows) {
       ISkinObjResBase* dept = DuiInsertRootItem(list, 1, 0, u"dept");
       for (int i = 0; i < rows; ++i) DuiInsertChildItem(list, 10 + i, 1, CString::Formatted(u"m%d", i));
       Pump();
       return Seconds([&] {
         DuiSetItemExpanded(dept, true);
         Pump();
       });
     }},
    {"RemoveAll",
     [](ISkinObjResBase* list, int rows) {
       for (int i = 0; i < rows; ++i) DuiInsertItem(list, 0, CString::Formatted(u"%d", i));
       Pump();
       return Seconds([&] {
         DuiRemoveAllItems(list);
         Pump();
       });
     }},
};

class ManyRowsTest : public ::testing::TestWithParam<Shape> {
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
  double Run(int rows) {
    DuiRemoveAllItems(list);
    Pump();
    return GetParam().run(list, rows);
  }

  std::unique_ptr<RecordingWindow> window;
  ISkinObjResBase* list = nullptr;
};

TEST_P(ManyRowsTest, TwentyTimesTheRows_CostAboutTwentyTimesAsMuch) {
  const double small = Run(200);
  const double large = Run(4000);
  std::printf("%s: 200 rows %.3f s, 4000 rows %.3f s (%.1fx)\n", GetParam().name, small, large,
              large / small);
  // Linear would be 20x; the square of the rows, 400x.
  EXPECT_LT(large, small * 100) << "the cost grows faster than the rows";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ManyRowsTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ManyRowsTest, RowsJustInserted_AreInPlaceWhenTheirPlaceIsRead) {
  ISkinObjResBase* first = DuiGetItem(list, DuiInsertItem(list, 0, u"a"));
  ISkinObjResBase* second = DuiGetItem(list, DuiInsertItem(list, 0, u"b"));
  ASSERT_NE(second, nullptr);
  // Read before any pass of the events.
  EXPECT_EQ(DuiGetRect(second).top, DuiGetRect(first).bottom);
  EXPECT_TRUE(DuiIsVisible(second));
}

}  // namespace

namespace {

// Each shown row of the list, read before any pass of the events, lies just below the
// shown row before it, and the first at the top.
void ExpectRowsStacked(ISkinObjResBase* list, const char* what) {
  int bottom = -1;
  int shown = 0;
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* row = DuiGetItem(list, i);
    if (!DuiIsVisible(row)) continue;
    const RECT r = DuiGetRect(row);
    EXPECT_GT(r.bottom, r.top) << what << ": row " << i << " has no height";
    if (bottom >= 0) {
      EXPECT_EQ(r.top, bottom) << what << ": row " << i;
    }
    bottom = r.bottom;
    ++shown;
  }
  EXPECT_GT(shown, 0) << what;
}

TEST_F(ManyRowsTest, RowsChangedInOnePass_AreInPlaceWhenRead) {
  // Removed and inserted in the same pass, spare rows reused.
  DuiSetSpareItems(list, 8);
  for (int i = 0; i < 20; ++i) DuiInsertItem(list, 0, CString::Formatted(u"%d", i));
  Pump();
  for (int i = 0; i < 10; ++i) DuiRemoveItem(DuiGetItem(list, 0));
  for (int i = 0; i < 10; ++i) DuiInsertItem(list, i % 3, CString::Formatted(u"n%d", i));
  ExpectRowsStacked(list, "removed and inserted");
  // Tree rows, then the list emptied and filled flat again from its spare rows.
  DuiRemoveAllItems(list);
  ISkinObjResBase* dept = DuiInsertRootItem(list, 1, 0, u"dept");
  for (int i = 0; i < 50; ++i) DuiInsertChildItem(list, 10 + i, 1, CString::Formatted(u"m%d", i));
  DuiSetItemExpanded(dept, true);  // children inserted folded, then unfolded
  ExpectRowsStacked(list, "unfolded");
  DuiSetItemExpanded(dept, false);
  ExpectRowsStacked(list, "folded");
  DuiRemoveItem(dept);
  EXPECT_EQ(DuiGetCount(list), 0);
  for (int i = 0; i < 30; ++i) DuiInsertItem(list, 0, CString::Formatted(u"f%d", i));
  ExpectRowsStacked(list, "flat after a tree");
  // Filled while hidden, then shown.
  DuiSetVisible(list, false);
  for (int i = 0; i < 30; ++i) DuiInsertItem(list, 0, CString::Formatted(u"h%d", i));
  DuiSetVisible(list, true);
  ExpectRowsStacked(list, "shown after filling");
}

TEST_F(ManyRowsTest, RemovingAParentOfThousands_TakesItsChildrenOnly) {
  ISkinObjResBase* a = DuiInsertRootItem(list, 1, 0, u"a");
  ISkinObjResBase* b = DuiInsertRootItem(list, 2, 0, u"b");
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 3000; ++i) DuiInsertChildItem(list, 10 + i, i % 2 ? 1 : 2, CString::Formatted(u"m%d", i));
  ISkinObjResBase* deep = DuiInsertChildItem(list, 9000, 10, u"deep");  // below a child of b
  ASSERT_NE(deep, nullptr);
  DuiSetItemExpanded(a, true);
  ASSERT_EQ(DuiGetCount(list), 3003);
  EXPECT_TRUE(DuiRemoveItem(b));
  EXPECT_EQ(DuiGetCount(list), 1501);
  EXPECT_EQ(DuiFindItem(list, u"deep"), nullptr);
  EXPECT_NE(DuiFindItem(list, u"m1"), nullptr);
  ExpectRowsStacked(list, "after the removal");
}

}  // namespace

namespace {

// A row added at the end of a long list and selected to be seen at once scrolls the
// list to it, though the list was laid out for fewer rows.
TEST_F(ManyRowsTest, RowAddedAndSelectedToBeSeen_IsScrolledTo) {
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  ASSERT_NE(bar, nullptr);
  for (int i = 0; i < 200; ++i) DuiInsertItem(list, 0, CString::Formatted(u"%d", i));
  ISkinObjResBase* last = DuiGetItem(list, DuiGetCount(list) - 1);
  DuiSelectItem(last, true);
  Pump();
  EXPECT_GT(DuiGetRangeMax(bar), 0);
  EXPECT_EQ(DuiGetIntValue(bar), DuiGetRangeMax(bar)) << "the list did not scroll to the row";
  // The same through the call that shows a range of rows.
  DuiSetIntValue(bar, 0);
  for (int i = 0; i < 200; ++i) DuiInsertItem(list, 0, CString::Formatted(u"x%d", i));
  DuiCallSlot17(list, DuiGetCount(list) - 1, 1, 0, 0);
  Pump();
  EXPECT_EQ(DuiGetIntValue(bar), DuiGetRangeMax(bar)) << "the list did not scroll to the range";
}

}  // namespace

namespace {

// Drawn through X: three thousand rows, the last one added and selected to be seen
// (build/screenshots/many_rows_end.png).
TEST_F(ManyRowsTest, Screenshot_ThousandsOfRowsScrolledToTheLast) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X";
  for (int i = 0; i < 3000; ++i) DuiInsertItem(list, 0, CString::Formatted(u"%d", i));
  DuiSelectItem(DuiGetItem(list, DuiGetCount(list) - 1), true);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(SaveSettledPicture(window->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/many_rows_end.png")));
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  EXPECT_EQ(DuiGetIntValue(bar), DuiGetRangeMax(bar));
}

}  // namespace
