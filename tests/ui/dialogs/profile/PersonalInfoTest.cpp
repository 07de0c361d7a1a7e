// The own profile driven through the kit's messages: its fields from the own record,
// editing in place (what is saved, and when), the typing filters, Tab through the
// fields, the save guard and the fading tip. Saving against the server is covered by
// the menus' end-to-end test.
#include "ui/dialogs/profile/CPersonalInfoForm.h"

#include "tests/ui/dialogs/contact/DirectoryFixture.h"
#include "ui/dialogs/password/CPasswordSetForm.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/UIUtilities.h"

namespace {

// The own card as it reaches the organisation controller's save.
class SavingOrg : public CCtrl_Org {
 public:
  // One entry is added per SetVCard call, in call order, so the size counts the saves and index 0
  // is the first card sent.
  std::vector<OrgMember> saved;
  // Records the card and does not pass it to CCtrl_Org, so no answer comes back by itself. A form
  // that has saved therefore stays in IsSaving() until a test calls OnOwnRecordChanged().
  void SetVCard(const OrgMember& member, const CString&) override { saved.push_back(member); }
};

// The registry's view of it: one object, released (deleted) with the modules.
struct SavingOrgModule {
  // Instance() fills this on first use. Nothing here clears it when the object is deleted with the
  // modules, so it has to be reset before the next registration.
  static inline SavingOrg* object = nullptr;
  static SavingOrg* Instance() {
    if (!object) object = new SavingOrg;
    return object;
  }
  static IModule* ModuleInstance() { return Instance(); }
  // Unlike ModuleInstance(), this creates nothing: it gives null as long as nobody has asked for
  // the object.
  static IModule* Existing() { return object; }
};

class PersonalInfoTest : public DirectoryFixture {
 protected:
  void RegisterOrg() override {
    // The reset comes before the registration. The pointer may still hold the object deleted with
    // the previous test's modules, and Instance() would hand that out again instead of making a
    // new one.
    SavingOrgModule::object = nullptr;
    RegisterModule<ICtrl_Org, SavingOrgModule>();
  }
  // Goes through Instance(), so it also works when the form has not touched the controller yet:
  // the list is then simply empty.
  std::vector<OrgMember>& Saved() { return SavingOrgModule::Instance()->saved; }
  // ShowPersonalInfoForm() returns nothing, so the window is looked up afterwards, once Pump() has
  // let the queued messages run. The result is null if no window opened, which is why the tests
  // assert on it before using it.
  CPersonalInfoForm* Open() {
    CPersonalInfoForm::ShowPersonalInfoForm();
    Pump();
    return CPersonalInfoForm::Existing();
  }
  // Gives one "label|value" string per row. The position in the result is the row kind from 0 to
  // kRowCount - 1, so a comparison also fixes the order of the rows.
  static std::vector<std::string> Rows(CPersonalInfoForm* form) {
    std::vector<std::string> out;
    for (int kind = 0; kind < CPersonalInfoForm::kRowCount; ++kind) {
      ISkinObjResBase* row = form->RowOf(kind);
      out.push_back(U(DuiGetText(DuiFindChild(row, u"StaDescribe", true))) + "|" +
                    U(DuiGetText(DuiFindChild(row, u"BtnContent", true))));
    }
    return out;
  }
  // Empties the edit first, so that what is in it afterwards comes from this typing alone. The
  // text is typed rather than set, because the typing filters are part of what the tests look at.
  void Type(CPersonalInfoForm* form, const char16_t* edit, const CString& text) {
    ISkinObjResBase* e = form->Element(edit);
    DuiSetText(e, u"");
    DuiSimulateTyping(e, text);
    Pump();
  }
};

TEST_F(PersonalInfoTest, Fill_OwnRecordGivesFieldsRowsAndHeight) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  // The caption joins the name and the English name in full-width brackets. EditEnglishName below
  // relies on the same form.
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaName"))), "爱丽丝（Alice）");
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaCompany"))), "泽沃科技 研发部 产品经理");
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnEnglishName"))), "Alice");
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnSignature"))), "今天也要加油");
  EXPECT_TRUE(DuiHasImage(form->Element(u"SexLogo")));
  // Rows without a value keep their label and show an empty text: the second 电    话 is the one
  // EditPhones fills in.
  EXPECT_EQ(Rows(form), (std::vector<std::string>{"Zalvo|8001", "手    机|13800000001",
                                                  "短    号|6001", "电    话|010-11",
                                                  "电    话|", "邮    箱|alice@corp.example"}));
  EXPECT_EQ(form->GetWindowRect().Height(), 596);
  EXPECT_EQ(U(form->GetWindowText()), "个人信息");
  // A second opening brings the same window.
  CPersonalInfoForm::ShowPersonalInfoForm();
  EXPECT_EQ(CPersonalInfoForm::Existing(), form);
}

