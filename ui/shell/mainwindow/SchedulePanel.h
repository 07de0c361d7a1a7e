#pragma once
// The main window's schedule page: a month calendar (one button per day, marked when
// the day has schedules), the selected day's schedules with their times, senders,
// texts and reminder offsets, and the buttons to add one, go to today and move
// between months. Owned by the main window, which offers it every kit message and
// timer; its timer (20022) runs while the page shows. It also turns the schedule
// service's reminders into desktop notifications. UI thread.

#include <cstdint>
#include <map>

#include "core/module/AsyContext.h"
#include "im/schedule/ScheduleRecords.h"
#include "platform/skin/Dialog.h"

class IScheduleService;

class SchedulePanel {
 public:
  static constexpr UINT_PTR kTimer = 20022;
  static constexpr UINT kTimerMs = 30000;
  static constexpr int kDays = 42;
  // After the day's date while its month's answer was too large to take in.
  static constexpr const char16_t* kMonthTooLargeNote = u"  本月日程过多未载入";

  // The live panel (the service's month answers go to it).
  static SchedulePanel* Live();
  // The clock of the marks and of "today" (tests set it; null: the server's time).
  static void SetClockForTests(int64_t (*clock)());

  SchedulePanel();
  ~SchedulePanel();
  SchedulePanel(const SchedulePanel&) = delete;
  SchedulePanel& operator=(const SchedulePanel&) = delete;

  void Bind(CDialog* owner, ISkinObjResBase* page, ISkinObjResBase* tabMark);
  // The page is shown (the month of today, or the one shown before, is requested, the
  // timer started and the tab's mark taken away) or hidden (the timer stops). While it
  // is hidden, a schedule that arrives or changes and a reminder that fires mark the tab.
  void Show(bool shown);
  // The main window's messages; true when the panel took it.
  bool OnKitMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  void ShowMonth(int64_t month, int64_t gridStart, int32_t count, int32_t code);
  void ShowDay(int64_t day);

  ISkinObjResBase* Element(const CString& name) const;
  ISkinObjResBase* DayRadio(int index) const;
  int64_t DayTime(int index) const { return index >= 0 && index < kDays ? days_[index] : 0; }
  int64_t ShownMonth() const { return month_; }
  int64_t SelectedDay() const { return selected_; }
  int DayMarkAt(int index) const { return index >= 0 && index < kDays ? dayMarks_[index] : 3; }

 private:
  void MakeDays();
  void RequestMonth(int64_t t);
  void StepMonth(int delta);
  void Refresh();
  void OnClick(ISkinObjResBase* element);
  void OnListNotify(const DUINotify* notify);
  void OnTimer();
  void ApplyDayMark(int index, int mark);
  void OnMonthAnswer(AsyContext* context, const ScheduleMonthAnswer* answer);
  void OnChanged(CString id);
  void OnMonthChanged(int key);
  void OnRemind(ScheduleItem item);

  CDialog* owner_ = nullptr;
  IScheduleService* service_ = nullptr;
  ISkinObjResBase* page_ = nullptr;
  ISkinObjResBase* tabMark_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* calendar_ = nullptr;
  ISkinObjResBase* days_list_ = nullptr;
  ISkinObjResBase* entries_ = nullptr;
  int64_t month_ = 0;
  int64_t grid_ = 0;
  int64_t selected_ = 0;
  int64_t days_[kDays] = {};
  int dayMarks_[kDays] = {};
  bool shown_ = false;
};

// "+%dDay" for a day or more, "+%d:%02d" (hours, minutes) for a minute or more, else
// "不提醒".
CString ScheduleRemindText(int seconds);
// 0 without a reminder; 2 when the start has passed, else 1.
int ScheduleEntryMark(const ScheduleDayEntry& entry, int64_t now);
// 3 for a day without entries; 0 when an entry is new (in id order, the first met);
// else 1 when one is still to come, else 2.
int ScheduleDayMark(const std::map<CString, ScheduleDayEntry>& entries, int64_t now);
