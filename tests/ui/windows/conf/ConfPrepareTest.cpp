// The preparation window, the member picker, the settings window and the number editor,
// driven through the kit's messages.
#include "ConfWindowFixture.h"
#include "platform/base/TextConv.h"
#include "ui/dialogs/schedule/CTimeForm.h"

namespace {

// Builds the host followed by two others. The last value is the kind, and 2 marks the host. The
// fourth value comes out as sipAccount in the create request, so the outside number, which has
// neither account nor address, leaves it empty.
ConfMemberList Three() {
  return {{u"alice@example.org", u"爱丽丝", u"8001", u"8001", 2},
          {u"bob@example.org", u"鲍勃", u"8002", u"8002", 1},
          {u"", u"外线", u"02088886666", u"", 1}};
}

class ConfPrepareTest : public ConfWindowTest {
 protected:
  // The members are set after the window is shown, and the pump lets the resulting messages run
  // before a test reads any element.
  CConfPrepareForm* Open(int mode, const ConfMemberList& list = Three()) {
    CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(mode);
    CConfPrepareForm::SetMembers(form, list);
    ConfPump();
    return form;
  }
  // Looks the row up afresh on each call, so the index refers to the list as it stands now. A
  // deleted or rekeyed row must not be reached through a pointer kept from before.
  static void ClickRowChild(CConfPrepareForm* form, int row, const char16_t* child) {
    DuiSimulateClick(DuiFindChild(DuiGetItem(form->Element(u"LisContact"), row), child, true));
    ConfPump();
  }
};

TEST_F(ConfPrepareTest, SetMembers_FillsHostRowsKeysAndDefaultSubject) {
  CConfPrepareForm* form = Open(0);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(DuiGetText(form->Element(u"StaAdminName")), u"爱丽丝");
  EXPECT_EQ(DuiGetText(form->Element(u"StaAdminPhone")), u"8001");
  EXPECT_EQ(form->HostJid(), kAlice);
  ISkinObjResBase* rows = form->Element(u"LisContact");
  // Three members give two rows, because the host is shown above the list and not in it.
  ASSERT_EQ(DuiGetCount(rows), 2);
  // A row's key is the address, a tilde and the number. A member without an address is keyed by
  // the number alone, as the next row shows.
  EXPECT_EQ(DuiGetItemName(DuiGetItem(rows, 0)), u"bob@example.org~8002");
  EXPECT_EQ(DuiGetItemName(DuiGetItem(rows, 1)), u"02088886666");
  EXPECT_EQ(DuiGetText(form->Element(u"BtnTitle")), u"爱丽丝召开的会议");
  EXPECT_EQ(form->GetWindowText(), u"爱丽丝召开的会议");
  // A subject typed before stays when the list is set again.
  DuiSetText(form->Element(u"BtnTitle"), u"项目评审");
  CConfPrepareForm::SetMembers(form, Three());
  EXPECT_EQ(DuiGetText(form->Element(u"BtnTitle")), u"项目评审");
  // Collecting gives the list back in full form, host first.
  const ConfMemberList back = form->Collect();
  // The host comes from outside the list, so two rows plus the host make three again.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].kind, 2);
  EXPECT_EQ(back[1].jid, kBob);
  EXPECT_EQ(back[1].phone, u"8002");
  EXPECT_EQ(back[2].jid, u"");
  EXPECT_EQ(back[2].phone, u"02088886666");
}

TEST_F(ConfPrepareTest, Modes_ShowTheirButtons) {
  // One line for each mode: mode 0 allows editing and starting, mode 1 offers only the restart
  // button and mode 2 only the rejoin button. In the last two the subject and the rows are locked.
  const struct {
    int mode;
    bool add, start, restart, rejoin, titleEnabled, rowButtons;
  } cases[] = {{0, true, true, false, false, true, true},
               {1, false, false, true, false, false, false},
               {2, false, false, false, true, false, false}};
  for (const auto& c : cases) {
    CConfPrepareForm* form = Open(c.mode);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(DuiIsVisible(form->Element(u"BtnAdd")), c.add) << c.mode;
    EXPECT_EQ(DuiIsVisible(form->Element(u"BtnStart")), c.start) << c.mode;
    EXPECT_EQ(DuiIsVisible(form->Element(u"BtnRestart")), c.restart) << c.mode;
    EXPECT_EQ(DuiIsVisible(form->Element(u"BtnRejoin")), c.rejoin) << c.mode;
    EXPECT_EQ(DuiIsEnabled(form->Element(u"BtnTitle")), c.titleEnabled) << c.mode;
    ISkinObjResBase* row = DuiGetItem(form->Element(u"LisContact"), 0);
    EXPECT_EQ(DuiIsVisible(DuiFindChild(row, u"BtnDel", true)), c.rowButtons) << c.mode;
    (void)form->PostMessage(WM_CLOSE);
    // WM_CLOSE is only posted, so the window is gone after the pump and not before. The check that
    // follows stops the loop from testing the next mode while the earlier window is still open.
    ConfPump();
    ASSERT_EQ(CConfPrepareForm::Existing(), nullptr);
  }
}

TEST_F(ConfPrepareTest, MemberLimit_SixtyStartSixtyOneRefusedUntilARowGoes) {
  ConfMemberList list = Three();
  // Keeps just the host. The 59 outside numbers added next run from 02088880000 to 02088880058,
  // all different, and bring the total to exactly 60, the largest size that may start.
  list.resize(1);
  for (int i = 0; i < 59; ++i)
    list.push_back({u"", u"外线", CString::Formatted(u"0208888%04d", i), u"", 1});
  CConfPrepareForm* form = Open(0, list);
  EXPECT_TRUE(DuiIsEnabled(form->Element(u"BtnStart")));
  EXPECT_TRUE(ConfBoxTexts().empty());
  // The 61st member. The list is still taken in, but the start button goes off and a single box
  // tells the user why.
  list.push_back({u"", u"外线", u"02099999999", u"", 1});
  CConfPrepareForm::SetMembers(form, list);
  ConfPump();
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnStart")));
  ASSERT_EQ(ConfBoxTexts().size(), 1u);
  EXPECT_EQ(ConfBoxTexts()[0], u"会议成员上限为60人，请删除部分成员。");
  ClickRowChild(form, 0, u"BtnDel");
  // 61 members were 60 rows and the host; one deletion leaves 59 rows, so the total is back at 60
  // and starting is allowed again.
  EXPECT_EQ(DuiGetCount(form->Element(u"LisContact")), 59);
  EXPECT_TRUE(DuiIsEnabled(form->Element(u"BtnStart")));
  EXPECT_EQ(ConfBoxTexts().size(), 1u);  // the delete asks nothing
}

TEST_F(ConfPrepareTest, Start_SendsTheCreateRequestThenClosesAndRecordsTheSerialOnce) {
  ConfMemberList list = Three();
  list.push_back({u"bob@example.org", u"鲍勃", u"8002", u"8002", 1});  // the same number again
  CConfPrepareForm* form = Open(0, list);
  DuiSetText(form->Element(u"BtnTitle"), u"周会");
  DuiSimulateClick(form->Element(u"BtnStart"));
  ConfPump();
  // Find gives the position of the request among those sent, or a negative value when there is
  // none, so it is checked before it is used as an index.
  const int i = client->Find("createConference");
  ASSERT_GE(i, 0);
  const std::string& xml = client->iqs[size_t(i)].xml;
  EXPECT_NE(xml.find("<subject>周会</subject>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("sipAccount='8001' callNumber='8001' name='爱丽丝'"), std::string::npos);
  EXPECT_NE(xml.find("sipAccount='8002' callNumber='8002' name='鲍勃'"), std::string::npos);
  EXPECT_NE(xml.find("sipAccount='' callNumber='02088886666' name='外线'"), std::string::npos);
  // Counts how often bob's number occurs by searching on from one place past the last hit. He was
  // in the list twice, and the request must call him once.
  size_t bobs = 0;
  for (size_t at = xml.find("callNumber='8002'"); at != std::string::npos;
       at = xml.find("callNumber='8002'", at + 1))
    ++bobs;
  EXPECT_EQ(bobs, 1u);
  // Refused: the window stays, as it was.
  client->AnswerError(size_t(i));
  ConfPump();
  ASSERT_EQ(CConfPrepareForm::Existing(), form);
  DuiSimulateClick(form->Element(u"BtnStart"));
  ConfPump();
  // The refused request already has its answer, so Unanswered skips it and finds the one sent by
  // the second click.
  client->AnswerResult(size_t(Unanswered("createConference")),
                       "<createConference><serialNumber>9</serialNumber><conferenceId>met9"
                       "</conferenceId><chatRoomId/></createConference>");
  ConfPump();
  EXPECT_EQ(CConfPrepareForm::Existing(), nullptr);
  EXPECT_TRUE(IsStartedConference(9));
  // Serial 9 was recorded when the window got its answer. Adding it again by hand must leave a
  // single entry in the list.
  AddStartedConference(9);
  EXPECT_EQ(std::count(StartedConferences().begin(), StartedConferences().end(), 9), 1);
}

TEST_F(ConfPrepareTest, TitleEdit_FocusOutWritesTheSubjectBack) {
  CConfPrepareForm* form = Open(0);
  // The subject is shown on a button; a click on it brings up the edit box, filled with the
  // current subject.
  DuiSimulateClick(form->Element(u"BtnTitle"));
  ConfPump();
  ISkinObjResBase* edit = form->Element(u"EdtTitle");
  ASSERT_TRUE(DuiIsVisible(edit));
  EXPECT_EQ(DuiGetText(edit), u"爱丽丝召开的会议");
  DuiSetText(edit, u"季度复盘");
  // Losing the focus is what commits the text: the button takes it over and the edit box hides. No
  // key or confirm button is involved.
  DuiSimulateFocus(edit, false);
  ConfPump();
  EXPECT_EQ(DuiGetText(form->Element(u"BtnTitle")), u"季度复盘");
  EXPECT_FALSE(DuiIsVisible(edit));
  EXPECT_EQ(form->GetWindowText(), u"爱丽丝召开的会议");  // the title bar keeps its text
}

// Runs as the editor's shown hook, while ShowConfEditUserForm has not yet returned. The radio
// click is pumped through before the confirm click, so that the choice is in place when the editor
// reads it.
void PickFirstListedNumber(CConfEditUserForm* editor) {
  ISkinObjResBase* phones = editor->Element(u"LisPhones");
  EXPECT_EQ(DuiGetCount(phones), 1);  // only the mobile: 8002 is his, 13900 is used
  DuiSimulateClick(DuiFindChild(DuiGetItem(phones, 0), u"RdbSelect", true));
  QCoreApplication::processEvents();
  DuiSimulateClick(editor->Element(u"BtnConfirm"));
}

TEST_F(ConfPrepareTest, ChangeNumber_OffersOtherNumbersAndRekeysTheRow) {
  ConfMemberList list = Three();
  // Gives bob a second row with another number. A number used by one of his rows must not be
  // offered for the other, or two rows would end up with the same key.
  list.push_back({u"bob@example.org", u"鲍勃", u"13900000002", u"8002", 1});
  CConfPrepareForm* form = Open(0, list);
  // The hook has to be in place before the button is clicked, because the editor is operated from
  // inside the hook. When ClickRowChild returns, the editor is closed and the row already carries
  // its new number.
  CConfEditUserForm::SetShownHook(&PickFirstListedNumber);
  // bob's other row already uses 13900000002 (not one of his directory numbers here).
  ClickRowChild(form, 0, u"BtnModify");
  ISkinObjResBase* rows = form->Element(u"LisContact");
  ASSERT_EQ(DuiGetCount(rows), 3);
  EXPECT_EQ(DuiGetItemName(DuiGetItem(rows, 0)), u"bob@example.org~13800000002");
  EXPECT_EQ(DuiGetText(DuiFindChild(DuiGetItem(rows, 0), u"StaPhone", true)), u"13800000002");
}

// Chooses the custom number without typing one, then confirms.
void ConfirmCustomEmpty(CConfEditUserForm* editor) {
  DuiSimulateClick(editor->Element(u"UifCustomPhone/RdbSelect"));
  QCoreApplication::processEvents();
  DuiSimulateClick(editor->Element(u"BtnConfirm"));
}

TEST_F(ConfPrepareTest, NumberEditor_CustomRadioWithEmptyBoxKeepsTheNumber) {
  ConfNumberEdit edit{kBob, u"鲍勃", u"8002", {}};
  CConfEditUserForm::SetShownHook(&ConfirmCustomEmpty);
  // The result tells how the editor was left: 1 for confirmed, 2 for cancelled. Confirming with
  // nothing typed still gives 1, so a caller can't take 1 to mean that the number changed.
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(&edit, nullptr), 1);
  EXPECT_EQ(edit.phone, u"8002");
  CConfEditUserForm::SetShownHook([](CConfEditUserForm* e) {
    // The click on the custom row's label is handled before the text is set, and the radio is
    // chosen only after that, so confirm finds both the text and the choice.
    DuiSimulateClick(e->Element(u"UifCustomPhone/StaPhone"));
    QCoreApplication::processEvents();
    DuiSetText(e->Element(u"UifCustomPhone/EdtPhone"), u"8003");
    DuiSimulateClick(e->Element(u"UifCustomPhone/RdbSelect"));
    QCoreApplication::processEvents();
    DuiSimulateClick(e->Element(u"BtnConfirm"));
  });
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(&edit, nullptr), 1);
  EXPECT_EQ(edit.phone, u"8003");
  CConfEditUserForm::SetShownHook(
      [](CConfEditUserForm* e) { DuiSimulateClick(e->Element(u"BtnCancel")); });
  // Puts the first number back, so the check after the cancel compares against a known value and
  // not the 8003 of the previous step.
  edit.phone = u"8002";
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(&edit, nullptr), 2);
  EXPECT_EQ(edit.phone, u"8002");
  // With nothing to edit the call reports the same 2 as a cancel.
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(nullptr, nullptr), 2);
}