// Leaving the edit ends editing both times, but a card is sent only the second time, when the text
// differs from the record.
TEST_F(PersonalInfoTest, EditEnglishName_SavesOnceAndOnlyWhenChanged) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* edit = form->Element(u"EdtEnglishName");
  DuiSimulateClick(form->Element(u"BtnEnglishName"));
  Pump();
  EXPECT_TRUE(DuiIsVisible(edit));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnEnglishName")));
  DuiSimulateFocus(edit, false);  // clicked elsewhere, nothing typed
  Pump();
  EXPECT_TRUE(Saved().empty());
  EXPECT_FALSE(DuiIsVisible(edit));

  DuiSimulateClick(form->Element(u"BtnEnglishName"));
  Pump();
  Type(form, u"EdtEnglishName", u"Ally_2");
  DuiSimulateFocus(edit, false);
  Pump();
  // Exactly one card in total, so the earlier visit without typing added none.
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(U(Saved()[0].GetEnglishName()), "Ally_2");
  EXPECT_EQ(U(Saved()[0].WorkInfo->Note), "今天也要加油");  // the whole card goes
  // The caption already shows the new name although no answer has come: the form does not wait for
  // the server to update it.
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaName"))), "爱丽丝（Ally_2）");
  // Still saving, because the recording controller never answers. The tip is counted from the
  // moment of the save.
  EXPECT_TRUE(form->IsSaving());
  EXPECT_EQ(form->PendingTips(), 1);
}

// Return ends editing and saves, as losing the focus does for the English name. The second number
// must go in next to the first one, not over it.
TEST_F(PersonalInfoTest, EditPhones_SecondPhoneIsAddedAsOfficePhone) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* row = form->RowOf(CPersonalInfoForm::kPhone2);
  DuiSimulateClick(DuiFindChild(row, u"BtnContent", true));
  Pump();
  ISkinObjResBase* edit = DuiFindChild(row, u"EdtContent", true);
  ASSERT_TRUE(DuiIsVisible(edit));
  // Typed without clearing first, since this row starts with no value.
  DuiSimulateTyping(edit, u"020-88");
  Pump();
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  Pump();
  ASSERT_EQ(Saved().size(), 1u);
  // The existing number has to survive the save, because the whole card is sent and a lost field
  // would be a deleted one.
  EXPECT_EQ(U(GetContactPhone(Saved()[0])), "010-11");
  EXPECT_EQ(U(GetContactPhone2(Saved()[0])), "020-88");
  // A display-only row does not open for editing.
  DuiSimulateClick(DuiFindChild(form->RowOf(CPersonalInfoForm::kMobile), u"BtnContent", true));
  Pump();
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(form->RowOf(CPersonalInfoForm::kMobile), u"EdtContent", true)));
}

