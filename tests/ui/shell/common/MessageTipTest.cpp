/*
 * Drives a tip window over a recording owner window and checks what its rows show, how its height
 * follows them and which messages the owner gets. SetUp makes a new pair for each test and points
 * the tip's notifications at the owner, whose received list is the evidence for keys and clicks.
 * The tests run Pump before reading that list, so that messages still waiting in the event loop
 * have arrived.
 */
#include "ui/shell/common/MessageTipForm.h"

#include "WindowTestSupport.h"
#include "ui/shell/common/UIDataModule.h"

namespace {

class MessageTipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    ASSERT_TRUE(owner.Create());
    ASSERT_TRUE(tip.Create(CMessageTipForm::kTemplateId, owner.GetSafeHwnd()));
    tip.SetNotifyWindow(owner.GetSafeHwnd());
    tip.MoveWindow(100, 500, 260, CMessageTipForm::kEmptyHeight);
  }
  void TearDown() override {
    // The tip goes first because the owner was passed to Create as its parent; Pump then runs the
    // deletions Qt has deferred.
    tip.DestroyWindow();
    owner.DestroyWindow();
    Pump();
  }
  // Finds the row by its full key and then the badge inside that row, so another conversation's
  // badge cannot be read by mistake.
  CString CountOf(const CString& key) {
    return DuiGetText(DuiFindChild(DuiFindItem(tip.List(), key), u"StaCount", false));
  }
  OwnerWindow owner;
  CMessageTipForm tip;
};

TEST_F(MessageTipTest, AddTipMessage_CountsPerConversationUpTo99Plus) {
  tip.AddTipMessage(u"alice@example");
  tip.AddTipMessage(u"alice@example");
  EXPECT_EQ(DuiGetCount(tip.List()), 1);
  EXPECT_EQ(CountOf(u"alice@example"), u"2");
  // Two messages are already counted, so i from 2 to 98 adds 97 more and reaches 99, the last
  // count shown as a plain number.
  for (int i = 2; i < 99; ++i) tip.AddTipMessage(u"alice@example");
  EXPECT_EQ(CountOf(u"alice@example"), u"99");
  tip.AddTipMessage(u"alice@example");
  EXPECT_EQ(CountOf(u"alice@example"), u"99+");
  tip.AddTipMessage(u"alice@example");
  EXPECT_EQ(CountOf(u"alice@example"), u"99+");
  ISkinObjResBase* badge = DuiFindChild(DuiFindItem(tip.List(), u"alice@example"), u"StaCount", false);
  EXPECT_EQ(DuiGetRect(badge).Width(), 32);  // 8 × 3 + 8
  EXPECT_EQ(DuiGetText(DuiFindChild(DuiFindItem(tip.List(), u"alice@example"), u"StaName", false)),
            u"alice");
}

// Esc hides the tip and leaves its rows unread, as the window's close does; Return is
// "check all".
TEST_F(MessageTipTest, EscHidesTheTip_ReturnChecksAll) {
  struct Case {
    UINT key;
    std::vector<WPARAM> told;  // what the main window hears
  };
  for (const Case& c : {Case{VK_ESCAPE, {}}, Case{VK_RETURN, {kTipCheckAll}}}) {
    SCOPED_TRACE(c.key);
    owner.received.clear();
    // The second case adds to the row the first one left, under the same key, so the list holds
    // one row after both.
    tip.AddTipMessage(u"alice@example");
    tip.ShowWindow(SW_SHOWNOACTIVATE);
    DuiSimulateKey(tip.GetSafeHwnd(), c.key);
    Pump();
    EXPECT_FALSE(tip.IsWindowVisible()) << "the key left the tip on screen";
    std::vector<WPARAM> told;
    for (const auto& r : owner.received) told.push_back(r.wParam);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(DuiGetCount(tip.List()), 1);  // the rows stay for the main window to clear
  }
}

TEST_F(MessageTipTest, Rows_GrowTheWindowUpwardsAndTheLastRemovalHides) {
  tip.ShowWindow(SW_SHOWNOACTIVATE);
  const RECT empty = tip.GetWindowRect();
  tip.AddTipMessage(u"a@x");
  tip.AddTipMessage(u"room@riduzezezozo.x");
  RECT two = tip.GetWindowRect();
  // Each row takes 40 pixels, so two add 80. With the bottom edge fixed, the growth has to come
  // from moving the top edge up.
  EXPECT_EQ(two.Height(), empty.Height() + 80);
  EXPECT_EQ(two.bottom, empty.bottom);
  EXPECT_EQ(tip.NewestTipKey(), u"room@riduzezezozo.x");
  tip.RemoveTip(u"nobody@x");  // no such row: size unchanged
  EXPECT_EQ(tip.GetWindowRect().Height(), two.Height());
  tip.RemoveTip(u"a@x");
  EXPECT_EQ(tip.GetWindowRect().Height(), empty.Height() + 40);
  EXPECT_TRUE(tip.IsWindowVisible());
  tip.RemoveTip(u"room@riduzezezozo.x");
  EXPECT_FALSE(tip.IsWindowVisible());
  EXPECT_EQ(tip.NewestTipKey(), u"");
}

TEST_F(MessageTipTest, ClearTips_EmptiesToSeventyPixelsAtTheBottomEdge) {
  tip.ShowWindow(SW_SHOWNOACTIVATE);
  const int bottom = tip.GetWindowRect().bottom;
  tip.AddTipMessage(u"a@x");
  tip.AddTipMessage(u"b@x");
  tip.ClearTips();
  EXPECT_EQ(DuiGetCount(tip.List()), 0);
  EXPECT_EQ(tip.GetWindowRect().Height(), CMessageTipForm::kEmptyHeight);
  EXPECT_EQ(tip.GetWindowRect().bottom, bottom);
  EXPECT_FALSE(tip.IsWindowVisible());
}

TEST_F(MessageTipTest, Clicks_TellTheMainWindow) {
  tip.ShowWindow(SW_SHOWNOACTIVATE);
  tip.AddTipMessage(u"a@x");
  DuiSimulateClick(DuiFindItem(tip.List(), u"a@x"));
  Pump();
  ASSERT_EQ(owner.received.size(), 1u);
  EXPECT_EQ(owner.received[0].wParam, kTipOpenRow);
  // For a wParam of 0 OwnerWindow copies the CString behind lParam into key and deletes it, so
  // read key here and not the stale lParam.
  EXPECT_EQ(owner.received[0].key, u"a@x");  // a heap copy, freed by the receiver
  EXPECT_TRUE(tip.IsWindowVisible());         // a row click leaves the tip up
  struct Case {
    ISkinObjResBase* button;
    WPARAM wParam;
  } cases[] = {{tip.CheckAllButton(), kTipCheckAll}, {tip.IgnoreAllButton(), kTipIgnoreAll}};
  for (const auto& c : cases) {
    owner.received.clear();
    // Both buttons hide the tip, so it is shown again before each click.
    tip.ShowWindow(SW_SHOWNOACTIVATE);
    DuiSimulateClick(c.button);
    Pump();
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].wParam, c.wParam);
    EXPECT_EQ(owner.received[0].lParam, 0);
    EXPECT_FALSE(tip.IsWindowVisible());
  }
}

}  // namespace