TEST_F(ConfPrepareTest, Settings_OkCopiesIntoThePreparationWindowAndStaysOpen) {
  CConfPrepareForm* form = Open(0);
  DuiSimulateClick(form->Element(u"BtnConfig"));
  ConfPump();
  CConfConfigForm* config = CConfConfigForm::Existing();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetWindowText(), u"会议设置");
  DuiSetText(config->Element(u"EdtSubject"), u"周会");
  // A cancelled time picker leaves the time as it was.
  CConfConfigForm::SetTimePicker([](HWND, int64_t&) { return false; });
  DuiSimulateClick(config->Element(u"BtnTime"));
  ConfPump();
  EXPECT_EQ(DuiGetText(config->Element(u"EdtTime")), u"");
  // The replaced picker stands for a user who chose a time: it fills in the seconds since 1970 and
  // returns true.
  CConfConfigForm::SetTimePicker([](HWND, int64_t& t) {
    t = 1767232800;  // 2026-01-01 02:00 UTC
    return true;
  });
  DuiSimulateClick(config->Element(u"BtnTime"));
  ConfPump();
  // Ten characters of date, two spaces and five of time make 17. Only the length is compared,
  // since it is the same in whichever time zone the text is written.
  EXPECT_EQ(DuiGetText(config->Element(u"EdtTime")).GetLength(), 17);
  DuiSimulateClick(config->Element(u"BtnOK"));
  ConfPump();
  // The copy goes to the open preparation window's settings, while the settings window itself
  // stays open until it is cancelled.
  EXPECT_EQ(form->Settings().subject, u"周会");
  EXPECT_EQ(CConfConfigForm::Existing(), config);
  // Without a preparation window OK copies nothing and the window stays.
  (void)form->PostMessage(WM_CLOSE);
  ConfPump();
  DuiSimulateClick(config->Element(u"BtnOK"));
  ConfPump();
  EXPECT_EQ(CConfConfigForm::Existing(), config);
  DuiSimulateClick(config->Element(u"BtnCancel"));
  ConfPump();
  EXPECT_EQ(CConfConfigForm::Existing(), nullptr);
}

