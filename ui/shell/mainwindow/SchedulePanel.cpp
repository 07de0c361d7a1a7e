/*
 * Runs a calendar page: a grid of day buttons for one month and a list of the entries of the
 * selected day, both filled from what the schedule service holds. Bind finds the skin elements and
 * connects the service's events, and has to come before Show, which does nothing without an owner.
 * Show starts the timer, requests the month and lists the day at once; the answer fills the grid
 * later through ShowMonth. month_ and grid_ describe the grid on screen and selected_ the listed
 * day, so the two can differ until an answer arrives. Clicks, list notifications and timer ticks
 * enter through OnKitMessage.
 */
#include "ui/shell/mainwindow/SchedulePanel.h"

#include "core/module/ModuleRegistry.h"
#include "im/schedule/IScheduleService.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "ui/dialogs/schedule/CScheduleInfoForm.h"
#include "ui/dialogs/schedule/CScheduleRemindForm.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/ScheduleReminderWindow.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/tray/DesktopNotifier.h"

namespace {
// The panel made last, or null once it is destroyed. Month answers go through it, so one that
// arrives after the panel is gone is dropped.
SchedulePanel* g_live = nullptr;
constexpr char16_t kReminderTitle[] = u"日程提醒";
// While this is null the time comes from the server's clock, not the computer's.
int64_t (*g_clock)() = nullptr;
int64_t Now() { return g_clock ? g_clock() : GetServerNow().timestamp().epochTime(); }

// Indexed by the marks 0 to 2 of ScheduleDayMark and ScheduleEntryMark, so the order must follow
// their return values. Mark 3, a day without entries, has no picture and hides the element.
constexpr const char16_t* kMarkImages[] = {u"rdb_mian_calendar_state_unread",
                                           u"rdb_mian_calendar_state_read",
                                           u"rdb_main_calendar_state_disabled"};

void SetMarkImage(ISkinObjResBase* element, int mark) {
  if (mark < 0 || mark > 2) {
    DuiSetImage(element, nullptr);
    DuiSetVisible(element, false);
    return;
  }
  DuiSetImage(element, SkinImageCache::Instance()->ByName(kMarkImages[mark]));
  DuiSetVisible(element, true);
}

// The day styles of the skin: today (the picker's selected day), a day of the shown
// month, a day of the months beside it.
void ApplyDayPictures(ISkinObjResBase* radio, int group) {
  static const char16_t* const kStyles[] = {u"rad_main_calendar_today", u"rdb_main_calendar_inmonth",
                                            u"rdb_main_calendar_outmonth"};
  DuiSetStyle(radio, kStyles[group]);
}
}  // namespace

// Whole days win and the rest is cut off: 90000 seconds (25 hours) give "+1Day". From a minute up
// to a day it is hours and minutes, so 5400 gives "+1:30". Anything under 60, zero included, reads
// as no reminder.
CString ScheduleRemindText(int seconds) {
  if (seconds >= 86400) return CString::Formatted(u"+%dDay", seconds / 86400);
  if (seconds >= 60) return CString::Formatted(u"+%d:%02d", seconds / 3600, seconds % 3600 / 60);
  return u"不提醒";
}

// Without a reminder the mark is 0 whatever the time. Otherwise it is 1 while the entry lies ahead
// and 2 from the very second it is due.
int ScheduleEntryMark(const ScheduleDayEntry& entry, int64_t now) {
  if (entry.Item.RemindType == 0) return 0;
  return entry.Time <= now ? 2 : 1;
}

// One unread entry decides the whole day, so it returns at once. Otherwise one entry still ahead
// is enough for 1: at time 1000, read entries at 900 and 1100 give 1, and read entries at 800 and
// 900 give 2.
int ScheduleDayMark(const std::map<CString, ScheduleDayEntry>& entries, int64_t now) {
  if (entries.empty()) return 3;
  bool coming = false;
  for (const auto& [id, entry] : entries) {
    if (entry.Read == 0) return 0;
    coming = coming || entry.Time > now;
  }
  return coming ? 1 : 2;
}

SchedulePanel* SchedulePanel::Live() { return g_live; }
void SchedulePanel::SetClockForTests(int64_t (*clock)()) { g_clock = clock; }

SchedulePanel::SchedulePanel() {
  g_live = this;
  // 3 is the mark of a day without entries.
  for (int& m : dayMarks_) m = 3;
}

