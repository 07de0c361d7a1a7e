// The form base: element look-up, one handler per kind of the kit's messages, Return on
// the default button and Esc closing a modal form, and the one window of a class.
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinForm.h"

namespace {

// Which handler got what.
struct Heard {
  std::string handler;
  ISkinObjResBase* element = nullptr;
  UINT msg = 0;
  int listEvent = 0;
};

// Puts what its handlers receive into one list in order of arrival, so a test can tell which
// handler took a message. OneOfAKind gets the object in the constructor, so Existing() finds the
// form even before Create().
class TestForm : public CSkinForm, public OneOfAKind<TestForm> {
 public:
  TestForm() : CSkinForm(u"DuiKitTest"), OneOfAKind<TestForm>(this) {}
  std::vector<Heard> heard;
  int createdElements = 0;
  // Read in OnFormCreated(), so it has to be set before Create() or DoModal() to have an effect.
  bool useDefault = false;

  // Returns copies and leaves the record as it is, so the same handler can be asked about again.
  std::vector<Heard> Take(const std::string& handler) const {
    std::vector<Heard> out;
    for (const Heard& h : heard)
      if (h.handler == handler) out.push_back(h);
    return out;
  }

 protected:
  int OnFormCreated() override {
    // Proves that elements can already be looked up inside this callback. The result is 2 if both
    // are found and 0 if either is missing; it is not a running count.
    createdElements = Element(u"BtnClick") && Element(u"StaDeep") ? 2 : 0;
    if (useDefault) SetDefaultButton(Element(u"BtnClick"));
    return 0;
  }
  void OnClick(ISkinObjResBase* element) override { heard.push_back({"click", element, 0, 0}); }
  void OnListNotify(const DUINotify* notify) override {
    // Hover and scroll notices are not among the steps the tests act out. Recorded, they could
    // upset the exact count of list notices.
    if (notify->eDuiMsgId == DUILIST_HOVER || notify->eDuiMsgId == DUILIST_SCROLL) return;
    heard.push_back({"list", notify->pItem, 0, notify->eDuiMsgId});
  }
  void OnEditChange(ISkinObjResBase* edit) override { heard.push_back({"edit", edit, 0, 0}); }
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    // Messages below 1000 and timer ticks stay out of the record. For the others wParam is kept as
    // an element pointer, and the base class still handles the message.
    if (msg >= 1000 && msg != WM_TIMER)
      heard.push_back({"other", reinterpret_cast<ISkinObjResBase*>(wParam), msg, 0});
    return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
};

class SkinFormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(TestSkin(), nullptr); }
  void TearDown() override { Pump(); }
};

TEST_F(SkinFormTest, Element_FoundDeepMissingOrUnboundIsNull) {
  TestForm form;
  EXPECT_EQ(form.Element(u"BtnClick"), nullptr);  // not made yet
  ASSERT_TRUE(form.Create());
  EXPECT_EQ(form.createdElements, 2);
  ASSERT_NE(form.Root(), nullptr);
  EXPECT_EQ(form.FormName(), u"DuiKitTest");
  ISkinObjResBase* deep = form.Element(u"StaDeep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(DuiGetName(deep), u"StaDeep");
  EXPECT_EQ(form.Element(u"StaTitle"),
            DuiFindChild(form.Root(), u"StaTitle", true));  // the first in form order
  // Look-up is by exact case, so "btnclick" does not find BtnClick, and an empty name must not
  // match some unnamed element.
  for (const char16_t* missing : {u"BtnNoSuch", u"", u"btnclick"})
    EXPECT_EQ(form.Element(missing), nullptr) << CStringToUtf8(missing);
}

TEST_F(SkinFormTest, UnknownForm_CreateFails) {
  class Unknown : public CSkinForm {
   public:
    Unknown() : CSkinForm(u"DuiNoSuchForm") {}
  } form;
  // After a failed Create() the object is still usable: the look-ups answer null instead of
  // reaching into a form that was not built.
  EXPECT_FALSE(form.Create());
  EXPECT_EQ(form.Root(), nullptr);
  EXPECT_EQ(form.Element(u"BtnClick"), nullptr);
}

TEST_F(SkinFormTest, Dispatch_EachMessageReachesItsHandler) {
  TestForm form;
  ASSERT_TRUE(form.Create());
  form.ShowWindow(SW_SHOW);
  ISkinObjResBase* list = form.Element(u"LisItems");
  DuiInsertItem(list, 0, u"a");
  ISkinObjResBase* item = DuiFindItem(list, u"a");
  ASSERT_NE(item, nullptr);

  DuiSimulateClick(form.Element(u"BtnClick"));
  DuiSimulateClick(item);
  DuiSimulateTyping(form.Element(u"EdtInput"), u"x");
  DuiSimulateFocus(form.Element(u"EdtInput"), true);
  // The click, list and edit notices are posted, so the handlers have run only once the queue is
  // pumped.
  Pump();

  const auto clicks = form.Take("click");
  // Two things were clicked, but the click on the row arrives as a list notice, so OnClick() hears
  // of the button alone.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].element, form.Element(u"BtnClick"));
  const auto lists = form.Take("list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].element, item);
  EXPECT_EQ(lists[0].listEvent, DUILIST_CLICK);
  const auto edits = form.Take("edit");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].element, form.Element(u"EdtInput"));
  // The rest goes on to the form as it came: the press before the click, the focus.
  std::vector<UINT> others;
  for (const Heard& h : form.Take("other")) others.push_back(h.msg);
  EXPECT_NE(std::find(others.begin(), others.end(), DUISM_LBUTTONDOWN), others.end());
  EXPECT_NE(std::find(others.begin(), others.end(), DUISM_EDITSETFOCUS), others.end());
  // These three kinds have handlers of their own. Seeing one here as well would mean that a form
  // handles the same action twice.
  for (UINT taken : {DUISM_LBUTTONUP, DUISM_LISTNOTIFY, DUISM_EDITCHANGE})
    EXPECT_EQ(std::find(others.begin(), others.end(), taken), others.end()) << taken;
}