TEST_F(ConfPrepareTest, Settings_TimeButtonOpensTheDateTimePicker) {
  // Without a replacement the settings window falls back to the real date and time picker.
  CConfConfigForm::SetTimePicker(nullptr);
  CConfConfigForm* config = CConfConfigForm::ShowConfConfigForm();
  ASSERT_NE(config, nullptr);
  ConfPump();
  // A static can be set from a lambda that captures nothing. It is assigned again on the next line
  // because the initialiser runs only once per process, also when the test is repeated.
  static bool shown = false;
  shown = false;
  CTimeForm::SetShownHook([](CTimeForm* picker) {
    shown = true;
    // The hour is entered as a single digit, and the resulting text must pad it: 9 and 30 become
    // 09:30.
    DuiSetText(picker->Element(u"RdbHour"), u"9");
    DuiSetText(picker->Element(u"RdbMinute"), u"30");
    DuiSimulateClick(picker->Element(u"BtnConfirm"));
  });
  DuiSimulateClick(config->Element(u"BtnTime"));
  ConfPump();
  // The fixture's TearDown does not reset this hook, so the test has to, or later tests would have
  // their picker confirmed for them.
  CTimeForm::SetShownHook(nullptr);
  EXPECT_TRUE(shown);
  // "yyyy-mm-dd  09:30" on the picked day.
  const CString text = DuiGetText(config->Element(u"EdtTime"));
  EXPECT_EQ(text.GetLength(), 17);
  EXPECT_TRUE(CStringToUtf8(text).ends_with("09:30")) << CStringToUtf8(text);
  DuiSimulateClick(config->Element(u"BtnCancel"));
  ConfPump();
}

