/*
 * Lets the user pick a day from a 42-cell grid and type an hour and a minute. OnInitDialog starts
 * from the caller's time; from then on day clicks, the today button and month steps all go through
 * SelectDate, which rebuilds the grid for another month or only restyles the cells within the same
 * one. days_[i] holds the time of list row i, and selected_ holds the chosen day as a local
 * midnight. The caller's variable is written only in OnOK, so the other ways out leave it as it
 * was.
 */
#include "ui/dialogs/schedule/CTimeForm.h"

#include <QTimer>
#include <algorithm>

#include "core/util/WToI.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
void (*g_timeShownHook)(CTimeForm*) = nullptr;

// The day styles of the skin: today (the picker's selected day), a day of the shown
// month, a day of the months beside it.
void ApplyDayPictures(ISkinObjResBase* radio, int group) {
  static const char16_t* const kStyles[] = {
      u"rad_main_calendar_today", u"rdb_main_calendar_inmonth", u"rdb_main_calendar_outmonth"};
  DuiSetStyle(radio, kStyles[group]);
}

int64_t (*g_timeClock)() = nullptr;
int64_t NowSeconds() {
  return g_timeClock ? g_timeClock() : GetServerNow().timestamp().epochTime();
}
}  // namespace

// With limit 24, 1 followed by 5 gives 15, while 2 followed by 5 gives 25 and so 5 alone. The loop
// stops once the limit is reached, so a long text cannot overflow. The lone digit is not checked
// against the limit: limit 4 and digit 7 return 7, which TypedDays handles itself.
int TypedNumber(const CString& text, int digit, int limit) {
  const CString joined = text + CString::Formatted(u"%d", digit);
  long long n = 0;
  for (int i = 0; i < joined.GetLength(); ++i) {
    const char16_t c = joined[i];
    if (c < u'0' || c > u'9') {
      n = limit;  // not a number: start again
      break;
    }
    n = n * 10 + (c - u'0');
    if (n >= limit) break;
  }
  return n < limit ? static_cast<int>(n) : digit;
}

int DigitOfKey(UINT vk) {
  if (vk >= 0x30 && vk <= 0x39) return static_cast<int>(vk - 0x30);
  if (vk >= 0x60 && vk <= 0x69) return static_cast<int>(vk - 0x60);
  return -1;
}

bool CTimeForm::ShowTimeForm(HWND parent, int64_t* time) {
  if (!time) return false;
  // The form lives on the stack for the length of the modal loop and keeps the caller's pointer,
  // which must stay valid until DoModal returns.
  CTimeForm form(parent, time);
  return form.DoModal() == IDOK;
}

void CTimeForm::SetShownHook(void (*hook)(CTimeForm*)) { g_timeShownHook = hook; }
void CTimeForm::SetClockForTests(int64_t (*clock)()) { g_timeClock = clock; }

CTimeForm::CTimeForm(HWND parent, int64_t* time)
    : CSkinForm(kFormName, kTemplateId, parent), time_(time) {}

ISkinObjResBase* CTimeForm::DayRadio(int index) const {
  return DuiFindChild(DuiGetItem(list_, index), u"RdbDay", true);
}

int64_t CTimeForm::DayTime(int index) const {
  // Returns 0 for an index outside the grid, and also for a cell that has not been filled yet.
  return index >= 0 && index < kDays ? days_[index] : 0;
}

int CTimeForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  ISkinObjResBase* calendar = DuiFindChild(content, u"UifCalendar", false);
  list_ = DuiFindChild(calendar, u"LisDay", true);
  ISkinObjResBase* time = DuiFindChild(content, u"UifTime", false);
  hour_ = DuiFindChild(time, u"RdbHour", false);
  minute_ = DuiFindChild(time, u"RdbMinute", false);
  // The day list: 42 empty items.
  DuiSetRedraw(list_, false);
  // The rows are created once and BuildMonth only refills them, so a row index can serve as an
  // index into days_. DayRadio needs them to exist before the first SelectDate.
  for (int i = 0; i < kDays; ++i)
    DuiSetItemTag(DuiGetItem(list_, DuiInsertItem(list_, 0, CString())), 0);
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  SetDefaultButton(Element(u"BtnConfirm"));
  return 0;
}

