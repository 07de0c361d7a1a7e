// The date-time picker, the schedule editor and the reminder settings, driven
// through the kit's messages (screenshots of each when run under xvfb-run).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tests/ui/dialogs/schedule/ScheduleFixture.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/schedule/CScheduleInfoForm.h"
#include "ui/dialogs/schedule/CScheduleRemindForm.h"
#include "ui/dialogs/schedule/CTimeForm.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

// The shown hook set in SetUp captures nothing, so it finds the current script here.
std::function<void(CTimeForm*)>& PickerScript() {
  static std::function<void(CTimeForm*)> script;
  return script;
}

// Formats a local time with zero-padded fields, so for four-digit years comparing two results as
// strings orders them by time. A time that cannot be broken down gives "?".
std::string Date(int64_t t) {
  LocalDate d;
  if (!BreakDownLocal(t, d)) return "?";
  char buf[40];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour,
           d.Minute, d.Second);
  return buf;
}

class ScheduleWindowsTest : public ScheduleFixture {
 protected:
  void SetUp() override {
    ScheduleFixture::SetUp();
    // The picker runs until it is ended, so a script that forgot to close it would leave the test
    // hanging without the cancel click at the end.
    CTimeForm::SetShownHook([](CTimeForm* form) {
      if (PickerScript()) PickerScript()(form);
      // A script that left the picker open cancels it.
      if (form->IsWindowVisible()) DuiSimulateClick(form->Element(u"BtnCancel"));
    });
    // Comes after the base SetUp, since Local() needs the Berlin zone. The day is the eve of the
    // change to summer time, and the odd 56 seconds show whether a window drops them.
    FixedNow() = Local(2026, 3, 28, 12, 34, 56);
    CScheduleInfoForm::SetClockForTests([] { return FixedNow(); });
    CTimeForm::SetClockForTests([] { return FixedNow(); });
  }
  void TearDown() override {
    // The empty id is the editor for a new schedule, the others are the ids used in the tests. A
    // failed assertion can leave such a window open, so they are closed before the modules go.
    for (const char16_t* id : {u"", u"s1", u"s2"}) {
      if (auto* f = CScheduleInfoForm::Find(id)) f->CloseForm();
      if (auto* f = CScheduleRemindForm::Find(id)) f->CloseForm();
    }
    // Hooks and clocks are static and outlive the fixture, so they are taken back here.
    CTimeForm::SetShownHook(nullptr);
    CScheduleInfoForm::SetClockForTests(nullptr);
    CTimeForm::SetClockForTests(nullptr);
    PickerScript() = nullptr;
    ScheduleFixture::TearDown();
  }
  // Runs the picker on t with the script; the picker's result and the time after it.
  bool Pick(int64_t& t, std::function<void(CTimeForm*)> script) {
    // The script stays set after the call returns, until the next Pick or TearDown replaces it.
    // Any references it captured must not be used by then.
    PickerScript() = std::move(script);
    return CTimeForm::ShowTimeForm(nullptr, &t);
  }
  static std::string Text(CTimeForm* f, const char16_t* name) { return U(DuiGetText(f->Element(name))); }
  // The index of the checked day within the 42 of the grid, the first one if there were several,
  // or -1 when none is checked.
  static int CheckedDay(CTimeForm* f) {
    for (int i = 0; i < CTimeForm::kDays; ++i)
      if (DuiGetCheckState(f->DayRadio(i)) == 1) return i;
    return -1;
  }
  // Sends the key to the window and not to an element, so the form's focus or checked field
  // decides who gets it.
  static void Key(CDialog* form, UINT vk) { DuiSimulateKey(form->GetSafeHwnd(), vk); }
};

// --- the date-time picker ---