TEST_F(PersonalInfoTest, Filters_RefuseCharactersEachFieldDoesNotTake) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  DuiSimulateClick(form->Element(u"BtnEnglishName"));
  Pump();
  // The ë and the exclamation mark are refused, while plain letters, the Chinese character, the
  // underscore and the digit stay: "Zoë李_1!" leaves "Zo李_1".
  Type(form, u"EdtEnglishName", u"Zoë李_1!");
  EXPECT_EQ(U(DuiGetText(form->Element(u"EdtEnglishName"))), "Zo李_1");
  DuiSimulateKey(form->GetSafeHwnd(), VK_TAB);  // on to the signature
  Pump();
  ASSERT_TRUE(DuiIsVisible(form->Element(u"EdtSignature")));
  Type(form, u"EdtSignature", u"say \"hi\" & <b>");
  // The quotes, the ampersand and the angle brackets are dropped one by one and the spaces around
  // them stay, hence the two spaces between "hi" and "b".
  EXPECT_EQ(U(DuiGetText(form->Element(u"EdtSignature"))), "say hi  b");
  DuiSimulateKey(form->GetSafeHwnd(), VK_TAB);  // on to the first office phone
  Pump();
  ISkinObjResBase* phone = DuiFindChild(form->RowOf(CPersonalInfoForm::kPhone), u"EdtContent", true);
  ASSERT_TRUE(DuiIsVisible(phone));
  // The row has no helper for typing, as Type() looks elements up on the form by name and
  // EdtContent exists once per row. So it is cleared and typed into by hand.
  DuiSetText(phone, u"");
  DuiSimulateTyping(phone, u"01a0-9 x");
  Pump();
  // Digits and the hyphen pass; the letters and the space are refused, so "01a0-9 x" becomes
  // "010-9".
  EXPECT_EQ(U(DuiGetText(phone)), "010-9");
}

TEST_F(PersonalInfoTest, Tab_CyclesFromTheLastEditableRowBackToTheEnglishName) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  // The edits in the order Tab should visit them. Display-only rows such as the mobile number have
  // no place in it, so a Tab that stopped there would fail the loop below.
  const std::vector<ISkinObjResBase*> order = {
      form->Element(u"EdtEnglishName"), form->Element(u"EdtSignature"),
      DuiFindChild(form->RowOf(CPersonalInfoForm::kPhone), u"EdtContent", true),
      DuiFindChild(form->RowOf(CPersonalInfoForm::kPhone2), u"EdtContent", true)};
  // One step more than there are edits. Step 0 opens the English name from a window where nothing
  // is being edited, and step 4 gives 4 % 4 = 0, the English name again.
  for (size_t step = 0; step < order.size() + 1; ++step) {
    DuiSimulateKey(form->GetSafeHwnd(), VK_TAB);
    Pump();
    // All four edits are checked after each Tab, so the one left behind must have closed as well
    // as the next one opened.
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(DuiIsVisible(order[i]), i == step % order.size()) << "step " << step << " edit " << i;
  }
  EXPECT_TRUE(Saved().empty());  // nothing changed, nothing saved
}

// The first record update after a save is taken as its answer: it ends the saving state and leaves
// the fields alone. With no save under way, an update refills the window.
TEST_F(PersonalInfoTest, SaveGuard_TheAnsweringUpdateDoesNotRefillLaterOnesDo) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  DuiSimulateClick(form->Element(u"BtnSignature"));
  Pump();
  Type(form, u"EdtSignature", u"新签名");
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  Pump();
  ASSERT_EQ(Saved().size(), 1u);
  // The server's answer arrives while the user edits the English name.
  DuiSimulateClick(form->Element(u"BtnEnglishName"));
  Pump();
  // Refilling here would close the edit the user has just opened, so this call may only clear the
  // saving state.
  CPersonalInfoForm::OnOwnRecordChanged();
  EXPECT_TRUE(DuiIsVisible(form->Element(u"EdtEnglishName")));  // not disturbed
  EXPECT_FALSE(form->IsSaving());
  // A later change of the record fills the window again.
  Org().Tree().GetMember(kMe)->WorkInfo.Edit().Note = u"别处改的";
  // The guard was used up by the previous call, so this update reaches the fields.
  CPersonalInfoForm::OnOwnRecordChanged();
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnSignature"))), "别处改的");
}