TEST_F(ConfPrepareTest, Picker_HostFixedTickUntickTypedNumberAndConfirmOpensPreparation) {
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(0);
  ASSERT_NE(picker, nullptr);
  ConfPump();
  EXPECT_EQ(picker->GetWindowText(), u"选择联系人");
  ISkinObjResBase* chosen = picker->Element(u"LisContacts");
  ASSERT_EQ(DuiGetCount(chosen), 1);
  // The signed-in user is in the list from the start, keyed by his mobile number and not by his
  // extension 8001.
  EXPECT_EQ(picker->HostKey(), u"alice@example.org~13800000001");
  EXPECT_EQ(DuiGetText(picker->Element(u"StaSelectInfo")), u"已选联系人：1");
  // The first department (研发部) lists alice, then 测试组's bob and carol, each followed
  // by a separator row.
  ISkinObjResBase* members = picker->Element(u"LisMembers");
  EXPECT_EQ(picker->ShownDepartment(), u"rd");
  // Three people and a separator after each make six items, so an item's index is not a person's
  // index. Rows are therefore looked up by key.
  ASSERT_EQ(DuiGetCount(members), 6);
  ISkinObjResBase* bobRow = DuiFindItem(members, u"bob@example.org~13800000002");
  ASSERT_NE(bobRow, nullptr);
  DuiSimulateClick(DuiFindChild(bobRow, u"CkbSelect", true));
  ConfPump();
  EXPECT_EQ(DuiGetCount(chosen), 2);
  EXPECT_EQ(DuiGetText(picker->Element(u"StaSelectInfo")), u"已选联系人：2");
  // Unticking the user himself leaves his row.
  ISkinObjResBase* aliceRow = DuiFindItem(members, u"alice@example.org~13800000001");
  ASSERT_NE(aliceRow, nullptr);
  EXPECT_EQ(DuiGetCheckState(DuiFindChild(aliceRow, u"CkbSelect", true)), 1);
  DuiSimulateClick(DuiFindChild(aliceRow, u"CkbSelect", true));
  ConfPump();
  EXPECT_NE(DuiFindItem(chosen, picker->HostKey()), nullptr);
  // A typed number that belongs to carol adds her under her name; twice is refused.
  ISkinObjResBase* search = picker->Element(u"EdtSearch");
  DuiSimulateFocus(search, true);
  DuiSimulateTyping(search, u"13800000003");
  // The search result does not appear within a fixed number of rounds, so this waits for it, up to
  // the five seconds of PumpUntil.
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(picker->Element(u"UifSearchContent")); }));
  EXPECT_TRUE(DuiIsVisible(picker->Element(u"UifTypeNo")));
  DuiSimulateClick(picker->Element(u"BtnAddTypeNo"));
  ConfPump();
  ISkinObjResBase* carol = DuiFindItem(chosen, u"carol@example.org~13800000003");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(DuiGetText(DuiFindChild(carol, u"StaName", true)), u"卡罗尔");
  DuiSimulateClick(picker->Element(u"BtnAddTypeNo"));
  ConfPump();
  ASSERT_EQ(ConfBoxTexts().size(), 1u);
  EXPECT_EQ(ConfBoxTexts()[0], u"要添加的成员已存在，请确认后添加！");
  // Both source checkboxes follow: carol's department row is ticked now.
  EXPECT_EQ(DuiGetCheckState(DuiFindChild(DuiFindItem(members, u"carol@example.org~13800000003"),
                                          u"CkbSelect", true)),
            1);
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  ConfPump();
  EXPECT_EQ(CConfAddUserForm::Existing(), nullptr);
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  EXPECT_EQ(prepare->Mode(), 0);
  EXPECT_EQ(DuiGetText(prepare->Element(u"StaAdminName")), u"爱丽丝");
  // Alice, bob and carol were chosen; alice became the host above the list, which leaves two rows.
  EXPECT_EQ(DuiGetCount(prepare->Element(u"LisContact")), 2);
}