TEST_F(ScheduleWindowsTest, Picker_Opens_OnTheCallersDayAndTime) {
  // 1 March 2014 is a Saturday and the grid begins on a Sunday, so its first cell is 23 February
  // and 1 March has index 6.
  int64_t t = Local(2014, 3, 15, 10, 5, 33);
  std::string month, first, hour, minute;
  int checked = -1;
  // The values are copied out inside the script and compared afterwards, because the form is there
  // only while the picker runs.
  Pick(t, [&](CTimeForm* f) {
    month = Text(f, u"StaDate");
    first = Date(f->DayTime(0));
    hour = Text(f, u"RdbHour");
    minute = Text(f, u"RdbMinute");
    checked = CheckedDay(f);
  });
  EXPECT_EQ(month, "2014-03");
  EXPECT_EQ(first, "2014-02-23 00:00:00");
  EXPECT_EQ(hour, "10");
  // The fields show plain numbers, 5 and not 05.
  EXPECT_EQ(minute, "5");
  EXPECT_EQ(checked, 20);  // 23 Feb + 20 days
}

TEST_F(ScheduleWindowsTest, Picker_MonthSteps_Today_AndTheCalendarsLimits) {
  // A month step selects the first day of the new month, whatever day was selected: 20 January
  // 2014 goes back to 1 December 2013. At the ends of the range, 1970 and 2100, the step is
  // refused and the selected day stays.
  struct Case {
    int64_t start;
    const char16_t* button;
    const char* selected;
  } cases[] = {
      {Local(2014, 1, 20, 8), u"BtnPreMonth", "2013-12-01 00:00:00"},
      {Local(2014, 12, 31, 8), u"BtnNextMonth", "2015-01-01 00:00:00"},
      {Local(1970, 1, 5, 8), u"BtnPreMonth", "1970-01-05 00:00:00"},    // stays: first year
      {Local(2100, 12, 5, 8), u"BtnNextMonth", "2100-12-05 00:00:00"},  // stays: last year
      {Local(2099, 12, 5, 8), u"BtnNextMonth", "2100-01-01 00:00:00"},
      {Local(2014, 1, 20, 8), u"BtnToday", "2026-03-28 00:00:00"},
  };
  for (const Case& c : cases) {
    int64_t t = c.start;
    std::string selected;
    Pick(t, [&](CTimeForm* f) {
      DuiSimulateClick(f->Element(c.button));
      Pump();
      // Read before the script returns. SelectedDate() is midnight of the day, without the time
      // that t carries.
      selected = Date(f->SelectedDate());
    });
    EXPECT_EQ(selected, c.selected) << U(CString(c.button)) << " " << Date(c.start);
  }
}

TEST_F(ScheduleWindowsTest, Picker_EveryDayOnce_AcrossDaylightSaving_AndBeyond2038) {
  // October 2026 in Berlin has a 25-hour day; adding 86400 s from midnight would show
  // 25 October twice. 2100 is past the 32-bit range.
  for (int64_t t : {Local(2026, 10, 10, 9), Local(2026, 3, 10, 9), Local(2100, 2, 10, 9)}) {
    std::vector<std::string> days;
    Pick(t, [&](CTimeForm* f) {
      // All 42 cells are read, six weeks of seven days, including those of the neighbouring
      // months.
      for (int i = 0; i < CTimeForm::kDays; ++i) days.push_back(Date(f->DayTime(i)));
    });
    ASSERT_EQ(days.size(), 42u);
    for (size_t i = 1; i < days.size(); ++i) {
      // Strictly less, so a repeated day fails just like one out of order.
      EXPECT_LT(days[i - 1], days[i]) << Date(t);
      // Skips the ten characters of the date and the space. March has the opposite case to
      // October: 29 March 2026 is 23 hours long, so 86400 s from its midnight is 01:00 on the
      // 30th.
      EXPECT_EQ(days[i].substr(11), "00:00:00") << days[i];
    }
  }
}

