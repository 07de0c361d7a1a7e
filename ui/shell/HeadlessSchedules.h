#pragma once
// The headless program's schedule part: prints the schedules that reach the user
// (and the day they are on), the reminders as they fire, and, when asked, sets its
// own reminder on each schedule or tries to change each schedule's text. UI thread.

#include <set>

#include "core/module/AsyContext.h"
#include "im/schedule/ScheduleRecords.h"

struct HeadlessScheduleOptions {
  bool print = false;      // --print-schedules
  int remindMinutes = -1;  // --schedule-remind MINUTES: own reminder on each schedule
  CString change;          // --schedule-change TEXT: try to change each schedule's text
  int clockAhead = 0;      // --schedule-clock-ahead SECONDS: the reminders' clock runs ahead
  bool Any() const { return print || remindMinutes >= 0 || !change.IsEmpty() || clockAhead != 0; }
};

class HeadlessSchedules {
 public:
  explicit HeadlessSchedules(HeadlessScheduleOptions options);
  ~HeadlessSchedules();
  void Start();

 private:
  static void Print(const CString& line);
  void OnChanged(CString id);
  // Prints the schedule when it is new here and applies the reminder and change
  // options to it once; true when it was new.
  bool Take(const CString& id, const ScheduleItem& item);
  void PrintDay(int64_t time);
  void OnMonthChanged(int key);
  void OnMonthTooLarge(int key);
  void OnRemind(ScheduleItem item);
  class IdContext;
  void OnRemindSet(IdContext* context, const ScheduleAnswer* answer);
  void OnChangeAnswer(IdContext* context, const ScheduleAnswer* answer);

  HeadlessScheduleOptions options_;
  std::set<CString> seen_, reminded_, changed_;
};
