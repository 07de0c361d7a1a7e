// The emoticon picker: filled from the catalogue, a click chooses, a press on one
// picture released on another chooses nothing, losing the activation chooses nothing
// once, and only the last opener hears the choice.
#include <gtest/gtest.h>

#include "core/log/InstallRoot.h"
#include "core/smiley/SmileyCatalogue.h"
#include "tests/ui/shell/common/WindowTestSupport.h"
#include "ui/shell/common/SmileyForm.h"

namespace {

// The picker is a single shared instance. The install root is set before the first Instance call,
// and TearDown destroys the picker so that no callback or pressed item carries over into the next
// test.
class SmileyFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_SOURCE_DIR));
    ASSERT_NE(TestSkin(), nullptr);
    picker = CSmileyForm::Instance();
    ASSERT_NE(picker, nullptr);
    ASSERT_GT(DuiGetCount(picker->List()), 1);
  }
  void TearDown() override { CSmileyForm::DestroyInstance(); }

  // Appends each answer, so a test sees how often the callback ran as well as what it was given;
  // an empty key counts as an entry too.
  void Open(std::vector<CString>* into) {
    picker->ShowSmileyForm([into](const CString& key) { into->push_back(key); }, 100, 400);
    Pump();
  }
  ISkinObjResBase* Logo(int index) { return DuiFindChild(DuiGetItem(picker->List(), index), u"Logo", true); }
  void Release(int index) {
    auto* notify = new DUINotify;
    notify->eDuiMsgId = DUILIST_CLICK;
    notify->pList = picker->List();
    notify->pItem = DuiGetItem(picker->List(), index);
    notify->iItem = index;
    picker->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(notify), 0);
  }

  CSmileyForm* picker = nullptr;
};

TEST_F(SmileyFormTest, Items_AreTheBaseEmoticonsInCatalogueOrder) {
  const auto base = SmileyCatalogue::Instance().GetBaseList();
  ASSERT_EQ(DuiGetCount(picker->List()), static_cast<int>(base.size()));
  for (size_t i = 0; i < base.size(); ++i) {
    ISkinObjResBase* item = DuiGetItem(picker->List(), static_cast<int>(i));
    // The item's name holds the picture's path, which is also the value a click hands over.
    EXPECT_EQ(DuiGetItemName(item), base[i].Path);
    EXPECT_EQ(DuiGetToolTipText(Logo(static_cast<int>(i))), base[i].Text);
    EXPECT_TRUE(DuiHasImage(Logo(static_cast<int>(i))));
  }
}

TEST_F(SmileyFormTest, Click_HidesAndHandsOverThePicture) {
  std::vector<CString> chosen;
  Open(&chosen);
  ASSERT_TRUE(picker->IsWindowVisible());
  DuiSimulateClick(Logo(2));
  Pump();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], DuiGetItemName(DuiGetItem(picker->List(), 2)));
  EXPECT_FALSE(picker->IsWindowVisible());
}

TEST_F(SmileyFormTest, PressOnOneReleaseOnAnother_ChoosesNothing) {
  std::vector<CString> chosen;
  Open(&chosen);
  picker->SendMessage(DUISM_LBUTTONDOWN, reinterpret_cast<WPARAM>(Logo(0)), 0);
  EXPECT_EQ(picker->PressedIndex(), 0);
  // Item 1 does not match the pressed index 0, so the callback stays silent and the picker stays
  // up for another try.
  Release(1);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(picker->IsWindowVisible());
}

TEST_F(SmileyFormTest, LosingActivation_HandsOverEmptyOnce) {
  std::vector<CString> chosen;
  Open(&chosen);
  // A wParam of 0 says the window is being deactivated. The first message hides the picker and
  // answers with an empty key; the repeat must not answer again.
  picker->SendMessage(WM_NCACTIVATE, 0, 0);
  picker->SendMessage(WM_NCACTIVATE, 0, 0);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_TRUE(chosen[0].IsEmpty());
  EXPECT_FALSE(picker->IsWindowVisible());
}

TEST_F(SmileyFormTest, SecondOpener_ReplacesTheFirst) {
  std::vector<CString> first, second;
  Open(&first);
  // The picker is still open for the first caller here. Its callback is replaced without being
  // run, not even with an empty key.
  Open(&second);
  DuiSimulateClick(Logo(1));
  Pump();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.size(), 1u);
}

}  // namespace