TEST_F(ScheduleWindowsTest, Picker_ClickedDay_OkKeepsTheTypedTime_SecondsZero) {
  int64_t t = Local(2100, 2, 10, 9, 0, 42);
  const bool ok = Pick(t, [&](CTimeForm* f) {
    // 40 = the 40th day of the grid from 31 January 2100: 11 March, the next month.
    DuiSimulateClick(f->DayRadio(12));
    Pump();
    // Typed digits go to whichever of hour and minute is checked.
    DuiSetCheckState(f->Element(u"RdbHour"), 1);
    // The hour starts at 9. The 2 would make 92, so it starts over as 2; the 5 would make 25,
    // again past the limit of 24, and leaves 5.
    for (UINT k : {0x32u, 0x35u}) Key(f, k);  // 2, 5 -> 5
    Key(f, VK_TAB);                           // to the minute
    // The minute starts at 0, and both digits fit below 60: 4, then 45.
    for (UINT k : {0x34u, 0x35u}) Key(f, k);  // 4, 5 -> 45
    EXPECT_EQ(Text(f, u"RdbHour"), "5");
    EXPECT_EQ(Text(f, u"RdbMinute"), "45");
    Key(f, VK_RETURN);
  });
  EXPECT_TRUE(ok);
  // The day comes from the click, the time from the keys, and the 42 seconds of the opening time
  // are gone.
  EXPECT_EQ(Date(t), "2100-02-12 05:45:00");
  // 4102444800 is the start of 2100 in UTC, well above the signed 32-bit limit of 2147483647, so a
  // truncated time would fail here.
  EXPECT_GT(t, INT64_C(4102444800));
  // Cancel leaves the time as it was.
  const int64_t before = t;
  EXPECT_FALSE(Pick(t, [](CTimeForm* f) { DuiSimulateClick(f->Element(u"BtnCancel")); }));
  EXPECT_EQ(t, before);
  // Escape is 取消.
  bool escapeClosed = false;
  EXPECT_FALSE(Pick(t, [&](CTimeForm* f) {
    // Another day is selected first, so there is a change that Escape has to throw away.
    DuiSimulateClick(f->DayRadio(20));
    Key(f, VK_ESCAPE);
    Pump();
    escapeClosed = !f->IsWindowVisible();  // ended: hidden, its loop returns after this
    if (!escapeClosed) DuiSimulateClick(f->Element(u"BtnCancel"));
  }));
  EXPECT_TRUE(escapeClosed);
  EXPECT_EQ(t, before);
}