SchedulePanel::~SchedulePanel() {
  // As the main window does: the module as it is now (none once they are gone).
  service_ = service_ ? GetModule<IScheduleService>() : nullptr;
  // These match the connections in Bind one for one; one left out would let the service call a
  // destroyed panel.
  if (service_) {
    service_->OnScheduleChanged.Disconnect(MakeDelegate(this, &SchedulePanel::OnChanged));
    service_->OnMonthChanged.Disconnect(MakeDelegate(this, &SchedulePanel::OnMonthChanged));
    service_->OnRemind.Disconnect(MakeDelegate(this, &SchedulePanel::OnRemind));
    service_->OnMonthTooLarge.Disconnect(MakeDelegate(this, &SchedulePanel::OnMonthChanged));
  }
  // A panel made later may have taken the place already, and then it keeps it.
  if (g_live == this) g_live = nullptr;
}

void SchedulePanel::Bind(CDialog* owner, ISkinObjResBase* page, ISkinObjResBase* tabMark) {
  owner_ = owner;
  page_ = page;
  tabMark_ = tabMark;
  content_ = DuiFindChild(page, u"UifScheduleContent", false);
  calendar_ = DuiFindChild(page, u"UifCalendar", false);
  days_list_ = DuiFindChild(calendar_, u"LisDay", true);
  entries_ = DuiFindChild(content_, u"LisSchedule", false);
  // The list starts empty, because MakeDays takes its item count as the sign of whether the
  // buttons were made.
  DuiRemoveAllItems(days_list_);
  service_ = GetModule<IScheduleService>();
  if (service_) {
    service_->OnScheduleChanged.Connect(MakeDelegate(this, &SchedulePanel::OnChanged));
    service_->OnMonthChanged.Connect(MakeDelegate(this, &SchedulePanel::OnMonthChanged));
    service_->OnRemind.Connect(MakeDelegate(this, &SchedulePanel::OnRemind));
    // A month that is too large goes through the same redraw, in which ShowDay adds the note to
    // the title.
    service_->OnMonthTooLarge.Connect(MakeDelegate(this, &SchedulePanel::OnMonthChanged));
  }
}

// Made when the page first shows, not with the window: the month's 42 day buttons and
// their style hold about 2 MB that most sessions never look at.
void SchedulePanel::MakeDays() {
  // Show, ShowMonth and ShowDay all call this first, so the count makes repeated calls cheap. A
  // list with fewer than kDays items is emptied and made anew.
  if (!days_list_ || DuiGetCount(days_list_) >= kDays) return;
  DuiSetRedraw(days_list_, false);
  DuiRemoveAllItems(days_list_);
  for (int i = 0; i < kDays; ++i) {
    ISkinObjResBase* item = DuiGetItem(days_list_, DuiInsertItem(days_list_, 0, CString()));
    DuiSetItemTag(item, 0);
    DuiSetVisible(DuiFindChild(item, u"LgoState", true), false);
  }
  DuiSetRedraw(days_list_, true);
}

ISkinObjResBase* SchedulePanel::Element(const CString& name) const {
  return DuiFindChild(page_, name, true);
}

ISkinObjResBase* SchedulePanel::DayRadio(int index) const {
  return DuiFindChild(DuiGetItem(days_list_, index), u"RdbDay", true);
}

// Opening the page clears the tab's mark, and the timer runs only while the page shows. The
// selected day and month survive hiding; only the first showing starts from today.
void SchedulePanel::Show(bool shown) {
  if (!owner_) return;
  shown_ = shown;
  DuiSetVisible(page_, shown);
  if (shown) DuiSetVisible(tabMark_, false);
  if (!shown) {
    owner_->KillTimer(kTimer);
    return;
  }
  MakeDays();
  owner_->SetTimer(kTimer, kTimerMs);
  int64_t today = 0;
  LocalMidnight(Now(), today);
  if (selected_ == 0) selected_ = today;
  // The request may be answered later, so the day is listed right after it from the entries
  // already stored.
  RequestMonth(month_ != 0 ? month_ : today);
  ShowDay(selected_);
}

void SchedulePanel::RequestMonth(int64_t t) {
  if (!service_) return;  // without a service the page stays empty
  service_->RequestMonth(t, owner_, ResultDelegate(this, &SchedulePanel::OnMonthAnswer));
}

// Without an answer the grid stays as it is. The count and code are handed on, but ShowMonth does
// not use them: it draws from the service's entries whatever the code.
void SchedulePanel::OnMonthAnswer(AsyContext*, const ScheduleMonthAnswer* a) {
  if (a && g_live) g_live->ShowMonth(a->Month, a->GridStart, a->Count, a->Code);
}

