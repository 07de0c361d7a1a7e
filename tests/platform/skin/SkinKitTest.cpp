/*
 * Drives the kit's free functions against a real form, real menus and real pictures, and checks
 * what they return and which messages reach the window. Most tests use a fixture that opens a
 * fresh RecordingWindow. The usual path is to act through a setter or a DuiSimulate function, call
 * Pump() so that posted messages are delivered, then read them with Take(), where wParam carries
 * the element. Tests about keys, menu owners and window handles build their own window instead.
 * Element pointers belong to the form or list they came from and go stale with it.
 */
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>

#include <memory>
#include <new>
#include <utility>

#include "platform/base/TextConv.h"
#include "platform/skin/internal/SkinInternals.h"

#include "KitFixture.h"

namespace {

// A new form for each test means that changed texts, rows and states do not carry over to the next
// one.
class SkinKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    window = std::make_unique<RecordingWindow>(u"DuiKitTest");
    ASSERT_TRUE(window->Create());
    window->ShowWindow(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    window.reset();
    Pump();
  }
  ISkinObjResBase* E(const char16_t* name) { return window->Find(name); }

  std::unique_ptr<RecordingWindow> window;
};

TEST_F(SkinKitTest, DuiFindChild_DirectFindsOnlyChildrenDeepFindsDescendants) {
  ISkinObjResBase* root = window->root;
  ISkinObjResBase* back = DuiFindChild(root, u"UifBack", false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(DuiFindChild(root, u"StaDeep", false), nullptr);
  EXPECT_NE(DuiFindChild(root, u"StaDeep", true), nullptr);
  EXPECT_NE(DuiFindChild(back, u"UifInner", false), nullptr);
  // UifDeeper lies below UifBack but not directly, so the direct search must stop before it.
  EXPECT_EQ(DuiFindChild(back, u"UifDeeper", false), nullptr);
  // Inside a tab page: the page is a direct element of the tab, unnamed inner widgets
  // of the toolkit are see-through.
  ISkinObjResBase* tabs = DuiFindChild(back, u"TabPages", false);
  EXPECT_NE(DuiFindChild(tabs, u"UifPageOne", false), nullptr);
  EXPECT_EQ(DuiFindChild(root, u"NoSuchElement", true), nullptr);
  EXPECT_EQ(DuiFindChild(nullptr, u"UifBack", true), nullptr);
  // An empty name finds nothing, even though the toolkit's inner widgets have no name and could
  // otherwise match.
  EXPECT_EQ(DuiFindChild(root, u"", true), nullptr);
}

TEST_F(SkinKitTest, DuiFindChild_RepeatedNameDeepTakesFirstInPreOrder) {
  ISkinObjResBase* first = DuiFindChild(window->root, u"StaTitle", true);
  EXPECT_EQ(DuiGetText(first), u"控件测试");
  // The name StaTitle occurs twice in the form. Starting from the root gives the first one, and
  // starting from UifInner gives the one inside it, so the starting point decides which is meant.
  ISkinObjResBase* inner = DuiFindChild(window->root, u"UifInner", true);
  EXPECT_EQ(DuiGetText(DuiFindChild(inner, u"StaTitle", true)), u"第二个标题");
}

TEST_F(SkinKitTest, Helpers_StaleOrNullElementYieldEmptyAndIgnoreSetters) {
  ISkinObjResBase* item = DuiGetItem(E(u"LisItems"), DuiInsertItem(E(u"LisItems"), 0, u"k1"));
  ASSERT_NE(item, nullptr);
  DuiRemoveItem(item);
  Pump();  // the row is gone now
  // The removed row's pointer is not null, so a plain null check would let it through. The helpers
  // have to recognise it as gone without reading from it.
  for (ISkinObjResBase* element : {item, static_cast<ISkinObjResBase*>(nullptr)}) {
    EXPECT_EQ(DuiGetText(element), u"");
    EXPECT_EQ(DuiGetItemName(element), u"");
    EXPECT_FALSE(DuiIsVisible(element));
    EXPECT_EQ(DuiGetIntValue(element), 0);
    EXPECT_EQ(DuiGetCount(element), 0);
    // Setters give no result to compare here; the check is that the calls return without touching
    // the removed row.
    DuiSetText(element, u"x");
    DuiSetVisible(element, true);
  }
}

TEST_F(SkinKitTest, Texts_SetAndReadBackPerElementKind) {
  // These two must come before the loop, which fills EdtInput and would spoil the check for an
  // element without text.
  EXPECT_EQ(DuiGetText(E(u"EdtInput")), u"");  // never set
  EXPECT_EQ(DuiGetText(E(u"LgoPicture")), u"");
  // One case per kind of element: label, button, edit field, check box and container.
  struct Case {
    const char16_t* name;
    const char16_t* text;
  } cases[] = {{u"StaDeep", u"文本"}, {u"BtnClick", u"按钮"}, {u"EdtInput", u"输入"},
               {u"CkbOption", u"勾选"}, {u"UifInner", u"容器文本"}};
  for (const auto& c : cases) {
    DuiSetText(E(c.name), c.text);
    EXPECT_EQ(DuiGetText(E(c.name)), c.text) << CStringToUtf8(c.name);
    DuiSetCaption(E(c.name), c.text);
    EXPECT_EQ(DuiGetCaption(E(c.name)), c.text) << CStringToUtf8(c.name);
  }
  DuiSetHintText(E(u"EdtInput"), u"搜索");
  EXPECT_EQ(DuiGetHintText(E(u"EdtInput")), u"搜索");
  DuiSetToolTipText(E(u"BtnClick"), u"按Enter键发送");
  EXPECT_EQ(DuiGetToolTipText(E(u"BtnClick")), u"按Enter键发送");
}

TEST_F(SkinKitTest, States_VisibilityFollowsContainersAndValuesReadBack) {
  EXPECT_TRUE(DuiIsVisible(E(u"BtnClick")));
  // Only the container is hidden. The button's own setting is left alone, so showing the container
  // again is enough to bring the button back.
  DuiSetVisible(E(u"UifInner"), false);
  EXPECT_FALSE(DuiIsVisible(E(u"BtnClick")));  // its container is hidden
  DuiSetVisible(E(u"UifInner"), true);
  EXPECT_TRUE(DuiIsVisible(E(u"BtnClick")));

  EXPECT_EQ(DuiGetCheckState(E(u"CkbOption")), 0);
  DuiSetCheckState(E(u"CkbOption"), 1);
  EXPECT_EQ(DuiGetCheckState(E(u"CkbOption")), 1);
  // Nothing in this test sets RdbA; the form starts with it checked. In the same way the progress
  // value of 40 below comes from the form.
  EXPECT_EQ(DuiGetCheckState(E(u"RdbA")), 1);

  DuiSetEnabled(E(u"BtnClick"), false);
  EXPECT_FALSE(DuiIsEnabled(E(u"BtnClick")));
  EXPECT_EQ(DuiGetIntValue(E(u"PgbProgress")), 40);
  DuiSetIntValue(E(u"PgbProgress"), 75);
  EXPECT_EQ(DuiGetIntValue(E(u"PgbProgress")), 75);
  EXPECT_EQ(DuiGetCount(E(u"TabPages")), 2);
  DuiAddComboItem(E(u"CmbChoice"), u"一");
  DuiAddComboItem(E(u"CmbChoice"), u"二");
  EXPECT_EQ(DuiGetCount(E(u"CmbChoice")), 2);
  // Choices count from zero, so 1 selects the second entry.
  DuiSetComboSel(E(u"CmbChoice"), 1);
  EXPECT_EQ(DuiGetComboText(E(u"CmbChoice")), u"二");
  DuiSetOpacity(E(u"StaDeep"), 85);
  EXPECT_EQ(DuiGetOpacity(E(u"StaDeep")), 85);
  EXPECT_TRUE(DuiSetFocus(E(u"EdtInput")));
  EXPECT_TRUE(DuiHasFocus(E(u"EdtInput")));
  EXPECT_FALSE(DuiHasFocus(E(u"BtnClose")));
  // Programmatic changes report nothing to the window.
  DuiSetText(E(u"EdtInput"), u"程序");
  DuiSetIntValue(E(u"TabPages"), 1);
  Pump();
  // Checked after Pump(), since a wrongly posted notice would not have arrived before it.
  EXPECT_TRUE(window->Take(DUISM_EDITCHANGE).empty());
  EXPECT_TRUE(window->Take(DUISM_TABITEMSELECTCHANGED).empty());
}

TEST_F(SkinKitTest, Rects_ElementKeepsLayoutPlaceAndTakesSize) {
  ISkinObjResBase* name = E(u"StaDeep");
  RECT r = DuiGetRect(name);
  // Only the right edge moves. With a left edge of 20, for instance, right becomes 77 and the
  // width 57.
  r.right = r.left + 57;
  DuiSetRect(name, r);
  // The rectangle is asked for again, so this tests what the element took and not the local copy.
  EXPECT_EQ(DuiGetRect(name).Width(), 57);
}

TEST_F(SkinKitTest, Items_KeysFindRemoveAndSelection) {
  ISkinObjResBase* list = E(u"LisItems");
  EXPECT_EQ(DuiInsertItem(list, 0, u"alice@x"), 0);
  // Both calls pass 0 and yet bob lands at 1: the second argument is not a position. Rows are
  // appended, and the return value is the new row's index.
  EXPECT_EQ(DuiInsertItem(list, 0, u"bob@x"), 1);
  EXPECT_EQ(DuiGetCount(list), 2);
  ISkinObjResBase* bob = DuiFindItem(list, u"bob@x");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(DuiGetItemName(bob), u"bob@x");
  EXPECT_EQ(DuiGetItemIndex(bob), 1);
  EXPECT_EQ(DuiGetItemList(bob), list);
  EXPECT_EQ(DuiFindItem(list, u"carol@x"), nullptr);
  // Item children: direct and deep look-ups inside a row.
  EXPECT_NE(DuiFindChild(bob, u"StaName", false), nullptr);
  DuiSetText(DuiFindChild(bob, u"StaName", false), u"Bob");
  EXPECT_EQ(DuiGetText(DuiFindChild(bob, u"StaName", false)), u"Bob");
  EXPECT_FALSE(DuiTestItemFlag(bob, DUIITEM_SELECTED));
  DuiSelectItem(bob);
  EXPECT_TRUE(DuiTestItemFlag(bob, DUIITEM_SELECTED));
  EXPECT_EQ(DuiGetSelectedItem(list), bob);
  DuiSetItemTag(bob, 42);
  // A row's tag is read through the general value getter, which answers by the kind of element it
  // is given.
  EXPECT_EQ(DuiGetIntValue(bob), 42);
  EXPECT_TRUE(DuiRemoveItem(DuiFindItem(list, u"alice@x")));
  // Indexes close up at once: bob moves from 1 to 0 without a Pump(). An index kept across a
  // removal is therefore no longer reliable, while the element pointer still is.
  EXPECT_EQ(DuiGetItemIndex(bob), 0);
  DuiRemoveAllItems(list);
  EXPECT_EQ(DuiGetCount(list), 0);
  // Emptying the list must also drop the selection, or the getter would hand out bob's stale
  // pointer.
  EXPECT_EQ(DuiGetSelectedItem(list), nullptr);
}

TEST_F(SkinKitTest, Trees_ChildrenFollowParentAndCollapse) {
  ISkinObjResBase* tree = E(u"LisItems");
  ISkinObjResBase* dept = DuiInsertRootItem(tree, 1, 0, u"dept-1");
  ISkinObjResBase* other = DuiInsertRootItem(tree, 2, 0, u"dept-2");
  ISkinObjResBase* member = DuiInsertChildItem(tree, 10, 1, u"m@x");
  ASSERT_NE(member, nullptr);
  // No item has id 99, so the child is refused and not placed at the root.
  EXPECT_EQ(DuiInsertChildItem(tree, 11, 99, u"orphan"), nullptr);
  EXPECT_EQ(DuiGetItemIndex(member), 1);  // right after its parent, before dept-2
  EXPECT_EQ(DuiGetItemIndex(other), 2);
  EXPECT_EQ(DuiGetTreeItem(tree, 10), member);
  EXPECT_FALSE(DuiIsItemExpanded(dept));
  // The index counts collapsed rows too: member is at 1 although it is not visible yet.
  EXPECT_FALSE(DuiIsVisible(member));
  DuiSetItemExpanded(dept, true);
  EXPECT_TRUE(DuiIsVisible(member));
  DuiRemoveItem(dept);  // its child goes with it
  // Three rows stood in the tree, dept-1, m@x and dept-2. Removing dept-1 takes m@x along and
  // leaves 1, which also shows that the refused orphan left no row behind.
  EXPECT_EQ(DuiGetCount(tree), 1);
  EXPECT_EQ(DuiGetTreeItem(tree, 10), nullptr);
}

TEST_F(SkinKitTest, Messages_EachUserActionReachesTheWindowWithItsElement) {
  ISkinObjResBase* button = E(u"BtnClick");
  DuiSimulateClick(button);
  DuiSimulateDoubleClick(E(u"StaDeep"));
  DuiSimulateRightClick(E(u"UifInner"));
  DuiSimulateTabChoice(E(u"TabPages"), 1);
  // The entries have to exist before the choice: index 1 needs two of them.
  DuiAddComboItem(E(u"CmbChoice"), u"一");
  DuiAddComboItem(E(u"CmbChoice"), u"二");
  DuiSimulateComboChoice(E(u"CmbChoice"), 1);
  DuiSimulateTyping(E(u"EdtInput"), u"ab");
  DuiSimulateFocus(E(u"EdtInput"), true);
  DuiSimulateFocus(E(u"EdtInput"), false);
  Pump();

  // For tab and combo messages lParam is the chosen index; for the others listed it is 0.
  struct Expect {
    UINT msg;
    const char16_t* element;
    LPARAM lParam;
  } expected[] = {
      {DUISM_LBUTTONDOWN, u"BtnClick", 0},
      {DUISM_LBUTTONUP, u"BtnClick", 0},
      {DUISM_LBUTTONDBCLICK, u"StaDeep", 0},
      {DUISM_RBUTTONDOWN, u"UifInner", 0},
      {DUISM_TABITEMSELECTCHANGED, u"TabPages", 1},
      {DUISM_COMBOSELCHANGE, u"CmbChoice", 1},
      {DUISM_COMBOSELENDOK, u"CmbChoice", 1},
      {DUISM_EDITCHANGE, u"EdtInput", 0},
      {DUISM_EDITSETFOCUS, u"EdtInput", 0},
      {DUISM_EDITKILLFOCUS, u"EdtInput", 0},
  };
  for (const auto& e : expected) {
    // Looks at the first message of each kind, so the table checks sender and lParam but not the
    // order between kinds.
    auto got = window->Take(e.msg);
    ASSERT_FALSE(got.empty()) << e.msg;
    EXPECT_EQ(reinterpret_cast<ISkinObjResBase*>(got.front().wParam), E(e.element)) << e.msg;
    EXPECT_EQ(got.front().lParam, e.lParam) << e.msg;
  }
  // One click: one release message, not one per container the event passed.
  int buttonClicks = 0;
  for (const auto& m : window->Take(DUISM_LBUTTONUP)) {
    if (reinterpret_cast<ISkinObjResBase*>(m.wParam) == button) ++buttonClicks;
  }
  EXPECT_EQ(buttonClicks, 1);
  EXPECT_EQ(window->Take(DUISM_EDITCHANGE).size(), 2u);  // a change per typed letter
}

TEST_F(SkinKitTest, Messages_ListNotificationsCarryItemIndexAndChild) {
  ISkinObjResBase* list = E(u"LisItems");
  DuiInsertItem(list, 0, u"a");
  DuiInsertItem(list, 0, u"b");
  ISkinObjResBase* b = DuiFindItem(list, u"b");
  DuiSimulateClick(b);
  DuiSimulateDoubleClick(b);
  DuiSimulateRightClick(b);
  // A button inside a row reports twice over: as its own press and release, and through the list
  // as a click on the row's child.
  DuiSimulateClick(DuiFindChild(b, u"BtnAction", false));
  Pump();
  std::vector<int> codes;
  for (const auto& m : window->Take(DUISM_LISTNOTIFY)) {
    // Hover and scroll notices are skipped because the exact sequence is compared below.
    if (m.notify.eDuiMsgId == DUILIST_HOVER || m.notify.eDuiMsgId == DUILIST_SCROLL) continue;
    EXPECT_EQ(m.notify.pList, list);
    EXPECT_EQ(m.notify.pItem, b);
    // Row "a" was inserted first and holds index 0, so "b" is at 1.
    EXPECT_EQ(m.notify.iItem, 1);
    codes.push_back(m.notify.eDuiMsgId);
    if (m.notify.eDuiMsgId == DUILIST_CHILDCLICK) {
      EXPECT_EQ(m.notify.childName, u"BtnAction");
    }
  }
  // click; double click (its first click, the double click, the click of its release);
  // right click; the child button's click on the row and on the child.
  const std::vector<int> want = {DUILIST_CLICK,  DUILIST_CLICK,  DUILIST_DBLCLICK,
                                 DUILIST_CLICK,  DUILIST_RCLICK, DUILIST_CLICK,
                                 DUILIST_CHILDCLICK};
  // Compares length and order together: 1 code for the click, 3 for the double click, 1 for the
  // right click and 2 for the child button make 7.
  EXPECT_EQ(codes, want);
  EXPECT_TRUE(DuiTestItemFlag(b, DUIITEM_SELECTED));
  auto clicks = window->Take(DUISM_LBUTTONUP);
  // Clicks on the row itself come only as list notices. If rows sent a release message too, this
  // count would be above 1.
  ASSERT_EQ(clicks.size(), 1u);  // only the button inside the row
  EXPECT_EQ(reinterpret_cast<ISkinObjResBase*>(clicks.front().wParam),
            DuiFindChild(b, u"BtnAction", false));
}

TEST_F(SkinKitTest, Messages_PostedToADestroyedWindowAreDropped) {
  DuiSimulateClick(E(u"BtnClick"));
  DuiInsertItem(E(u"LisItems"), 0, u"a");
  DuiSimulateClick(DuiFindItem(E(u"LisItems"), u"a"));  // a heap record is in flight
  // There must be no Pump() between the clicks and this call, or they would be delivered and the
  // test would no longer cover messages still in flight.
  window->DestroyWindow();
  Pump();  // nothing is delivered, the record is freed (checked under ASan)
  EXPECT_TRUE(window->messages.empty());
}

TEST(SkinMenuTest, Menus_ItemsByIdVisibilityAndCommandToOwner) {
  ASSERT_NE(TestSkin(), nullptr);
  ISkinMenu* tray = DuiGetMenu(TestSkin(), u"PmTray");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(DuiGetMenu(TestSkin(), u"PmNoSuchMenu"), nullptr);
  EXPECT_TRUE(DuiIsMenuItemVisible(tray, 1));
  DuiShowMenuItem(tray, 1, false);
  EXPECT_FALSE(DuiIsMenuItemVisible(tray, 1));
  // Shown again because the menu comes from the skin and not from a window that goes away with the
  // test.
  DuiShowMenuItem(tray, 1, true);
  EXPECT_EQ(DuiGetMenuItemText(tray, 4), u"退出");

  ISkinMenu* contacts = DuiGetMenu(TestSkin(), u"PmContacts");
  ISkinMenu* call = DuiGetSubMenu(contacts, 0);
  ASSERT_NE(call, nullptr);
  // Starts from an empty submenu whatever it held before, so that the checks for nothing visible
  // have a known state.
  DuiRemoveAllMenuItems(call);
  EXPECT_FALSE(DuiHasVisibleItem(call));
  EXPECT_FALSE(DuiPopupMenu(call, nullptr, 0, 0));  // nothing to show
  EXPECT_EQ(DuiAddMenuItem(call, 23, 0, u"手机:13800000000", u"", 0, 0, false, false), 0);
  EXPECT_TRUE(DuiHasVisibleItem(call));

  RecordingWindow owner(u"DuiKitTest");
  ASSERT_TRUE(owner.Create());
  // The call returns while the menu is still open, which is why the choice can be simulated on the
  // next line.
  ASSERT_TRUE(DuiPopupMenu(tray, owner.GetSafeHwnd(), 10, 10));
  DuiSimulateMenuChoice(tray, 3);
  ASSERT_TRUE(DuiPopupMenu(contacts, owner.GetSafeHwnd(), 10, 10));
  DuiSimulateMenuChoice(call, 23);  // a submenu's choice reaches the top menu's owner
  Pump();
  auto commands = owner.Take(DUISM_MENUCOMMAND);
  ASSERT_EQ(commands.size(), 2u);
  // wParam carries the item's id here, not an element pointer, and the commands arrive in the
  // order chosen.
  EXPECT_EQ(commands[0].wParam, 3u);
  EXPECT_EQ(commands[1].wParam, 23u);
}

TEST(SkinResourceTest, Images_ByNameAndUnknownIsNull) {
  ASSERT_NE(TestSkin(), nullptr);
  ISkinImage* pc = DuiGetImage(TestSkin(), u"lgo_state_pc");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(DuiGetImageName(pc), u"lgo_state_pc");
  EXPECT_EQ(DuiGetImage(TestSkin(), u"no_such_picture"), nullptr);
  // An unknown form name is answered with null, as an unknown picture or menu is, so callers have
  // to test the result.
  EXPECT_EQ(DuiCreateForm(u"NoSuchForm", nullptr, TestSkin()), nullptr);
}

// Counts keys, OKs and cancels. OnOK() and OnCancel() do not call the base class, so Return and
// Esc leave the window open and one test can send several keys.
class KeyWindow : public RecordingWindow {
 public:
  KeyWindow() : RecordingWindow(u"DuiKitTest") {}
  std::vector<UINT> keys;
  int cancels = 0;
  int oks = 0;
  bool swallowReturn = false;

 protected:
  BOOL PreTranslateMessage(MSG* msg) override {
    // Recorded before the decision to swallow, so a swallowed Return still shows up in keys.
    if (msg->message == WM_KEYDOWN) keys.push_back(static_cast<UINT>(msg->wParam));
    // A true result ends the key's way here: the dialog does not go on to OnOK().
    return swallowReturn && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN;
  }
  void OnOK() override { ++oks; }
  void OnCancel() override { ++cancels; }
};

TEST(SkinDialogTest, Keys_PreTranslateFirstThenDialogDefaults) {
  ASSERT_NE(TestSkin(), nullptr);
  KeyWindow window;
  ASSERT_TRUE(window.Create());
  window.ShowWindow(SW_SHOW);
  DuiSimulateKey(window.GetSafeHwnd(), VK_RETURN);
  DuiSimulateKey(window.GetSafeHwnd(), VK_ESCAPE);
  window.swallowReturn = true;
  DuiSimulateKey(window.GetSafeHwnd(), VK_RETURN);
  // The second Return is seen but swallowed, so keys holds three entries while oks stays at 1.
  EXPECT_EQ(window.keys, (std::vector<UINT>{VK_RETURN, VK_ESCAPE, VK_RETURN}));
  EXPECT_EQ(window.oks, 1);
  EXPECT_EQ(window.cancels, 1);
}

// Keys typed fast can come in events at one address in one millisecond: each is a key
// of its own, routed once; the same event climbing to the parents is not routed again.
TEST(SkinDialogTest, Keys_TwoKeysInOneMillisecondAtOneAddress_BothRouted) {
  ASSERT_NE(TestSkin(), nullptr);
  KeyWindow window;
  ASSERT_TRUE(window.Create());
  window.ShowWindow(SW_SHOW);
  QWidget* root = skin::W(window.root);
  ASSERT_NE(root, nullptr);
  // Takes the first widget below the root, so that the event has parents to climb through; the
  // root itself serves if there is none.
  QWidget* inner = root->findChildren<QWidget*>().value(0, root);
  // Raw storage that both events are built in, one after the other, so that they surely share an
  // address.
  alignas(QKeyEvent) unsigned char slot[sizeof(QKeyEvent)];
  for (auto [key, text] : {std::pair{Qt::Key_8, QStringLiteral("8")}, std::pair{Qt::Key_Return, QStringLiteral("\r")}}) {
    auto* event = new (slot) QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Both events carry the same time. A filter for repeats that compared address and timestamp
    // alone would take Return for the "8" again and drop it.
    event->setTimestamp(5);
    // Delivery is direct and finished on return, so the event can be destroyed right after.
    QCoreApplication::sendEvent(inner, event);
    // An object made by placement new needs its destructor called by hand. There must be no
    // delete, as the storage is the local array and is used again for the next key.
    event->~QKeyEvent();
  }
  EXPECT_EQ(window.keys, (std::vector<UINT>{'8', VK_RETURN}));
  EXPECT_EQ(window.oks, 1);
}

TEST(SkinDialogTest, ClassName_FindWindowFindsTheDialog) {
  ASSERT_NE(TestSkin(), nullptr);
  RecordingWindow window(u"DuiKitTest");
  window.SetClassName(u"ZALV_Test_Dialog");
  ASSERT_TRUE(window.Create());
  EXPECT_EQ(FindWindow(u"ZALV_Test_Dialog"), window.GetSafeHwnd());
  EXPECT_EQ(CDialog::FromHandle(window.GetSafeHwnd()), &window);
  // Kept in a local because the checks below ask about the old handle after the window is gone.
  const HWND hwnd = window.GetSafeHwnd();
  window.DestroyWindow();
  EXPECT_FALSE(IsWindow(hwnd));
  // The link from handle to dialog has to go with the window, or a late look-up would return an
  // object that no longer stands for one.
  EXPECT_EQ(CDialog::FromHandle(hwnd), nullptr);
}

}  // namespace