TEST_F(ScheduleWindowsTest, Picker_TypedNumbers_Table) {
  // The digit is appended if the result stays below the limit; otherwise it starts a new number.
  // So "2" and 3 give 23 for hours, while "2" and 5 would be 25 and give 5. The limit itself is
  // already too much: "6" and 0 make 60 and leave 0.
  struct {
    const char* text;
    int digit;
    int limit;
    int expected;
  } cases[] = {{"0", 5, 24, 5}, {"2", 3, 24, 23}, {"2", 5, 24, 5}, {"5", 9, 60, 59},
               {"6", 0, 60, 0}, {"23", 1, 24, 1}, {"", 7, 60, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(TypedNumber(Utf8ToCString(c.text), c.digit, c.limit), c.expected) << c.text << c.digit;
  // Key codes: 0x30 is the 0 of the top row, 0x69 the 9 of the number pad, and 0x41 is the letter
  // A, which is no digit.
  EXPECT_EQ(DigitOfKey(0x30), 0);
  EXPECT_EQ(DigitOfKey(0x69), 9);  // number pad
  EXPECT_EQ(DigitOfKey(0x41), -1);
  // Days hold a single digit, capped at 3: the new digit replaces the old one, so "1" and 2 give 2
  // and not 12.
  EXPECT_EQ(TypedDays(u"0", 5), 3);
  EXPECT_EQ(TypedDays(u"0", 3), 3);
  EXPECT_EQ(TypedDays(u"3", 2), 2);
  EXPECT_EQ(TypedDays(u"1", 2), 2);
}

// --- the editor ---

TEST_F(ScheduleWindowsTest, Editor_New_SelfAsReceiver_ConfirmFollowsTextAndReceivers) {
  // An empty id means a new schedule. The confirm button needs both a text and at least one
  // receiver, and the test takes each away or adds it in turn.
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(CString(), FixedNow());
  ASSERT_NE(form, nullptr);
  Pump();
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaTime"))), "2026-03-28 12:34");
  // The clock stands at 12:34:56, but the start is cut to the full minute.
  EXPECT_EQ(form->Start() % 60, 0);
  ISkinObjResBase* list = form->Element(u"LisReciver");
  ASSERT_EQ(DuiGetCount(list), 1);
  EXPECT_EQ(U(DuiGetItemName(DuiGetItem(list, 0))), "alice@x");
  ISkinObjResBase* confirm = form->Element(u"BtnConfirm");
  EXPECT_FALSE(DuiIsEnabled(confirm));
  DuiSimulateTyping(form->Element(u"EdtContent"), u"周会");
  Pump();
  EXPECT_TRUE(DuiIsEnabled(confirm));
  // Taking off the last receiver must disable the button even though the text is still there.
  DuiSimulateClick(DuiFindChild(DuiGetItem(list, 0), u"BtnDel", true));
  Pump();
  EXPECT_EQ(DuiGetCount(list), 0);
  EXPECT_FALSE(DuiIsEnabled(confirm));
  // The same account given twice makes one row, and filling the list has to bring the button back
  // without the text being touched.
  form->FillReceivers({u"bob@x", u"bob@x"}, false);
  EXPECT_EQ(DuiGetCount(list), 1);
  EXPECT_EQ(U(DuiGetText(DuiFindChild(DuiGetItem(list, 0), u"StaName", true))), "鲍勃");
  EXPECT_TRUE(DuiIsEnabled(confirm));
  // A second open of a new schedule is the same window.
  EXPECT_EQ(CScheduleInfoForm::ShowScheduleInfoForm(CString(), FixedNow()), form);
  DuiSimulateClick(confirm);
  Pump();
  ASSERT_EQ(Service().added.size(), 1u);
  const ScheduleItem& item = Service().added[0];
  EXPECT_EQ(U(item.Content), "周会");
  EXPECT_EQ(item.Time, Local(2026, 3, 28, 12, 34));
  EXPECT_EQ(U(item.Creator), "alice@x");
  // The receivers are those listed at the moment of confirming; the user who was removed is not
  // put back as creator.
  EXPECT_EQ(item.Receivers, std::vector<CString>{u"bob@x"});
  EXPECT_EQ(item.RemindType, 0);
  // Confirming closes the window, so a new schedule opened now would be a new form.
  EXPECT_EQ(CScheduleInfoForm::Find(CString()), nullptr);
}

// What Return does depends on the focus: in the text it belongs to the edit, elsewhere it
// confirms, provided the button is enabled.
TEST_F(ScheduleWindowsTest, Editor_Return_IsConfirm_WhileEnabled_ButANewLineInTheText) {
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(CString(), FixedNow());
  ASSERT_NE(form, nullptr);
  Pump();
  ISkinObjResBase* list = form->Element(u"LisReciver");
  ISkinObjResBase* content = form->Element(u"EdtContent");
  // No text yet: 确定 is disabled, and Return from the receivers does nothing.
  ASSERT_FALSE(DuiIsEnabled(form->Element(u"BtnConfirm")));
  // The focus is moved off the text on purpose, so that the disabled button is what stops Return
  // and not the edit.
  DuiSetFocus(list);
  Key(form, VK_RETURN);
  Pump();
  EXPECT_TRUE(Service().added.empty());
  EXPECT_EQ(CScheduleInfoForm::Find(CString()), form);
  // In the text Return starts a new line.
  DuiSimulateTyping(content, u"周会");
  Pump();
  ASSERT_TRUE(DuiIsEnabled(form->Element(u"BtnConfirm")));
  DuiSetFocus(content);
  Key(form, VK_RETURN);
  Pump();
  EXPECT_TRUE(Service().added.empty());
  ASSERT_EQ(CScheduleInfoForm::Find(CString()), form);
  // The window is still open and the line break is in the text: the key was consumed by the edit
  // alone.
  EXPECT_EQ(U(DuiGetText(content)), "周会\n");
  // From the receivers it is 确定.
  DuiSetFocus(list);
  Key(form, VK_RETURN);
  Pump();
  ASSERT_EQ(Service().added.size(), 1u);
  // The line break typed before is stored as it is; the text is not trimmed on saving.
  EXPECT_EQ(U(Service().added[0].Content), "周会\n");
  EXPECT_EQ(CScheduleInfoForm::Find(CString()), nullptr);
}

// Esc on a new schedule asks first once its text or receivers differ from the open; the
// user keeps them with 取消. Untouched, or a schedule shown read-only, it closes at once.
TEST_F(ScheduleWindowsTest, Editor_Escape_AsksFirstWhenSomethingEnteredWouldGo) {
  // Both are static so that the hook, which captures nothing, can reach them. They are set again
  // for each case.
  static int boxes = 0;
  static bool agree = false;
  // Counts the box and answers it from its own shown hook, so the Escape below can finish.
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    ++boxes;
    DuiSimulateClick(box->Element(agree ? u"BtnOK" : u"BtnCancel"));
  });
  struct Case {
    const char* name;
    const char16_t* preset;  // the text it opens with
    const char16_t* typed;   // null: nothing typed
    bool dropSelf;           // the own row taken off the receivers
    bool agree;
    bool closes;
  } cases[] = {
      {"untouched", nullptr, nullptr, false, false, true},
      {"opened with a text, untouched", u"周会", nullptr, false, false, true},
      {"typed, kept", nullptr, u"周会", false, false, false},
      {"typed, let go", nullptr, u"周会", false, true, true},
      {"a receiver taken off, kept", nullptr, nullptr, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes = 0;
    agree = c.agree;
    // The preset is passed in at opening, so it counts as the starting state: an unchanged preset
    // is nothing to lose and brings no question.
    CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(
        CString(), FixedNow(), c.preset ? CString(c.preset) : CString());
    ASSERT_NE(form, nullptr);
    Pump();
    if (c.typed) DuiSimulateTyping(form->Element(u"EdtContent"), c.typed);
    ISkinObjResBase* list = form->Element(u"LisReciver");
    if (c.dropSelf) DuiSimulateClick(DuiFindChild(DuiGetItem(list, 0), u"BtnDel", true));
    Pump();
    Key(form, VK_ESCAPE);
    Pump();
    const bool entered = c.typed || c.dropSelf;
    // Exactly one question where something was entered, none otherwise; a close that asked twice
    // would fail here too.
    EXPECT_EQ(boxes, entered ? 1 : 0);
    EXPECT_EQ(CScheduleInfoForm::Find(CString()) == nullptr, c.closes);
    if (!c.closes) {
      if (c.typed) {
        EXPECT_EQ(U(DuiGetText(form->Element(u"EdtContent"))), U(c.typed)) << "the typed text went";
      }
      // An editor that was kept has to go before the next case, which would otherwise be given
      // this same window with its changes.
      form->CloseForm();
      Pump();
    }
  }
  SetMessageBoxShownHook(nullptr);
}

TEST_F(ScheduleWindowsTest, Editor_StartOlderThanSevenDays_Refused) {
  const int64_t start = Local(2026, 3, 1, 10, 0);
  // 604800 s is seven days of 86400. Exactly that age is still accepted, one second more is
  // refused.
  for (int64_t age : {INT64_C(604800), INT64_C(604801)}) {
    // The clock moves and the start stays, so both rounds open the same schedule time.
    FixedNow() = start + age;
    // Both rounds share one service and one list of box texts, so what the first left behind is
    // cleared.
    Service().added.clear();
    BoxTexts().clear();
    CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(CString(), start, u"旧事");
    ASSERT_NE(form, nullptr);
    DuiSimulateClick(form->Element(u"BtnConfirm"));
    Pump();
    if (age == 604800) {
      EXPECT_EQ(Service().added.size(), 1u);
      EXPECT_TRUE(BoxTexts().empty());
    } else {
      EXPECT_TRUE(Service().added.empty());
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{"无法创建过时的日程，请确认后创建！"});
      EXPECT_EQ(CScheduleInfoForm::Find(CString()), form);  // stays open
      form->CloseForm();
    }
  }
}