BOOL CTimeForm::OnInitDialog() {
  SetFormIcons(GetSafeHwnd());
  SetWindowText(DuiGetText(Element(u"StaTitle")));
  LocalDate d;
  int64_t midnight = 0;
  // A time the C library cannot break down (or before 1900) starts on today.
  if (!BreakDownLocal(*time_, d) || d.Year < 1900 || !LocalMidnight(*time_, midnight)) {
    // Replaces the broken-down time as well as the midnight, so the hour and minute boxes then
    // show the current time too.
    BreakDownLocal(NowSeconds(), d);
    LocalMidnight(NowSeconds(), midnight);
  }
  // Takes a midnight, not the caller's time, because CheckSelectedDay compares the cell times for
  // exact equality.
  SelectDate(midnight);
  DuiSetText(hour_, CString::Formatted(u"%d", d.Hour));
  DuiSetText(minute_, CString::Formatted(u"%d", d.Minute));
  CenterWindow();
  if (g_timeShownHook) {
    const HWND self = GetSafeHwnd();
    // Runs from the event loop after this function has returned. It captures the handle, not the
    // object, so a picker closed by then is simply not found; the hook is tested again because it
    // may have been cleared meanwhile.
    QTimer::singleShot(0, [self] {
      if (auto* form = dynamic_cast<CTimeForm*>(CDialog::FromHandle(self)); form && g_timeShownHook)
        g_timeShownHook(form);
    });
  }
  return TRUE;
}

void CTimeForm::SelectDate(int64_t t) {
  // A selected_ of 0 means nothing is chosen yet, so the first call gets through even when t is
  // itself 0.
  if (selected_ != 0 && t == selected_) return;
  // Must be worked out before selected_ is overwritten, since it compares the new day with the old
  // one. The styling below needs the new value.
  const bool rebuild = selected_ == 0 || !SameLocalMonth(t, selected_);
  selected_ = t;
  if (rebuild) {
    BuildMonth(t);
  } else {
    // The selected day's pictures move with the check.
    LocalDate sel;
    BreakDownLocal(selected_, sel);
    for (int i = 0; i < kDays; ++i) {
      LocalDate d;
      if (!BreakDownLocal(days_[i], d)) continue;
      // The selected style wins over the month test; the remaining cells are styled as inside or
      // outside the shown month.
      const bool selectedDay = SameLocalDay(days_[i], selected_);
      const bool inMonth = d.Year == sel.Year && d.Month == sel.Month;
      ApplyDayPictures(DayRadio(i), selectedDay ? 0 : inMonth ? 1 : 2);
    }
  }
  CheckSelectedDay();
}

void CTimeForm::CheckSelectedDay() {
  for (int i = 0; i < kDays; ++i) {
    if (days_[i] == selected_) DuiSetCheckState(DayRadio(i), 1);
  }
}

