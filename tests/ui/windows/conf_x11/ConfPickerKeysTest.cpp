// The conference member picker on a real X server, typed into through XTest: a number
// typed into "搜索或添加号码" and Enter adds it to the chosen members, as the row's add
// button does; Enter with a name typed adds nothing and leaves the picker open.
#include <QWidget>

#include <cstring>
#include <string>

#include "../conf/ConfWindowFixture.h"
#include "tests/support/XKeyClient.h"

namespace {

class ConfPickerKeysTest : public ConfWindowTest {
 protected:
  void SetUp() override {
    ConfWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
  }
  void ClickOn(ISkinObjResBase* element) {
    const RECT r = DuiGetScreenRect(element);
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Type(const std::string& text) {
    for (char c : text) x.Press({static_cast<uint32_t>(c)});
  }
  XKeyClient x;
};

TEST_F(ConfPickerKeysTest, EnterInTheSearchField_AddsTheTypedNumber) {
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(0);
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return picker->IsActiveWindow(); })) << "the picker was not activated";
  ISkinObjResBase* chosen = picker->Element(u"LisContacts");
  ISkinObjResBase* search = picker->Element(u"EdtSearch");
  ASSERT_EQ(DuiGetCount(chosen), 1);
  ClickOn(search);
  ASSERT_TRUE(PumpUntil([&] { return DuiHasFocus(search); }));
  // The pointer off the picker: a row the search lists under it would open its card.
  x.MoveTo(2, 2);

  // A name: Enter adds nothing and the picker stays.
  Type("bob");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetText(search) == u"bob"; }));
  x.Press({kXkReturn});
  ConfPump();
  EXPECT_EQ(CConfAddUserForm::Existing(), picker);
  EXPECT_EQ(DuiGetCount(chosen), 1);
  for (int i = 0; i < 3; ++i) x.Press({0xff08});  // BackSpace
  ASSERT_TRUE(PumpUntil([&] { return DuiGetText(search).IsEmpty(); }));

  // A number that is nobody's, and one that is carol's: each added by Enter.
  struct Case {
    const char* typed;
    const char16_t* key;
  } cases[] = {{"13912345678", u"13912345678"}, {"13800000003", u"carol@example.org~13800000003"}};
  int count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    ASSERT_TRUE(PumpUntil([&] { return DuiGetText(search) == CString(std::u16string(c.typed, c.typed + strlen(c.typed))); }));
    ASSERT_TRUE(DuiHasFocus(search));
    x.Press({kXkReturn});
    EXPECT_TRUE(PumpUntil([&] { return DuiGetCount(chosen) == count + 1; })) << "Enter did not add the number";
    EXPECT_NE(DuiFindItem(chosen, c.key), nullptr);
    count = DuiGetCount(chosen);
    for (size_t i = 0; i < strlen(c.typed); ++i) x.Press({0xff08});
    ASSERT_TRUE(PumpUntil([&] { return DuiGetText(search).IsEmpty(); }));
  }
  EXPECT_EQ(CConfAddUserForm::Existing(), picker);
  EXPECT_TRUE(ConfBoxTexts().empty());
}

}  // namespace

namespace {

// Escape typed on the preparation window with a member added asks first: Cancel keeps
// it, OK closes it as its close button does.
TEST_F(ConfPickerKeysTest, EscapeOnThePreparationWindow_ClosesIt) {
  CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
  ASSERT_NE(form, nullptr);
  CConfPrepareForm::SetMembers(form, {{kAlice, u"爱丽丝", u"8001", u"8001", 2},
                                      {kBob, u"鲍勃", u"8002", u"8002", 1}});
  ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }))
      << "the preparation window was not activated";
  const size_t requests = client->iqs.size();
  // bob was added: Escape asks before he goes; Cancel keeps the window, OK closes it.
  x.Press({kXkEscape});
  ASSERT_TRUE(PumpUntil([] { return ConfBoxTexts().size() == 1; })) << "Escape asked nothing";
  ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }))
      << "the preparation window was not active again after the question";
  EXPECT_EQ(CConfPrepareForm::Existing(), form) << "Cancel closed the preparation window";
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  x.Press({kXkEscape});
  EXPECT_TRUE(PumpUntil([] { return CConfPrepareForm::Existing() == nullptr; }))
      << "Escape with OK did not close the preparation window within 5 s";
  EXPECT_EQ(client->iqs.size(), requests);
  EXPECT_EQ(ConfBoxTexts().size(), 2u);
}

}  // namespace