TEST_F(ScheduleWindowsTest, Editor_Existing_ReadOnlyView_AsksForDetails) {
  ScheduleItem item;
  item.Id = u"s1";
  item.Content = u"评审 <b>x</b>";
  // Half an hour after the clocks jumped from 02:00 to 03:00 that night, so a wrong offset would
  // show as another hour.
  item.Time = Local(2026, 3, 29, 3, 30);
  item.Creator = u"bob@x";
  item.Receivers = {u"alice@x", u"bob@x"};
  Service().items[u"s1"] = item;
  // The start passed in is 0 and plays no part: the time shown comes from the stored item.
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(u"s1", 0);
  ASSERT_NE(form, nullptr);
  Pump();
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaTitle"))), "查看日程");
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnCancel"))), "关闭");
  for (const char16_t* hidden : {u"BtnConfirm", u"BtnAddUser", u"BtnTime"})
    EXPECT_FALSE(DuiIsVisible(form->Element(hidden))) << U(CString(hidden));
  // The tags appear as typed characters; the content must not be read as markup.
  EXPECT_EQ(U(DuiGetText(form->Element(u"EdtContent"))), "评审 <b>x</b>");
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaTime"))), "2026-03-29 03:30");
  ISkinObjResBase* list = form->Element(u"LisReciver");
  ASSERT_EQ(DuiGetCount(list), 2);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(DuiGetItem(list, 0), u"BtnDel", true)));
  // Opening asks for the details first and then marks the schedule as read. This is compared
  // before the second opening.
  EXPECT_EQ(Service().asked, (std::vector<std::string>{"fetch s1", "read s1"}));
  EXPECT_EQ(CScheduleInfoForm::ShowScheduleInfoForm(u"s1", 0), form);
  Key(form, VK_ESCAPE);
  Pump();
  EXPECT_EQ(CScheduleInfoForm::Find(u"s1"), nullptr);
}