TEST_F(PersonalInfoTest, SaveTip_TwoSavesFadeOneAfterTheOther) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  for (const char16_t* text : {u"一", u"二"}) {
    DuiSimulateClick(form->Element(u"BtnSignature"));
    Pump();
    Type(form, u"EdtSignature", text);
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
    Pump();
  }
  // The second save does not replace the first one's tip; both wait their turn.
  EXPECT_EQ(form->PendingTips(), 2);
  std::vector<int> alphas;
  for (int tick = 0; tick < 20; ++tick) {
    // The timer message is sent directly, so the sequence follows the number of ticks and not the
    // clock.
    form->SendMessage(WM_TIMER, CPersonalInfoForm::kTipTimer);
    alphas.push_back(DuiGetOpacity(form->Element(u"StaSaveTip")));
  }
  // One tip takes ten ticks: up in steps of 85 to 255, five ticks at full opacity, then down to 0
  // in the same steps. Twenty ticks therefore cover both tips, the second starting on the tick
  // after the first reaches 0.
  const std::vector<int> one = {85, 170, 255, 255, 255, 255, 255, 170, 85, 0};
  std::vector<int> twice = one;
  twice.insert(twice.end(), one.begin(), one.end());
  EXPECT_EQ(alphas, twice);
  EXPECT_EQ(form->PendingTips(), 0);
}

// Each way of closing is tried on a newly opened window, so it also shows that the profile can be
// opened again after it has closed.
TEST_F(PersonalInfoTest, Close_ByButtonEscapeLogoutAndAfterTheOwnChat) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  DuiSimulateClick(form->Element(u"BtnConversation"));
  Pump();
  EXPECT_EQ(chats, (std::vector<std::string>{"alice@x"}));
  EXPECT_EQ(CPersonalInfoForm::Existing(), nullptr);
  // The typing filters' entries have to go with the window, or they would pile up over repeated
  // openings.
  EXPECT_EQ(EditInputFilter::EntryCount(), 0u);
  ASSERT_NE(Open(), nullptr);
  DuiSimulateKey(CPersonalInfoForm::Existing()->GetSafeHwnd(), VK_ESCAPE);
  Pump();
  EXPECT_EQ(CPersonalInfoForm::Existing(), nullptr);
  ASSERT_NE(Open(), nullptr);
  FakeUserSession::Instance()->OnLogout.Fire(0);
  Pump();
  EXPECT_EQ(CPersonalInfoForm::Existing(), nullptr);
}

// A password changed from the profile logs out; the logout closes the profile while
// the password dialog still runs over it.
TEST_F(PersonalInfoTest, PasswordChange_SuccessClosesTheProfileUnderTheDialog) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  // The hook runs while the password dialog is shown, so the success and the logout both arrive
  // with the dialog still over the profile. It takes no captures and reaches the agent and the
  // session through their singletons.
  CPasswordSetForm::SetShownHook([](CPasswordSetForm*) {
    UIAgentImpl::Instance()->OnPasswordResult(1, u"");
    FakeUserSession::Instance()->OnLogout.Fire(0);  // what the session does then
  });
  DuiSimulateClick(form->Element(u"BtnPasswordSet"));
  // From here on form must not be used: the logout has closed the profile, so the checks go
  // through Existing().
  Pump();
  // The hook is static and would otherwise answer a password dialog opened by a later test.
  CPasswordSetForm::SetShownHook(nullptr);
  EXPECT_EQ(FakeUserSession::Instance()->logouts, (std::vector<int>{0}));
  EXPECT_EQ(CPersonalInfoForm::Existing(), nullptr);
  EXPECT_EQ(CPasswordSetForm::Existing(), nullptr);
  // Drops the agent this test brought to life, so that its state does not reach the next test.
  UIAgentImpl::DestroyInstance();
}

TEST_F(PersonalInfoTest, Screenshot_OwnProfile) {
  CPersonalInfoForm* form = Open();
  ASSERT_NE(form, nullptr);
  Pump(20);
  const std::string path = Shot("own_profile");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), Utf8ToCString(path)));
  QImage image(QString::fromStdString(path));
  EXPECT_EQ(image.height(), 596);
  // A blank or unpainted picture would have just a few colours, so this catches a window that was
  // saved without its content.
  EXPECT_GT(Colours(path), 8u);
}

}  // namespace
