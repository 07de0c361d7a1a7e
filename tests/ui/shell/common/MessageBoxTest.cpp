#include "ui/shell/common/MessageBoxForm.h"

#include <deque>
#include <functional>

#include "WindowTestSupport.h"

namespace {

// What to do inside each box's modal loop, in the order the boxes open.
std::deque<std::function<void(CMessageBoxForm*)>> g_actions;

void RunNextAction(CMessageBoxForm* box) {
  if (g_actions.empty()) {
    DuiSimulateClick(box->Element(u"BtnCancel"));  // never leave a test hanging
    return;
  }
  auto action = std::move(g_actions.front());
  g_actions.pop_front();
  action(box);
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    SetMessageBoxShownHook(&RunNextAction);
    g_actions.clear();
    ASSERT_TRUE(owner.Create());
    owner.ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    owner.DestroyWindow();
    Pump();
  }
  OwnerWindow owner;
};

TEST_F(MessageBoxTest, ShowMessageBox_ButtonsKindDecidesButtonsAndResult) {
  struct Case {
    int buttons;
    const char16_t* click;
    int result;
    bool okVisible;
  } cases[] = {{1, u"BtnOK", IDOK, true},
               {1, u"BtnCancel", IDCANCEL, true},
               {0, u"BtnCancel", IDCANCEL, false}};
  for (const auto& c : cases) {
    CString cancelCaption;
    bool okVisible = false;
    CString title;
    g_actions.push_back([&](CMessageBoxForm* box) {
      okVisible = DuiIsVisible(box->Element(u"BtnOK"));
      cancelCaption = DuiGetText(box->Element(u"BtnCancel"));
      title = box->GetWindowText();
      EXPECT_EQ(DuiGetText(box->Element(u"StaContent")), u"确定删除吗？");
      EXPECT_EQ(FindOpenMessageBox(owner.GetSafeHwnd()), box);
      DuiSimulateClick(box->Element(c.click));
    });
    EXPECT_EQ(ShowMessageBox(owner.GetSafeHwnd(), u"确定删除吗？", c.buttons), c.result);
    EXPECT_EQ(okVisible, c.okVisible);
    // One button: it is "BtnCancel" with the caption the skin gives "BtnOK".
    EXPECT_EQ(cancelCaption, c.buttons == 1 ? u"取消" : u"确定");
    EXPECT_EQ(title, u"提示");  // from the skin's "StaTitle"
    EXPECT_EQ(FindOpenMessageBox(owner.GetSafeHwnd()), nullptr);
  }
}

// Enter presses the default button: 确定 of a question, the only button of a notice;
// Esc cancels.
TEST_F(MessageBoxTest, Keys_EnterPressesTheDefaultButton_EscCancels) {
  struct Case {
    int buttons;
    UINT key;
    int result;
  } cases[] = {{1, VK_RETURN, IDOK}, {0, VK_RETURN, IDCANCEL}, {1, VK_ESCAPE, IDCANCEL}};
  for (const auto& c : cases) {
    g_actions.push_back([&](CMessageBoxForm* box) {
      DuiSimulateKey(box->GetSafeHwnd(), c.key);
      // A box the key left open is closed here, its answer then IDCANCEL.
      if (FindOpenMessageBox(owner.GetSafeHwnd()) == box) DuiSimulateClick(box->Element(u"BtnCancel"));
    });
    EXPECT_EQ(ShowMessageBox(owner.GetSafeHwnd(), u"text", c.buttons), c.result) << c.buttons << "/" << c.key;
    EXPECT_EQ(FindOpenMessageBox(owner.GetSafeHwnd()), nullptr);
    EXPECT_TRUE(g_actions.empty());
  }
}

TEST_F(MessageBoxTest, CloseCommand_CancelsAndLeavesTheMap) {
  g_actions.push_back([](CMessageBoxForm* box) { (void)box->PostMessage(WM_CLOSE); });
  EXPECT_EQ(ShowMessageBox(owner.GetSafeHwnd(), u"text", 1), IDCANCEL);
  EXPECT_EQ(FindOpenMessageBox(owner.GetSafeHwnd()), nullptr);
}

TEST_F(MessageBoxTest, Nested_SecondBoxOverOneOwnerLeavesTheFirstListed) {
  CMessageBoxForm* first = nullptr;
  CMessageBoxForm* listedInSecond = nullptr;
  CMessageBoxForm* listedAfterSecond = nullptr;
  int secondResult = 0;
  g_actions.push_back([&](CMessageBoxForm* box) {
    first = box;
    g_actions.push_back([&](CMessageBoxForm* second) {
      listedInSecond = FindOpenMessageBox(owner.GetSafeHwnd());
      DuiSimulateClick(second->Element(u"BtnOK"));
    });
    secondResult = ShowMessageBox(owner.GetSafeHwnd(), u"second", 1);
    listedAfterSecond = FindOpenMessageBox(owner.GetSafeHwnd());
    DuiSimulateClick(box->Element(u"BtnCancel"));
  });
  EXPECT_EQ(ShowMessageBox(owner.GetSafeHwnd(), u"first", 1), IDCANCEL);
  EXPECT_EQ(secondResult, IDOK);
  EXPECT_EQ(listedInSecond, first);
  EXPECT_EQ(listedAfterSecond, first);
  EXPECT_EQ(FindOpenMessageBox(owner.GetSafeHwnd()), nullptr);
}

TEST_F(MessageBoxTest, OwnerDestroyedWhileOpen_BoxEndsAndOwnerIsGone) {
  auto* doomed = new OwnerWindow;
  ASSERT_TRUE(doomed->Create());
  const HWND doomedHwnd = doomed->GetSafeHwnd();
  g_actions.push_back([&](CMessageBoxForm*) {
    delete doomed;  // as a logout closing every window would
    doomed = nullptr;
  });
  const int result = ShowMessageBox(doomedHwnd, u"text", 1);
  // The caller's check after every modal return: its window is gone, touch nothing.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(IsWindow(doomedHwnd));
  EXPECT_EQ(FindOpenMessageBox(doomedHwnd), nullptr);
}

}  // namespace