TEST_F(ScheduleWindowsTest, Editor_TimeButton_RunsThePicker) {
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(CString(), FixedNow());
  ASSERT_NE(form, nullptr);
  // The picker is started by the editor's button and not by Pick(), so the script is set directly.
  PickerScript() = [](CTimeForm* f) {
    DuiSimulateClick(f->Element(u"BtnNextMonth"));
    Pump();
    DuiSimulateClick(f->Element(u"BtnConfirm"));
  };
  DuiSimulateClick(form->Element(u"BtnTime"));
  Pump();
  // The month step moves from 28 March to 1 April, while the time of day stays at 12:34.
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaTime"))), "2026-04-01 12:34");
}

// --- the reminder settings ---

TEST_F(ScheduleWindowsTest, Remind_ShowsTheStoredAdvance_TypesAndSaves) {
  ScheduleItem item;
  item.Id = u"s1";
  item.RemindType = 2;
  // One day, one hour, one minute and one second: each field has to show 1, and the odd second is
  // not shown.
  item.RemindBefore = 86400 + 3600 + 60 + 1;
  Service().items[u"s1"] = item;
  CScheduleRemindForm* form = CScheduleRemindForm::ShowScheduleRemindForm(u"s1");
  ASSERT_NE(form, nullptr);
  Pump();
  auto text = [&](const char16_t* n) { return U(DuiGetText(form->Element(n))); };
  // The three fields are joined, so a value in the wrong field or a carry between them changes the
  // string.
  EXPECT_EQ(text(u"RdbDay") + text(u"RdbHour") + text(u"RdbMinute"), "111");
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbRemind")), 1);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbShake")), 1);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"CkbRing")), 0);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"UifPhone")));
  EXPECT_EQ(CScheduleRemindForm::ShowScheduleRemindForm(u"s1"), form);
  // Tab from the minutes goes round to the days.
  DuiSetCheckState(form->Element(u"RdbMinute"), 1);
  Key(form, VK_TAB);
  EXPECT_EQ(DuiGetCheckState(form->Element(u"RdbDay")), 1);
  // All fields go to 0 so that the next digits do not attach to the old values.
  for (const char16_t* n : {u"RdbDay", u"RdbHour", u"RdbMinute"}) DuiSetText(form->Element(n), u"0");
  Key(form, 0x35);  // 5 days -> 3
  EXPECT_EQ(text(u"RdbDay"), "3");
  DuiSetText(form->Element(u"RdbDay"), u"0");
  // Two steps, from days over hours to minutes.
  Key(form, VK_TAB);
  Key(form, VK_TAB);  // minutes
  // 0x31 is the 1 key. "0" becomes 1, and the 0 key after it makes 10, still below 60.
  Key(form, 0x31);
  Key(form, 0x30);  // 10 minutes
  EXPECT_EQ(text(u"RdbMinute"), "10");
  DuiSimulateClick(form->Element(u"BtnConfirm"));
  Pump();
  // 10 minutes are 600 s, and days and hours add nothing. Compared as a whole list, so just this
  // one update was sent.
  EXPECT_EQ(Service().asked, std::vector<std::string>{"update s1 3 600"});
  EXPECT_EQ(CScheduleRemindForm::Find(u"s1"), nullptr);
  // 提醒 unticked: no reminder.
  form = CScheduleRemindForm::ShowScheduleRemindForm(u"s1");
  for (const char16_t* n : {u"RdbDay", u"RdbHour", u"RdbMinute"}) DuiSetText(form->Element(n), u"0");
  DuiSetCheckState(form->Element(u"CkbRemind"), 0);  // unticked as a click does, then the click
  DuiSimulateClick(form->Element(u"CkbRemind"));
  ASSERT_EQ(DuiGetCheckState(form->Element(u"CkbRemind")), 0);
  DuiSimulateClick(form->Element(u"BtnConfirm"));
  Pump();
  // With the box unticked both the type and the advance are stored as 0. The earlier update is
  // still in the list, hence back().
  EXPECT_EQ(Service().asked.back(), "update s1 0 0");
}