void SchedulePanel::ShowMonth(int64_t month, int64_t gridStart, int32_t, int32_t) {
  LocalDate m;
  // Returning before month_ and grid_ are set keeps them in step with the grid on screen.
  if (!BreakDownLocal(month, m) || m.Year < 1900) return;
  month_ = month;
  grid_ = gridStart;
  MakeDays();
  const int64_t now = Now();
  DuiSetText(Element(u"StaDate"), CString::Formatted(u"%04d-%02d", m.Year, m.Month));
  DuiSetRedraw(days_list_, false);
  for (int i = 0; i < kDays; ++i) {
    int64_t day = 0;
    LocalDate d;
    // Each day is reckoned from the grid's start, not from the cell before, so one that fails
    // leaves only its own cell unchanged.
    if (!AddLocalDays(gridStart, i, day) || !BreakDownLocal(day, d)) continue;
    days_[i] = day;
    ISkinObjResBase* radio = DayRadio(i);
    DuiSetCheckState(radio, 0);
    DuiSetText(radio, CString::Formatted(u"%d", d.Day));
    const bool inMonth = d.Year == m.Year && d.Month == m.Month;
    // Today comes before the month test, so it keeps its own style even when it lies among the
    // days of a neighbouring month.
    ApplyDayPictures(radio, SameLocalDay(day, now) ? 0 : inMonth ? 1 : 2);
    std::map<CString, ScheduleDayEntry> entries;
    if (service_) service_->GetDayEntries(day, entries);
    ApplyDayMark(i, ScheduleDayMark(entries, now));
  }
  DuiSetRedraw(days_list_, true);
  DuiRelayout(days_list_);
  // The loop above unchecked the buttons, so the selected day is checked again here. If it is
  // outside this grid, no button ends up checked.
  for (int i = 0; i < kDays; ++i)
    if (selected_ != 0 && SameLocalDay(days_[i], selected_)) DuiSetCheckState(DayRadio(i), 1);
}

void SchedulePanel::ApplyDayMark(int index, int mark) {
  dayMarks_[index] = mark;
  SetMarkImage(DuiFindChild(DuiGetItem(days_list_, index), u"LgoState", true), mark);
}

// Lists the day from the service's stored entries and makes it the selected one. It requests
// nothing and does not turn the grid, so callers that move to another month call RequestMonth as
// well. A day that cannot be broken down, or lies before 1900, leaves the page as it was.
void SchedulePanel::ShowDay(int64_t day) {
  LocalDate d;
  if (!BreakDownLocal(day, d) || d.Year < 1900) return;
  selected_ = day;
  MakeDays();
  CString title = CString::Formatted(u"%04d-%02d-%02d", d.Year, d.Month, d.Day);
  // The server's answer for the month was more than the client can take in: what is
  // listed is only what was stored before, and the user is told so.
  if (service_ && service_->IsMonthTooLarge(MonthKey(day))) title += kMonthTooLargeNote;
  DuiSetText(Element(u"StaDay"), title);
  std::map<CString, ScheduleDayEntry> entries;
  if (service_) service_->GetDayEntries(day, entries);
  const int64_t now = Now();
  DuiSetRedraw(entries_, false);
  // Rows are made from a form, which costs far more than filling one: the rows there
  // are refilled and only the difference is made or removed.
  while (DuiGetCount(entries_) > static_cast<int>(entries.size()))
    DuiRemoveItem(DuiGetItem(entries_, DuiGetCount(entries_) - 1));
  // With five rows and three entries, two rows were removed above and three are refilled here;
  // with six entries, five are refilled and one is inserted.
  int row = 0;
  for (const auto& [id, entry] : entries) {
    ISkinObjResBase* item = nullptr;
    if (row < DuiGetCount(entries_)) {
      item = DuiGetItem(entries_, row);
      // The row's name is its entry's id. OnTimer and OnListNotify find the entry by it, so a
      // refilled row must be renamed together with its texts.
      DuiSetItemName(item, id);
    } else {
      item = DuiGetItem(entries_, DuiInsertItem(entries_, 0, id));
    }
    ++row;
    if (!item) continue;
    LocalDate t;
    BreakDownLocal(entry.Time, t);
    DuiSetText(DuiFindChild(item, u"StaTime", true), CString::Formatted(u"%02d:%02d", t.Hour, t.Minute));
    // The sender is named only for entries made by someone else; the empty text also clears what a
    // refilled row showed before.
    const CString& creator = entry.Item.Creator;
    DuiSetText(DuiFindChild(item, u"StaForm", true),
               !creator.IsEmpty() && !IsMyself(creator)
                   ? CString::Formatted(u"From:%s", GetDisplayName(creator))
                   : CString());
    DuiSetText(DuiFindChild(item, u"StaDescribe", true), entry.Item.Content);
    DuiSetText(DuiFindChild(item, u"StaRemind", true), ScheduleRemindText(entry.Item.RemindBefore));
    SetMarkImage(DuiFindChild(item, u"LgoState", true), ScheduleEntryMark(entry, now));
  }
  DuiSetRedraw(entries_, true);
  DuiRelayout(entries_);
  // The day may not be in the grid yet, as after StepMonth. Then every button is unchecked here,
  // and ShowMonth checks the right one when the month arrives.
  for (int i = 0; i < kDays; ++i)
    DuiSetCheckState(DayRadio(i), SameLocalDay(days_[i], day) ? 1 : 0);
}

