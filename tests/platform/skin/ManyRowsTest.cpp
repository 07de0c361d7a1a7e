// A list or tree of thousands of rows, filled, unfolded or emptied while on screen,
// costs about as much per row as one of hundreds: a list from the server (a day of
// schedules, a department's members) can be that long.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "KitFixture.h"

namespace {

struct Shape {
  const char* name;
  // Builds `rows` rows into the shown list; returns the seconds of the part timed.
  std::function<double(ISkinObjResBase* list, int rows)> run;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

TEST_P(ManyRowsTest, TenTimesTheRows_CostAboutTenTimesAsMuch) {
  const double small = Run(300);
  const double large = Run(3000);
  std::printf("%s: 300 rows %.3f s, 3000 rows %.3f s (%.1fx)\n", GetParam().name, small, large,
              large / small);
  // Linear would be 10x; the square of the rows, 100x.
  EXPECT_LT(large, small * 30) << "the cost grows faster than the rows";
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