TEST_F(ScheduleWindowsTest, Remind_Return_IsConfirm) {
  ScheduleItem item;
  item.Id = u"s1";
  item.RemindType = 2;
  item.RemindBefore = 60;
  Service().items[u"s1"] = item;
  CScheduleRemindForm* form = CScheduleRemindForm::ShowScheduleRemindForm(u"s1");
  ASSERT_NE(form, nullptr);
  Pump();
  // The stored 60 s show as 1 minute. Without this the 5 typed next would be appended and give 15.
  for (const char16_t* n : {u"RdbDay", u"RdbHour", u"RdbMinute"}) DuiSetText(form->Element(n), u"0");
  DuiSetCheckState(form->Element(u"RdbMinute"), 1);
  Key(form, 0x35);  // 5 minutes
  Key(form, VK_RETURN);
  Pump();
  ASSERT_FALSE(Service().asked.empty());
  // 5 minutes are 300 s. The update must be sent before the window closes, which Return does just
  // as the button would.
  EXPECT_EQ(Service().asked.back(), "update s1 3 300");
  EXPECT_EQ(CScheduleRemindForm::Find(u"s1"), nullptr);
}

// --- screenshots ---

TEST_F(ScheduleWindowsTest, Screenshots_EditorNewAndView_RemindAndPicker) {
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(CString(), FixedNow(), u"项目周会：准备季度汇报");
  ASSERT_NE(form, nullptr);
  form->FillReceivers({u"bob@x"}, false);
  Pump(20);
  std::string path = Shot("schedule_editor_new");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), Utf8ToCString(path)));
  EXPECT_GT(Colours(path), 8u);
  // Without a text the confirm button is not available, and looks it.
  ISkinObjResBase* content = form->Element(u"EdtContent");
  ASSERT_NE(content, nullptr);
  DuiSetText(content, u"");
  // Setting the text from code is followed by the change message sent by hand, with the edit as
  // its argument, so that the form works out the button's state again.
  form->SendMessage(DUISM_EDITCHANGE, reinterpret_cast<WPARAM>(content), 0);
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnConfirm")));
  Pump(20);
  path = Shot("schedule_editor_disabled_confirm");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), Utf8ToCString(path)));
  // Closed before the stored schedule is opened, so the editor for a new one does not stay behind
  // the next pictures.
  form->CloseForm();

  ScheduleItem item;
  item.Id = u"s2";
  item.Content = u"版本评审";
  item.Time = Local(2026, 3, 30, 15, 0);
  item.Creator = u"bob@x";
  item.Receivers = {u"alice@x", u"bob@x"};
  item.Detail = 1;
  item.RemindType = 3;
  item.RemindBefore = 600;
  Service().items[u"s2"] = item;
  form = CScheduleInfoForm::ShowScheduleInfoForm(u"s2", 0);
  Pump(20);
  path = Shot("schedule_editor_view");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), Utf8ToCString(path)));
  EXPECT_GT(Colours(path), 8u);

  CScheduleRemindForm* remind = CScheduleRemindForm::ShowScheduleRemindForm(u"s2");
  Pump(20);
  path = Shot("schedule_remind");
  ASSERT_TRUE(DuiSaveWindowPicture(remind->GetSafeHwnd(), Utf8ToCString(path)));
  EXPECT_GT(Colours(path), 8u);

  int64_t t = Local(2026, 3, 28, 9, 30);
  std::string pickerPath = Shot("schedule_time_picker");
  bool saved = false;
  // The picture has to be taken inside the script, as the picker is gone when Pick() returns. The
  // result is checked outside, because a failed ASSERT inside would leave just the lambda.
  Pick(t, [&](CTimeForm* f) {
    Pump(20);
    saved = DuiSaveWindowPicture(f->GetSafeHwnd(), Utf8ToCString(pickerPath));
  });
  EXPECT_TRUE(saved);
  EXPECT_GT(Colours(pickerPath), 8u);
}

}  // namespace