#include "platform/skin/CustomBtn.h"

namespace {

TEST(CustomBtnTest, StatesAndPictures) {
  ASSERT_NE(TestSkin(), nullptr);
  PngPicture missing;
  // An id without a picture gives 0 and leaves the target null, so a caller can test either.
  EXPECT_EQ(LoadPngResource(missing, 999999), 0);
  EXPECT_TRUE(missing.IsNull());
  RecordingWindow window(u"DuiKitTest");
  ASSERT_TRUE(window.Create());
  // Declared after the window, so it is destroyed before its parent.
  CCustomBtn button;
  ASSERT_TRUE(button.Create(&window, RECT{10, 10, 42, 42}, 1001));
  EXPECT_EQ(button.CurrentState(), CCustomBtn::kNormal);
  button.EnableWindow(false);
  EXPECT_EQ(button.CurrentState(), CCustomBtn::kDisabled);
  button.EnableWindow(true);
  // Polls once by hand, so the test does not have to wait for a timer.
  button.PollHover();  // the cursor is elsewhere: no hover, no timer
  EXPECT_EQ(button.CurrentState(), CCustomBtn::kNormal);
  EXPECT_FALSE(button.IsHoverTimerRunning());
}

// A picture given as bytes shows in every label given the same bytes and in no other:
// the rows of a list share what one of them decoded, never another row's picture, and a
// label of another size gets it at its own size.
TEST_F(SkinKitTest, Pictures_SameBytesShowTheSamePicture_OtherBytesTheirOwn) {
  // Encodes a 64 by 64 square of one colour as PNG bytes. With a single colour, scaling does not
  // change what the centre pixel shows.
  auto png = [](const QColor& color) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  };
  const std::vector<unsigned char> red = png(Qt::red), blue = png(Qt::blue), green = png(Qt::green);
  ISkinObjResBase* list = E(u"LisItems");
  ASSERT_NE(list, nullptr);
  std::vector<ISkinObjResBase*> heads;
  for (const char16_t* key : {u"a", u"b", u"c"}) {
    ISkinObjResBase* row = DuiInsertItemFromTemplate(list, u"DuiConversationItem", key);
    heads.push_back(DuiFindChild(row, u"LgoHead", true));
    // Checked once here, as the code below uses the result of the same cast without testing it.
    ASSERT_NE(qobject_cast<QLabel*>(skin::W(heads.back())), nullptr);
  }
  Pump();
  auto shown = [](ISkinObjResBase* head) {
    // Samples the centre, away from edges that scaling might blend. A label without a picture
    // gives an empty string, which matches the initial entries of expected.
    const QImage image = qobject_cast<QLabel*>(skin::W(head))->pixmap().toImage();
    return image.isNull() ? QString()
                          : image.pixelColor(image.width() / 2, image.height() / 2).name();
  };
  // The order makes rows share a picture and then part again. After step 2 the heads are red,
  // blue, red; step 3 turns head 0 blue while head 2 must stay red; the end is green, red, green.
  const struct {
    size_t head;
    const std::vector<unsigned char>* bytes;
    QColor color;
  } steps[] = {{0, &red, Qt::red},    {1, &blue, Qt::blue},   {2, &red, Qt::red},
               {0, &blue, Qt::blue},  {2, &green, Qt::green}, {1, &red, Qt::red},
               {0, &green, Qt::green}};
  std::vector<QString> expected(heads.size());
  int step = 0;
  for (const auto& s : steps) {
    ASSERT_TRUE(DuiSetImageData(heads[s.head], *s.bytes)) << "step " << step;
    expected[s.head] = s.color.name();
    // Looks at all heads after each step, so a picture that slips into another row is caught at
    // the step that caused it.
    for (size_t i = 0; i < heads.size(); ++i)
      EXPECT_EQ(shown(heads[i]), expected[i]) << "step " << step << " head " << i;
    ++step;
  }
  // Another size: scaled to its own.
  auto fitted = [](QWidget* label) {
    // The largest square that fits the label: for a label of 40 by 20 the result is 20 by 20.
    return QSize(64, 64).scaled(label->size(), Qt::KeepAspectRatio);
  };
  QWidget* small = skin::W(heads[2]);
  QWidget* full = skin::W(heads[1]);
  const QSize other = small->size() / 2;
  // Halving a very small label could give a size of 0, and the checks below would then mean
  // nothing.
  ASSERT_FALSE(other.isEmpty());
  small->setFixedSize(other);
  Pump();
  // Head 1 still shows these same bytes at the full size, so a shared picture must not be reused
  // here without scaling it to the smaller label.
  ASSERT_TRUE(DuiSetImageData(heads[2], red));
  EXPECT_EQ(qobject_cast<QLabel*>(small)->pixmap().size(), fitted(small));
  EXPECT_EQ(shown(heads[2]), QColor(Qt::red).name());
  EXPECT_EQ(qobject_cast<QLabel*>(full)->pixmap().size(), fitted(full));
  // Guards the test itself: if both labels fitted the same size, the two size checks above could
  // not tell a wrongly shared picture from a right one.
  EXPECT_NE(fitted(small), fitted(full));
}

}  // namespace