TEST_F(ConfPrepareTest, Picker_SixtyFirstMemberRefusedAndUnticked) {
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(1);
  ConfPump();
  ConfMemberList list = Three();
  list.resize(1);
  for (int i = 0; i < 59; ++i)
    list.push_back({u"", u"外线", CString::Formatted(u"0208888%04d", i), u"", 1});
  CConfAddUserForm::SetMembers(picker, list);
  // Here the host is one of the listed rows, so 60 members are 60 rows. The preparation window
  // shows 59 for the same list.
  EXPECT_EQ(DuiGetCount(picker->Element(u"LisContacts")), 60);
  ISkinObjResBase* bob = DuiFindItem(picker->Element(u"LisMembers"), u"bob@example.org~13800000002");
  ASSERT_NE(bob, nullptr);
  DuiSimulateClick(DuiFindChild(bob, u"CkbSelect", true));
  ConfPump();
  EXPECT_EQ(DuiGetCount(picker->Element(u"LisContacts")), 60);
  // The click had ticked the box before the limit was checked, so the refusal has to take the tick
  // back, or the row would look chosen without being in the list.
  EXPECT_EQ(DuiGetCheckState(DuiFindChild(bob, u"CkbSelect", true)), 0);
  ASSERT_EQ(ConfBoxTexts().size(), 1u);
  EXPECT_EQ(ConfBoxTexts()[0], u"会议成员上限为60人。");
}

}  // namespace