void CTimeForm::BuildMonth(int64_t t) {
  LocalDate month;
  int64_t first = 0;
  if (!BreakDownLocal(t, month) || !GridStart(t, first)) return;
  DuiSetText(Element(u"StaDate"), CString::Formatted(u"%04d-%02d", month.Year, month.Month));
  DuiSetRedraw(list_, false);
  for (int i = 0; i < kDays; ++i) {
    int64_t day = 0;
    LocalDate d;
    // Each cell is counted in calendar days from the first one. Adding 86400 seconds instead would
    // go wrong at a clock change: after a 25-hour day it would land on 23:00 of the same date.
    if (!AddLocalDays(first, i, day) || !BreakDownLocal(day, d)) continue;
    days_[i] = day;
    ISkinObjResBase* radio = DayRadio(i);
    // Clears the check left from the month shown before; SelectDate sets the new one through
    // CheckSelectedDay once the grid is built.
    DuiSetCheckState(radio, 0);
    DuiSetText(radio, CString::Formatted(u"%d", d.Day));
    const bool inMonth = d.Year == month.Year && d.Month == month.Month;
    ApplyDayPictures(radio, SameLocalDay(day, selected_) ? 0 : inMonth ? 1 : 2);
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
}

void CTimeForm::StepMonth(int delta) {
  LocalDate d;
  int64_t target = 0;
  // The target is the first day of the neighbouring month, so stepping on from 31 March selects 1
  // April and no missing 31 April can arise.
  if (!BreakDownLocal(selected_, d) || !FirstOfMonth(selected_, delta, target)) return;
  LocalDate t;
  // The calendar stays within 1970-2100.
  if (!BreakDownLocal(target, t) || t.Year < kFirstCalendarYear || t.Year > kLastCalendarYear)
    return;
  SelectDate(target);
}

void CTimeForm::TypeDigit(int digit) {
  if (DuiGetCheckState(hour_) == 1) {
    DuiSetText(hour_, CString::Formatted(u"%d", TypedNumber(DuiGetText(hour_), digit, 24)));
  } else if (DuiGetCheckState(minute_) == 1) {
    DuiSetText(minute_, CString::Formatted(u"%d", TypedNumber(DuiGetText(minute_), digit, 60)));
  }
}

void CTimeForm::OnOK() {
  // The range is enforced again when the boxes are read, so a text of 30 in the hour box counts as
  // 23.
  const int hour = std::clamp(WToI(DuiGetText(hour_).view()), 0, 23);
  const int minute = std::clamp(WToI(DuiGetText(minute_).view()), 0, 59);
  LocalDate d;
  int64_t picked = 0;
  // If the date cannot be put together, the dialog stays open and the caller's time is untouched.
  if (!BreakDownLocal(selected_, d) || !MakeLocal(d.Year, d.Month, d.Day, hour, minute, 0, picked))
    return;
  *time_ = picked;
  CDialog::OnOK();
}

BOOL CTimeForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  const UINT vk = static_cast<UINT>(msg->wParam);
  if (vk == VK_TAB) {
    // With neither box checked, Tab selects the hour.
    const bool hour = DuiGetCheckState(hour_) == 1;
    DuiSetCheckState(hour ? minute_ : hour_, 1);
    DuiSetCheckState(hour ? hour_ : minute_, 0);
    return TRUE;
  }
  const int digit = DigitOfKey(vk);
  if (digit >= 0) {
    TypeDigit(digit);
    return TRUE;
  }
  // Return is not taken here, so it can reach the default button set in OnFormCreated.
  return FALSE;
}

void CTimeForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose" || name == u"BtnCancel") {
    OnCancel();
  } else if (name == u"BtnConfirm") {
    OnOK();
  } else if (name == u"BtnToday") {
    int64_t today = 0;
    // Changes only the date; the typed hour and minute stay as they are.
    if (LocalMidnight(NowSeconds(), today)) SelectDate(today);
  } else if (name == u"BtnPreMonth") {
    StepMonth(-1);
  } else if (name == u"BtnNextMonth") {
    StepMonth(1);
  }
}

void CTimeForm::OnListNotify(const DUINotify* notify) {
  if (notify->pList != list_ || notify->eDuiMsgId != DUILIST_CHILDCLICK) return;
  // The index comes from the row when the notification carries one, otherwise from iItem, and is
  // checked before it is used on days_. Clicking a day of a neighbouring month also switches the
  // grid to that month.
  const int index = notify->pItem ? DuiGetItemIndex(notify->pItem) : notify->iItem;
  if (index >= 0 && index < kDays) SelectDate(days_[index]);
}

LRESULT CTimeForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // Ends the modal loop as a cancel, so ShowTimeForm returns false.
    OnCancel();
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