namespace {

// The calling thread's processor seconds: unlike the wall clock, they do not grow with
// what else the machine runs meanwhile.
double ThreadCpuSeconds() {
  timespec t{};
  // This clock covers the calling thread alone, so the opening must do its work on the same thread
  // to be counted.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The UI thread's processor seconds to open the view of a schedule with n receivers.
double OpenViewWithReceivers(const CString& id, int n, int& rows) {
  ScheduleItem item;
  item.Id = id;
  item.Content = u"crowd";
  item.Time = 1774700000;
  item.Creator = u"bob@x";
  for (int i = 0; i < n; ++i) item.Receivers.push_back(Utf8ToCString("r" + std::to_string(i) + "@x"));
  item.Receivers.push_back(u"r0@x");  // listed twice: shown once
  MemorySchedules::Instance()->items[id] = item;
  // Only the opening itself is measured, not the building of the item before it or the closing
  // after it.
  const double start = ThreadCpuSeconds();
  CScheduleInfoForm* form = CScheduleInfoForm::ShowScheduleInfoForm(id, 0);
  const double seconds = ThreadCpuSeconds() - start;
  rows = form ? DuiGetCount(form->Element(u"LisReciver")) : -1;
  // Closed here, since the next round uses the same id and would otherwise be given the open
  // window in almost no time.
  if (form) form->CloseForm();
  return seconds;
}

}  // namespace

// A schedule the server pushed may list any number of receivers: its view opens in a
// time about proportional to their number, not growing with its square.
TEST_F(ScheduleWindowsTest, Editor_Existing_ThousandsOfReceivers_OpenInLinearTime) {
  // Both sizes past the first rows' one-off costs; each the better of two openings, as
  // the machine's other work slows a long opening more often than a short one. A square
  // would be 64 times the smaller; proportional is 8.
  constexpr int kFew = 1000, kMany = 8000;
  int rows = 0;
  // Larger than any real measurement, so the first round always replaces them.
  double few = 1e9, many = 1e9;
  for (int round = 0; round < 2; ++round) {
    few = std::min(few, OpenViewWithReceivers(u"s1", kFew, rows));
    // kFew + 1 receivers were listed, one of them twice, so kFew rows also show that the repeat
    // was left out.
    ASSERT_EQ(rows, kFew);
    // Lets the closed window finish its queued messages before the next measurement starts.
    Pump();
    many = std::min(many, OpenViewWithReceivers(u"s2", kMany, rows));
    ASSERT_EQ(rows, kMany);
    Pump();
  }
  std::printf("schedule view (UI thread CPU): %d receivers %.3f s, %d receivers %.3f s\n", kFew, few, kMany, many);
  // The factor is 4 * 8 = 32. Proportional growth gives about 8 and passes with room for noise;
  // growth with the square gives about 64 and fails.
  EXPECT_LT(many, 4 * (kMany / kFew) * few);
}
