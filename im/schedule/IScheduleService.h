#pragma once
// The schedule service the schedule page and windows call: schedules live on the
// server and reach their receivers as pushes; the months seen are kept in
// "Schedule.db" so the calendar opens without the network; reminders fire at
// their offset before the start, also for the day before a restart. UI thread.

#include <functional>
#include <map>

#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "im/schedule/ScheduleRecords.h"

class IScheduleService {
 public:
  virtual ~IScheduleService() = default;
  // Fills the record from what is known locally; false when nothing is.
  virtual bool GetSchedule(const CString& id, ScheduleItem& out) = 0;
  // Asks the server for the schedule's details; OnScheduleChanged follows.
  virtual void FetchSchedule(const CString& id) = 0;
  // The completions get a ScheduleAnswer (code 0 when the server took it).
  virtual void AddSchedule(const ScheduleItem& item, const ResultDelegate& completion,
                           AsyContext* context) = 0;
  // Stores a changed record: the user's own reminder, and (only the creator may)
  // the text, time and receivers.
  virtual void UpdateSchedule(const CString& id, const ScheduleItem& item,
                              const ResultDelegate& completion, AsyContext* context) = 0;
  virtual void DeleteSchedule(const CString& id, const ResultDelegate& completion,
                              AsyContext* context) = 0;
  // The month of `time`: answered later on the UI thread with a ScheduleMonthAnswer,
  // from the store when it has seen the month, else from the server (the store alone
  // when that fails); a server's answer that changed the store also comes as
  // OnMonthChanged.
  virtual void RequestMonth(int64_t time, void* owner, const ResultDelegate& completion) = 0;
  // The entries of the day of `day`, by id.
  virtual void GetDayEntries(int64_t day, std::map<CString, ScheduleDayEntry>& out) = 0;
  // The user has looked at the schedule.
  virtual void MarkRead(const CString& id) = 0;
  // The reminder OnRemind gave has been shown to the user; until then it is not
  // counted as shown (a restart gives it again) and not given a second time.
  virtual void ReminderShown(const ScheduleItem& item) = 0;
  // The clock the reminders follow (seconds since 1970): tests, and the headless
  // program's clock ahead, move it.
  virtual void SetClock(std::function<int64_t()> clock) = 0;

  Signal<CString> OnScheduleChanged;  // added, changed or deleted (id)
  Signal<int> OnMonthChanged;         // year * 100 + month: the server's answer changed the store
  // year * 100 + month: the server's answer was too large to take in; the month keeps
  // what the store had.
  Signal<int> OnMonthTooLarge;
  // Whether the month's last answer from the server was too large to take in.
  virtual bool IsMonthTooLarge(int key) const { (void)key; return false; }
  Signal<ScheduleItem> OnRemind;      // a reminder is due; answered with ReminderShown
};