namespace {

// The member rows line up with the host above the list: each row's picture has the
// host picture's centre and its name and number start where the host's do, whatever the
// (empty) presence mark.
TEST_F(ConfPrepareTest, MemberRows_LineUpWithTheHost) {
  CConfPrepareForm* form = Open(0);
  ASSERT_NE(form, nullptr);
  // A fixed size gives the layout the same room on each run.
  form->MoveWindow(40, 40, 420, 540);
  ConfPump();
  ISkinObjResBase* admin = form->Element(u"UifAdmin");
  // Screen coordinates are used because the host and the rows sit in different parents, and
  // positions relative to a parent could not be compared.
  const RECT hostHead = DuiGetScreenRect(DuiFindChild(admin, u"LgoHead", true));
  const RECT hostName = DuiGetScreenRect(form->Element(u"StaAdminName"));
  const RECT hostPhone = DuiGetScreenRect(form->Element(u"StaAdminPhone"));
  // An element that was never laid out has an empty rectangle, and comparing empty rectangles
  // would pass without proving anything.
  ASSERT_GT(hostName.right, hostName.left);
  ISkinObjResBase* rows = form->Element(u"LisContact");
  ASSERT_EQ(DuiGetCount(rows), 2);
  for (int i = 0; i < DuiGetCount(rows); ++i) {
    ISkinObjResBase* row = DuiGetItem(rows, i);
    const RECT head = DuiGetScreenRect(DuiFindChild(row, u"LgoHead", true));
    const RECT name = DuiGetScreenRect(DuiFindChild(row, u"StaName", true));
    const RECT phone = DuiGetScreenRect(DuiFindChild(row, u"StaPhone", true));
    const RECT state = DuiGetScreenRect(DuiFindChild(row, u"LgoState", true));
    // Centres are compared and not edges, so the pictures may differ in size: one from 10 to 50
    // and one from 15 to 45 both have their centre at 30.
    EXPECT_EQ((head.left + head.right) / 2, (hostHead.left + hostHead.right) / 2) << "row " << i;
    EXPECT_EQ(name.left, hostName.left) << "row " << i;
    EXPECT_EQ(phone.left, hostPhone.left) << "row " << i;
    // The mark on the picture, not beside it.
    EXPECT_GE(state.left, head.left) << "row " << i;
    EXPECT_LE(state.right, head.right) << "row " << i;
    // Strictly less: the mark must end before the name begins, so it can't cover any of the text.
    EXPECT_LT(state.right, name.left) << "row " << i;
  }
}

}  // namespace