// Selects the first day of the month reached and requests that month. With 15 March selected, two
// quick steps back select 1 February and then 1 January, even if the grid still shows March.
void SchedulePanel::StepMonth(int delta) {
  int64_t first = 0;
  LocalDate d;
  // From the day shown, so steps taken before the server answers still count.
  const int64_t from = selected_ != 0 ? selected_ : month_ != 0 ? month_ : Now();
  if (!FirstOfMonth(from, delta, first) || !BreakDownLocal(first, d)) return;
  // A step beyond the calendar's years is dropped before anything is requested or selected.
  if (d.Year < kFirstCalendarYear || d.Year > kLastCalendarYear) return;
  RequestMonth(first);
  ShowDay(first);
}

// Redraws from the service's stored entries without a new request, which makes it fit to be called
// from the service's own events. The two zeros are parameters ShowMonth ignores.
void SchedulePanel::Refresh() {
  if (month_ != 0) ShowMonth(month_, grid_, 0, 0);
  if (selected_ != 0) ShowDay(selected_);
}

// The whole page is redrawn whatever the argument, since a change may touch both the list and the
// marks in the grid. A hidden page only lights the tab's mark and is filled again by Show.
void SchedulePanel::OnChanged(CString) {
  if (shown_)
    Refresh();
  else
    DuiSetVisible(tabMark_, true);
}

// Only the month in the grid matters here, and a hidden page can skip the event because Show
// requests its month again.
void SchedulePanel::OnMonthChanged(int key) {
  if (shown_ && MonthKey(month_) == key) Refresh();
}

void SchedulePanel::OnRemind(ScheduleItem item) {
  if (!shown_) DuiSetVisible(tabMark_, true);
  LocalDate t;
  BreakDownLocal(item.Time, t);
  const CString text = CString::Formatted(u"%04d-%02d-%02d %02d:%02d %s", t.Year, t.Month, t.Day,
                                          t.Hour, t.Minute, item.Content);
  // Counted as shown once the desktop took it, or else once a window of ours shows it.
  ShowDesktopNotification(kReminderTitle, text,
                          [item, text](bool shown) {
                            // The callback holds copies of the item and text and does not hold the
                            // panel, so it can run after OnRemind has returned. If neither the
                            // desktop nor the window shows the reminder, it is not reported as
                            // shown.
                            if (!shown) shown = ScheduleReminderWindow::Show(kReminderTitle, text);
                            if (!shown) return;
                            // The service is looked up at this moment, as it may be gone by the
                            // time the callback runs.
                            if (auto* service = GetModule<IScheduleService>())
                              service->ReminderShown(item);
                          });
}

// Time alone changes marks: an entry at 10:00 with a reminder has mark 1 at 9:59 and mark 2 from
// 10:00. The work is done only while today is the listed day, and the rows' texts are left alone.
void SchedulePanel::OnTimer() {
  const int64_t now = Now();
  if (selected_ == 0 || !SameLocalDay(selected_, now)) return;
  std::map<CString, ScheduleDayEntry> entries;
  if (service_) service_->GetDayEntries(selected_, entries);
  // Each row finds its entry in the map: a day may hold thousands, and the list's own
  // look-up by name goes through every row.
  for (int i = 0; i < DuiGetCount(entries_); ++i) {
    ISkinObjResBase* item = DuiGetItem(entries_, i);
    auto it = entries.find(DuiGetItemName(item));
    if (it != entries.end())
      SetMarkImage(DuiFindChild(item, u"LgoState", true), ScheduleEntryMark(it->second, now));
  }
  // The entries were read for the selected day, which the check above found to be today, so they
  // also serve for today's button.
  for (int i = 0; i < kDays; ++i)
    if (SameLocalDay(days_[i], now)) ApplyDayMark(i, ScheduleDayMark(entries, now));
}