// Return on a modal form: the default button's click while it is shown and enabled,
// nothing otherwise; Esc ends the form cancelled.
TEST_F(SkinFormTest, Keys_ReturnClicksDefaultButtonEscCancelsModal) {
  struct Case {
    const char* name;
    bool hidden;
    bool disabled;
    int clicks;
  } cases[] = {
      {"shown and enabled", false, false, 1},
      {"disabled", false, true, 0},
      {"hidden", true, false, 0},
  };
  for (const Case& c : cases) {
    TestForm form;
    form.useDefault = true;
    // Stays at -1 if the callback does not get as far as counting, which sets that apart from a
    // true count of 0.
    int clicksBeforeEsc = -1;
    // DoModal() returns only when the form ends, so the keys are sent from a zero timer that fires
    // inside its event loop. Esc comes last because it is what ends the form.
    QTimer::singleShot(0, [&] {
      ISkinObjResBase* button = form.DefaultButton();
      ASSERT_NE(button, nullptr) << c.name;
      DuiSetVisible(button, !c.hidden);
      DuiSetEnabled(button, !c.disabled);
      DuiSimulateKey(form.GetSafeHwnd(), VK_RETURN);
      // Counted without pumping first, so the default button's click has to reach OnClick() before
      // DuiSimulateKey() returns.
      clicksBeforeEsc = static_cast<int>(form.Take("click").size());
      DuiSimulateKey(form.GetSafeHwnd(), VK_ESCAPE);
    });
    // Also shows that Return did not end the form: with the button disabled, a Return taken as OK
    // would give IDOK here instead of IDCANCEL.
    EXPECT_EQ(form.DoModal(), IDCANCEL) << c.name;
    EXPECT_EQ(clicksBeforeEsc, c.clicks) << c.name;
  }
}

// Without a default button Return is the dialog's OK.
TEST_F(SkinFormTest, Keys_NoDefaultButtonReturnIsOk) {
  TestForm form;
  // useDefault stays false, so no button claims the key and Return itself ends the modal loop.
  QTimer::singleShot(0, [&] { DuiSimulateKey(form.GetSafeHwnd(), VK_RETURN); });
  EXPECT_EQ(form.DoModal(), IDOK);
  EXPECT_TRUE(form.Take("click").empty());
}

TEST_F(SkinFormTest, OneOfAKind_OpeningAgainRaisesTheOpenOne) {
  // Holds only while no other TestForm is alive, so forms in the other tests must be gone when
  // those tests end.
  EXPECT_EQ(TestForm::Existing(), nullptr);
  EXPECT_FALSE(TestForm::RaiseExisting());
  {
    auto form = std::make_unique<TestForm>();
    EXPECT_EQ(TestForm::Existing(), form.get());
    ASSERT_TRUE(form->Create());
    form->ShowWindow(SW_SHOW);
    // Minimized on purpose: raising has to restore the window as well, not merely bring it
    // forward.
    form->ShowWindow(SW_MINIMIZE);
    Pump();
    ASSERT_TRUE(form->IsIconic());
    EXPECT_TRUE(TestForm::RaiseExisting());
    Pump();
    EXPECT_FALSE(form->IsIconic());
    EXPECT_TRUE(form->IsWindowVisible());
    EXPECT_EQ(TestForm::Existing(), form.get());
  }
  // The form's destruction at the end of the scope has to clear the entry, or RaiseExisting()
  // would work on a dead object.
  EXPECT_EQ(TestForm::Existing(), nullptr);
  EXPECT_FALSE(TestForm::RaiseExisting());
}

}  // namespace
