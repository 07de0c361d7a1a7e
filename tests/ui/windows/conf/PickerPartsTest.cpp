// What the contact picker and the conference member picker share, seen in both: the
// search box (its hint, its close button and the search after the typing) and the
// delete button of the chosen row under the pointer.
#include <memory>

#include "ConfWindowFixture.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"

namespace {

struct OpenPicker {
  CSkinForm* form = nullptr;
  std::function<void()> close;
};

struct PickerCase {
  const char* name;
  const char16_t* hint;
  const char16_t* searchPage;
  const char16_t* chosenKey;  // a chosen row the user may take away
  std::function<OpenPicker(std::vector<CString>& result)> open;
};

class PickerPartsTest : public ConfWindowTest, public ::testing::WithParamInterface<PickerCase> {
 protected:
  void TearDown() override {
    DuiSetCursorPosForTests(nullptr);
    ConfWindowTest::TearDown();
  }
};

// Hovers a row of the chosen list as the kit reports it.
void Hover(CSkinForm* form, ISkinObjResBase* row) {
  auto* n = new DUINotify;
  n->eDuiMsgId = DUILIST_HOVER;
  n->pList = form->Element(u"LisContacts");
  n->pItem = row;
  n->iItem = DuiGetItemIndex(row);
  form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(n));
}

TEST_P(PickerPartsTest, SearchBoxAndChosenRowDeleteButton) {
  const PickerCase& c = GetParam();
  std::vector<CString> result;
  OpenPicker picker = c.open(result);
  ASSERT_NE(picker.form, nullptr);
  CSkinForm* form = picker.form;
  ConfPump();

  // The search box: no hint while it has the focus; the search runs after the typing, with
  // its page and close button shown; the close button empties it and leaves the page.
  ISkinObjResBase* search = form->Element(u"EdtSearch");
  ISkinObjResBase* close = form->Element(u"BtnSearchClose");
  ISkinObjResBase* page = form->Element(c.searchPage);
  ASSERT_NE(search, nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(DuiGetHintText(search), c.hint);
  DuiSimulateFocus(search, true);
  ConfPump();
  EXPECT_EQ(DuiGetHintText(search), u"");
  DuiSimulateTyping(search, u"13800000002");  // bob's mobile
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(page); }, 5000))
      << "the search page did not come";
  EXPECT_TRUE(DuiIsVisible(close));
  EXPECT_GE(DuiGetCount(form->Element(u"LisSearchResult")), 1);
  DuiSimulateClick(close);
  ConfPump();
  EXPECT_EQ(DuiGetText(search), u"");
  EXPECT_FALSE(DuiIsVisible(close));
  EXPECT_FALSE(DuiIsVisible(page));
  // Left empty, the box shows its hint again.
  DuiSimulateFocus(search, false);
  ConfPump();
  EXPECT_EQ(DuiGetHintText(search), c.hint);

  // The chosen row under the pointer shows its delete button until the pointer leaves.
  ISkinObjResBase* row = DuiFindItem(form->Element(u"LisContacts"), c.chosenKey);
  ASSERT_NE(row, nullptr);
  ISkinObjResBase* del = DuiFindChild(row, u"BtnDel", true);
  ASSERT_NE(del, nullptr);
  EXPECT_FALSE(DuiIsVisible(del));
  const RECT r = DuiGetScreenRect(row);
  const POINT inside{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  DuiSetCursorPosForTests(&inside);
  Hover(form, row);
  EXPECT_TRUE(DuiIsVisible(del));
  const POINT away{r.right + 500, r.bottom + 500};
  DuiSetCursorPosForTests(&away);
  EXPECT_TRUE(PumpUntil([&] { return !DuiIsVisible(del); }, 3000))
      << "the delete button stayed after the pointer left";
  // Its click takes the row away.
  Hover(form, row);
  DuiSimulateClick(del);
  ConfPump();
  EXPECT_EQ(DuiFindItem(form->Element(u"LisContacts"), c.chosenKey), nullptr);

  picker.close();
  ConfPump();
}

INSTANTIATE_TEST_SUITE_P(
    BothPickers, PickerPartsTest,
    ::testing::Values(PickerCase{"contact_picker", u"搜索", u"UifSearchResult", u"bob@example.org",
                                 [](std::vector<CString>& result) {
                                   static std::vector<CString> preselected{u"bob@example.org"};
                                   SelectContactsParam param;
                                   param.result = &result;
                                   param.preselected = &preselected;
                                   auto* form = new CSelectContactsForm(nullptr, param);
                                   if (!form->Create()) {
                                     delete form;
                                     return OpenPicker{};
                                   }
                                   form->ShowWindow(SW_SHOW);
                                   return OpenPicker{form, [form] { delete form; }};
                                 }},
                      PickerCase{"conference_picker", u"搜索或添加号码", u"UifSearchContent",
                                 u"bob@example.org~13800000002",
                                 [](std::vector<CString>&) {
                                   CConfAddUserForm* form =
                                       CConfAddUserForm::ShowConfAddUserForm(0);
                                   if (!form) return OpenPicker{};
                                   ConfPump();
                                   ISkinObjResBase* bob =
                                       DuiFindItem(form->Element(u"LisMembers"),
                                                   u"bob@example.org~13800000002");
                                   DuiSimulateClick(DuiFindChild(bob, u"CkbSelect", true));
                                   ConfPump();
                                   return OpenPicker{
                                       form, [] {
                                         if (CConfAddUserForm* f = CConfAddUserForm::Existing())
                                           DuiSimulateClick(f->Element(u"BtnClose"));
                                       }};
                                 }}),
    [](const ::testing::TestParamInfo<PickerCase>& info) { return std::string(info.param.name); });

}  // namespace