void SchedulePanel::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"CkbCalendar") {
    // Checked hides the calendar, unchecked shows it again.
    DuiSetVisible(calendar_, DuiGetCheckState(element) != 1);
    DuiSetVisible(content_, false);
    DuiSetVisible(content_, true);
  } else if (name == u"BtnAdd") {
    const int64_t now = Now();
    LocalDate day, time;
    int64_t start = now;
    // A new entry starts on the selected day at the present time of day: with 12 May selected at
    // 14:30:05, it is 12 May 14:30:05. Without a usable selected day the start stays the present
    // moment.
    if (selected_ != 0 && BreakDownLocal(selected_, day) && BreakDownLocal(now, time))
      MakeLocal(day.Year, day.Month, day.Day, time.Hour, time.Minute, time.Second, start);
    CScheduleInfoForm::ShowScheduleInfoForm(CString(), start);
  } else if (name == u"BtnToday") {
    int64_t today = 0;
    if (!LocalMidnight(Now(), today)) return;
    // Grid and list are tested apart, so only the one that is not already on today is moved.
    if (!SameLocalMonth(today, month_)) RequestMonth(today);
    if (!SameLocalDay(today, selected_)) ShowDay(today);
  } else if (name == u"BtnPreMonth") {
    StepMonth(-1);
  } else if (name == u"BtnNextMonth") {
    StepMonth(1);
  }
}

// Serves both lists. In the grid a click on a day button selects that day; in the entry list the
// row's name says which entry to open, remind of or show a menu for.
void SchedulePanel::OnListNotify(const DUINotify* notify) {
  if (notify->pList == days_list_) {
    if (notify->eDuiMsgId != DUILIST_CHILDCLICK) return;
    const int index = notify->pItem ? DuiGetItemIndex(notify->pItem) : notify->iItem;
    // The index may come straight from the notification, so it is checked before it is used on
    // days_.
    if (index < 0 || index >= kDays) return;
    const int64_t day = days_[index];
    // A click on a day of a neighbouring month also asks for that month, and the grid turns to it
    // when the answer comes.
    if (!SameLocalMonth(day, month_)) RequestMonth(day);
    if (!SameLocalDay(day, selected_)) ShowDay(day);
    return;
  }
  ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(entries_, notify->iItem);
  const CString id = DuiGetItemName(item);
  // An empty name means there is no entry to act on, for example after a click below the last row.
  if (id.IsEmpty()) return;
  switch (notify->eDuiMsgId) {
    case DUILIST_DBLCLICK:
      CScheduleInfoForm::ShowScheduleInfoForm(id, 0);
      break;
    case DUILIST_CHILDCLICK:
      if (notify->childName == u"BtnNotify") CScheduleRemindForm::ShowScheduleRemindForm(id);
      break;
    case DUILIST_RCLICK:
      if (PopupMenuManager* menus = PopupMenuManager::Instance())
        menus->ShowScheduleMenu(owner_ ? owner_->GetSafeHwnd() : nullptr, id);
      break;
    default:
      break;
  }
}

// Returns true only for messages the panel has dealt with, so the caller can pass the others on.
// Before Bind there is no page and nothing is taken.
bool SchedulePanel::OnKitMessage(UINT msg, WPARAM wParam, LPARAM) {
  if (!page_) return false;
  switch (msg) {
    case DUISM_LBUTTONUP: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (!element) return false;
      // The released element is compared with the page's own buttons by pointer, so an element of
      // the same name elsewhere in the window does not match. A new button has to be added both
      // here and in OnClick.
      for (const char16_t* n : {u"CkbCalendar", u"BtnAdd", u"BtnToday", u"BtnPreMonth", u"BtnNextMonth"}) {
        if (element == Element(n)) {
          OnClick(element);
          return true;
        }
      }
      return false;
    }
    case DUISM_LISTNOTIFY: {
      const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
      if (!notify || (notify->pList != days_list_ && notify->pList != entries_)) return false;
      OnListNotify(notify);
      return true;
    }
    case WM_TIMER:
      // The timer belongs to the owner window, whose other timers must go through untouched.
      if (wParam != kTimer) return false;
      OnTimer();
      return true;
    default:
      return false;
  }
}
