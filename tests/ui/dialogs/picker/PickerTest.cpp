// The contact picker driven as a user drives it: choosing and dropping members in the
// tabs and the search, whole departments, the limits, the fixed members, the group
// information, and what a confirmation or a cancel leaves in the caller's record.
#include "tests/support/SettledPicture.h"
#include "tests/ui/dialogs/picker/PickerFixture.h"

namespace {

constexpr char16_t kAnn[] = u"ann@example.org";
constexpr char16_t kBob[] = u"bob@example.org";
constexpr char16_t kCai[] = u"cai@example.org";
constexpr char16_t kDan[] = u"dan@example.org";
constexpr char16_t kEve[] = u"eve@example.org";
constexpr char16_t kFay[] = u"fay@example.org";

class PickerTest : public PickerFixture {
 protected:
  // The main window's run: the user fixed, the frequent-contacts and group fields.
  SelectContactsParam MainParam() {
    // Only addresses are stored, so the record must not outlive the fixture, and changes to fixed
    // or preselected still count until Run is called. The fixed user counts towards minCount 2, so
    // one more member enables the confirm button; the limit of 1000 stays out of the way.
    SelectContactsParam p;
    p.result = &result;
    p.subject = &subject;
    p.groupRight = &groupRight;
    p.fixedMembers = &fixed;
    p.preselected = &preselected;
    p.limit = 1000;
    p.minCount = 2;
    return p;
  }
  std::vector<CString> fixed{kMe};
  std::vector<CString> preselected;
  std::vector<CString> result;
  // This text and the 7 below are markers no test enters, so any write by the picker shows up.
  CString subject = u"untouched";
  int groupRight = 7;
};

TEST_F(PickerTest, Confirm_ReturnsFixedThenChosenInChoiceOrder) {
  // The user is both fixed and preselected and must still come back once. Cai is chosen first,
  // then Eve, then Ann, so the result is me, cai, eve, ann, although Ann stands before Eve in the
  // member list.
  preselected = {kMe, kCai};
  SelectContactsParam p = MainParam();
  const int shown = Run(p, [&](CSelectContactsForm* f) {
    // The first department is shown with its own members, then its sub-department's.
    EXPECT_EQ(U(f->CurrentDepartment()), "d1");
    EXPECT_EQ(Keys(f->Element(u"LisMembers")),
              (std::vector<std::string>{"me@example.org", "ann@example.org", "bob@example.org",
                                        "cai@example.org", "dan@example.org", "eve@example.org"}));
    Toggle(f, u"LisMembers", kEve);
    Toggle(f, u"LisMembers", kAnn);
    // Three, not four: the label leaves out the fixed user.
    EXPECT_EQ(U(DuiGetText(f->Element(u"StaSelectInfo"))), "已选联系人：3");
    EXPECT_EQ(Keys(f->Element(u"LisContacts")),
              (std::vector<std::string>{"cai@example.org", "eve@example.org", "ann@example.org"}));
    DuiSetCaption(f->Element(u"EdtSubject"), u"周会");
    DuiSetCheckState(f->Element(u"CkbGetRight"), 1);
    DuiSimulateClick(f->Element(u"BtnConfirm"));
  });
  EXPECT_EQ(shown, 1);
  std::vector<std::string> ids;
  for (const CString& id : result) ids.push_back(U(id));
  EXPECT_EQ(ids, (std::vector<std::string>{"me@example.org", "cai@example.org", "eve@example.org",
                                           "ann@example.org"}));
  EXPECT_EQ(U(subject), "周会");
  EXPECT_EQ(groupRight, 1);
}

TEST_F(PickerTest, Cancel_WritesNothing_AndEachWayOfCancellingCounts) {
  // Button, title bar close, Escape, and a logout while the picker is open. The last one needs no
  // window input at all, only the session's event.
  const std::vector<std::function<void(CSelectContactsForm*)>> cancels = {
      [](CSelectContactsForm* f) { DuiSimulateClick(f->Element(u"BtnCancel")); },
      [](CSelectContactsForm* f) { DuiSimulateClick(DuiFindChild(f->Element(u"UifTitle"), u"BtnClose", false)); },
      [](CSelectContactsForm* f) { DuiSimulateKey(f->GetSafeHwnd(), VK_ESCAPE); },
      [](CSelectContactsForm*) { FakeUserSession::Instance()->OnLogout.Fire(0); },
  };
  for (size_t i = 0; i < cancels.size(); ++i) {
    SelectContactsParam p = MainParam();
    const int shown = Run(p, [&](CSelectContactsForm* f) {
      // Return does not confirm while 确定 is disabled (too few chosen).
      DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
      Pump();
      EXPECT_TRUE(f->IsWindowVisible());
      // With Bob chosen there are two members and confirming would be possible, so each cancel has
      // something it must not write.
      Toggle(f, u"LisMembers", kBob);
      cancels[i](f);
    });
    EXPECT_EQ(shown, 0) << i;
    EXPECT_TRUE(result.empty()) << i;
    EXPECT_EQ(U(subject), "untouched") << i;
    EXPECT_EQ(groupRight, 7) << i;
    // The picker must have given up its running slot, otherwise the next round could not open.
    EXPECT_EQ(CSelectContactsForm::Running(), nullptr);
  }
}

TEST_F(PickerTest, Return_IsConfirm_WhileItIsEnabled_ButNotInTheSearchBox) {
  SelectContactsParam p = MainParam();
  bool stayedInSearch = false;
  const int shown = Run(p, [&](CSelectContactsForm* f) {
    Toggle(f, u"LisMembers", kBob);
    // A failed ASSERT here leaves only the lambda, not the test; Run then closes the picker after
    // its wait.
    ASSERT_TRUE(DuiIsEnabled(f->Element(u"BtnConfirm")));
    DuiSetFocus(f->Element(u"EdtSearch"));
    DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
    Pump();
    stayedInSearch = f->IsWindowVisible();  // an ended dialog is hidden at once
    // From the member list Return is 确定.
    DuiSetFocus(f->Element(u"LisMembers"));
    DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
    Pump();
    // Reached with a visible window only if Return did not confirm. Cancelling saves the wait in
    // Run, and the checks after it report the failure.
    if (f->IsWindowVisible()) DuiSimulateClick(f->Element(u"BtnCancel"));
  });
  EXPECT_TRUE(stayedInSearch);
  EXPECT_EQ(shown, 1);
  std::vector<std::string> ids;
  for (const CString& id : result) ids.push_back(U(id));
  EXPECT_EQ(ids, (std::vector<std::string>{"me@example.org", "bob@example.org"}));
}

TEST_F(PickerTest, FixedMembers_HaveNoCheckBox_CountForLimitsButNotTheLabel) {
  // Two fixed members against a minimum of three: the button starts disabled although two people
  // count already. Ann makes it three, and dropping her brings it back to two. The label starts at
  // 0 because fixed members are not counted in it.
  fixed = {kMe, kBob};
  // Preselecting the fixed members must add no rows to the chosen list.
  preselected = fixed;
  SelectContactsParam p = MainParam();
  p.minCount = 3;
  Run(p, [&](CSelectContactsForm* f) {
    EXPECT_FALSE(DuiIsVisible(Check(f, u"LisMembers", kBob)));
    EXPECT_TRUE(DuiIsVisible(Check(f, u"LisMembers", kAnn)));
    EXPECT_EQ(DuiGetCount(f->Element(u"LisContacts")), 0);
    EXPECT_EQ(U(DuiGetText(f->Element(u"StaSelectInfo"))), "已选联系人：0");
    EXPECT_FALSE(DuiIsEnabled(f->Element(u"BtnConfirm")));
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    Toggle(f, u"LisMembers", kAnn);
    EXPECT_TRUE(DuiIsEnabled(f->Element(u"BtnConfirm")));
    // The third member (fixed ones counted) brings the group information.
    EXPECT_TRUE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    Toggle(f, u"LisMembers", kAnn);
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    EXPECT_FALSE(DuiIsEnabled(f->Element(u"BtnConfirm")));
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, NoGroupInfo_NeverShowsTheGroupArea) {
  SelectContactsParam p = MainParam();
  p.noGroupInfo = 1;
  Run(p, [&](CSelectContactsForm* f) {
    // With the fixed user this makes four members, more than the three that would otherwise bring
    // up the group area.
    for (const char16_t* id : {kAnn, kBob, kCai}) Toggle(f, u"LisMembers", id);
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, Limit_RefusesTheMemberBeyondIt_AndUnchecksItEverywhere) {
  // Two fixed members and a limit of 3 leave room for one. Bob takes it, so Cai would be the
  // fourth and is refused.
  fixed = {kMe, kAnn};
  SelectContactsParam p = MainParam();
  p.limit = 3;
  Run(p, [&](CSelectContactsForm* f) {
    // The frequent list shows known people only (no rooms, no strangers).
    EXPECT_EQ(Keys(f->Element(u"LisTopContacts")), (std::vector<std::string>{"fay@example.org"}));
    Toggle(f, u"LisMembers", kBob);
    EXPECT_TRUE(PickerBoxTexts().empty());
    Toggle(f, u"LisMembers", kCai);
    ASSERT_EQ(PickerBoxTexts().size(), 1u);
    EXPECT_EQ(U(PickerBoxTexts()[0]), "成员已经超过最大成员数");
    // The click had already ticked the box, so the refusal must untick it again to keep the list
    // in step with what is chosen.
    EXPECT_EQ(DuiGetCheckState(Check(f, u"LisMembers", kCai)), 0);
    // The same member in the frequent tab.
    DuiSimulateClick(f->Element(u"RdbTopContacts"));
    Pump();
    EXPECT_TRUE(DuiIsVisible(f->Element(u"LisTopContacts")));
    // Fay is refused in the same way from the other tab, which shows that both lists go through
    // the same limit. No answer is queued, so the hook cancels this box too.
    Toggle(f, u"LisTopContacts", kFay);
    EXPECT_EQ(PickerBoxTexts().size(), 2u);
    EXPECT_EQ(DuiGetCheckState(Check(f, u"LisTopContacts", kFay)), 0);
    // Only Bob: Chosen() does not include fixed members.
    EXPECT_EQ(f->Chosen().size(), 1u);
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, WholeDepartment_StopsAtTheLimit_KeepsWhatWasChosen) {
  SelectContactsParam p = MainParam();
  p.limit = 4;  // the user and three more
  Run(p, [&](CSelectContactsForm* f) {
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    Pump();
    // Dan and Eve both fall beyond the limit, yet there is one message, because adding stops at
    // the first refusal.
    ASSERT_EQ(PickerBoxTexts().size(), 1u);
    std::vector<std::string> chosen;
    for (const CString& id : f->Chosen()) chosen.push_back(U(id));
    EXPECT_EQ(chosen, (std::vector<std::string>{"ann@example.org", "bob@example.org", "cai@example.org"}));
    // The department is chosen only in part, so the box must not stay ticked.
    EXPECT_EQ(DuiGetCheckState(f->Element(u"CkbSelectAll")), 0);
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, WholeDepartment_ChoosesAndDropsSubDepartmentsToo) {
  SelectContactsParam p = MainParam();
  Run(p, [&](CSelectContactsForm* f) {
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    Pump();
    EXPECT_EQ(f->Chosen().size(), 5u);  // everyone of 研发部 and 前端组 but the fixed user
    EXPECT_EQ(DuiGetCheckState(f->Element(u"CkbSelectAll")), 1);
    EXPECT_EQ(DuiGetCheckState(Check(f, u"LisMembers", kEve)), 1);
    // A second click on the ticked box drops the same five people, those from the sub-department
    // included.
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    Pump();
    EXPECT_TRUE(f->Chosen().empty());
    EXPECT_EQ(DuiGetCount(f->Element(u"LisContacts")), 0);
    // A department without anyone keeps the box unchecked.
    ISkinObjResBase* empty = DuiFindItem(f->Element(u"LisDepartment"), u"d3");
    ASSERT_NE(empty, nullptr);
    // A department is switched through the radio button inside its row; the null check above
    // protects this call.
    DuiSimulateClick(CSelectContactsForm::GetDepartmentRadio(empty));
    Pump();
    EXPECT_EQ(U(f->CurrentDepartment()), "d3");
    EXPECT_EQ(DuiGetCount(f->Element(u"LisMembers")), 0);
    EXPECT_EQ(DuiGetCheckState(f->Element(u"CkbSelectAll")), 0);
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, WholeDepartment_WithPeopleOnlyInSubDepartments_StaysTicked) {
  // The new departments are added before the picker opens. d4 has no direct member; Gus and Hal
  // belong to d41 below it.
  AddDepartment(u"d4", u"总部", u"");
  AddDepartment(u"d41", u"顾问组", u"d4");
  Member(u"gus@example.org", u"Gus Li", u"d41", u"顾问");
  Member(u"hal@example.org", u"Hal Xu", u"d41", u"顾问");
  SelectContactsParam p = MainParam();
  Run(p, [&](CSelectContactsForm* f) {
    ISkinObjResBase* top = DuiFindItem(f->Element(u"LisDepartment"), u"d4");
    ASSERT_NE(top, nullptr);
    DuiSimulateClick(CSelectContactsForm::GetDepartmentRadio(top));
    Pump();
    ASSERT_EQ(U(f->CurrentDepartment()), "d4");
    EXPECT_EQ(DuiGetCheckState(f->Element(u"CkbSelectAll")), 0);
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    Pump();
    std::vector<std::string> chosen;
    for (const CString& id : f->Chosen()) chosen.push_back(U(id));
    EXPECT_EQ(chosen, (std::vector<std::string>{"gus@example.org", "hal@example.org"}));
    // A state worked out from direct members alone would find nobody in d4 and untick the box, as
    // happens for the empty d3.
    EXPECT_EQ(DuiGetCheckState(f->Element(u"CkbSelectAll")), 1);
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, Search_ToggleInResults_ClosesSearchWithTabsInStep) {
  SelectContactsParam p = MainParam();
  Run(p, [&](CSelectContactsForm* f) {
    DuiSimulateTyping(f->Element(u"EdtSearch"), u"dan");
    // The results come some time after the typing, so the test waits for the area to appear
    // instead of using Pump.
    EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(f->Element(u"UifSearchResult")); }, 3000));
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifLeftContent")));
    EXPECT_EQ(Keys(f->Element(u"LisSearchResult")), (std::vector<std::string>{"dan@example.org"}));
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifNoMatch")));
    // Choosing a result ends the search: the results hide, the tabs return and the search text is
    // cleared.
    Toggle(f, u"LisSearchResult", kDan);
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifSearchResult")));
    EXPECT_TRUE(DuiIsVisible(f->Element(u"UifLeftContent")));
    EXPECT_TRUE(DuiGetCaption(f->Element(u"EdtSearch")).IsEmpty());
    // The tick was made in the result list, and the member list must show it as well.
    EXPECT_EQ(DuiGetCheckState(Check(f, u"LisMembers", kDan)), 1);
    // Nothing found: the no-match area.
    DuiSimulateTyping(f->Element(u"EdtSearch"), u"zzzz");
    EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(f->Element(u"UifNoMatch")); }, 3000));
    // Leaves the search without choosing anyone, here from the no-match state.
    DuiSimulateClick(f->Element(u"BtnSearchClose"));
    Pump();
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifSearchResult")));
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, Subject_HoldsAtMost32WidthUnits) {
  struct Case {
    const char16_t* typed;
    int keptLength;
  };
  // A Chinese character takes two units and a Latin letter or digit one, while keptLength counts
  // characters. Seventeen Chinese characters are 34 units, so 16 remain. The 33 Latin ones lose
  // the last. In the mixed row the letter and 15 Chinese characters make 31; one more would give
  // 33, so it stops at 16 characters.
  const Case cases[] = {{u"一二三四五六七八九十一二三四五六七", 16},
                        {u"abcdefghijklmnopqrstuvwxyz012345", 32},
                        {u"abcdefghijklmnopqrstuvwxyz0123456", 32},
                        {u"a一二三四五六七八九十一二三四五六", 16}};
  for (const Case& c : cases) {
    // Two preselected members and the fixed user make three, enough to show the group area with
    // the subject box.
    preselected = {kAnn, kBob};
    result.clear();
    SelectContactsParam p = MainParam();
    Run(p, [&](CSelectContactsForm* f) {
      ASSERT_TRUE(DuiIsVisible(f->Element(u"UifGroupInfo")));
      DuiSimulateTyping(f->Element(u"EdtSubject"), c.typed);
      Pump();
      EXPECT_EQ(DuiGetCaption(f->Element(u"EdtSubject")).GetLength(), c.keptLength) << U(c.typed);
      DuiSimulateClick(f->Element(u"BtnCancel"));
    });
  }
}

TEST_F(PickerTest, DeleteButton_ShownOnHover_RemovesAndRefillsTheFirstPage) {
  SelectContactsParam p = MainParam();
  Run(p, [&](CSelectContactsForm* f) {
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    Pump();
    ISkinObjResBase* contacts = f->Element(u"LisContacts");
    // Looked up again by key after the deletion below, since this pointer belongs to a row that is
    // then gone.
    ISkinObjResBase* bob = DuiFindItem(contacts, kBob);
    ASSERT_NE(bob, nullptr);
    ISkinObjResBase* del = CSelectContactsForm::GetSelectedItemElements(bob).del;
    EXPECT_FALSE(DuiIsVisible(del));
    // The button appears on the list's hover notification, which is sent directly so that no real
    // mouse position is needed.
    Notify(f, u"LisContacts", bob, DUILIST_HOVER);
    EXPECT_TRUE(DuiIsVisible(del));
    DuiSimulateClick(del);
    Pump();
    EXPECT_EQ(DuiFindItem(contacts, kBob), nullptr);
    EXPECT_EQ(DuiGetCheckState(Check(f, u"LisMembers", kBob)), 0);
    // Five were chosen through the whole-department box, and removing Bob leaves four.
    EXPECT_EQ(U(DuiGetText(f->Element(u"StaSelectInfo"))), "已选联系人：4");
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

TEST_F(PickerTest, SecondOpen_ReturnsZero_AndLeavesTheFirstOpen) {
  SelectContactsParam p = MainParam();
  // Starts at -1, so the 0 checked at the end can only come from the second call.
  int second = -1;
  std::vector<CString> otherResult;
  Run(p, [&](CSelectContactsForm* f) {
    SelectContactsParam other;
    other.result = &otherResult;
    // Called from inside the first picker's run. It must return at once; a second modal loop here
    // would keep the callback from going on.
    second = CSelectContactsForm::ShowSelectContactsForm(nullptr, other);
    EXPECT_EQ(CSelectContactsForm::Running(), f);
    EXPECT_TRUE(f->IsModalRunning());
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(otherResult.empty());
}

TEST_F(PickerTest, Preselected_BeyondTheLimit_StopsWithTheMessage) {
  // With the fixed user, Ann and Bob reach the limit of 3. Cai is refused with one message, and
  // Dan, who would also be too many, brings no second one.
  preselected = {kAnn, kBob, kCai, kDan};
  SelectContactsParam p = MainParam();
  p.limit = 3;
  Run(p, [&](CSelectContactsForm* f) {
    EXPECT_EQ(f->Chosen().size(), 2u);
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
  // Checked after Run because the box belongs to filling in the preselection, not to a step of the
  // callback.
  ASSERT_EQ(PickerBoxTexts().size(), 1u);
  EXPECT_EQ(U(PickerBoxTexts()[0]), "成员已经超过最大成员数");
}

}  // namespace

namespace {

// A picture of the picker as a user sees it (run under xvfb-run with QT_QPA_PLATFORM=xcb
// to draw through X); the test checks what a script can.
TEST_F(PickerTest, Screenshot_ChoosingForAGroup) {
  // Together with Eve and the fixed user this makes four members, so the group area and its
  // subject are in the picture.
  preselected = {kAnn, kBob};
  SelectContactsParam p = MainParam();
  Run(p, [&](CSelectContactsForm* f) {
    Toggle(f, u"LisMembers", kEve);
    DuiSetCaption(f->Element(u"EdtSubject"), u"前端周会");
    // Creates the folder with any missing parents, so that the picture can be saved into it.
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    EXPECT_TRUE(
        SaveSettledPicture(f->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/contact_picker.png")))
        << "contact_picker did not settle";
    // Searching shows the clear button beside the search box.
    DuiSimulateTyping(f->Element(u"EdtSearch"), u"a");
    // The clear button appears only after the typed text has been handled, hence the wait before
    // the second picture.
    EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(f->Element(u"BtnSearchClose")); }, 5000));
    EXPECT_TRUE(SaveSettledPicture(f->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/contact_picker_search.png")))
        << "contact_picker_search did not settle";
    const RECT r = f->GetWindowRect();
    // A lower bound instead of an exact size; it catches a window that opened collapsed.
    EXPECT_GE(r.Width(), 600);
    EXPECT_TRUE(DuiIsVisible(f->Element(u"LisContacts")));
    DuiSimulateClick(f->Element(u"BtnCancel"));
  });
}

}  // namespace
