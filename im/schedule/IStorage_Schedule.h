#pragma once
// "Schedule.db": the schedules of the months seen, which months were seen, and
// which reminders were shown. -1 while the database is closed or on an SQL error.
// UI thread.

#include <vector>

#include "im/schedule/ScheduleRecords.h"

class IStorage_Schedule {
 public:
  virtual ~IStorage_Schedule() = default;
  // Inserts or replaces the record; read -1 keeps a stored read flag (0 for a new row).
  virtual int SaveSchedule(const ScheduleItem& item, int read) = 0;
  virtual int DeleteSchedule(const CString& id) = 0;
  // 1 found, 0 not, -1.
  virtual int GetSchedule(const CString& id, ScheduleItem& out, int* read) = 0;
  virtual int SetRead(const CString& id) = 0;
  // The entries with start <= Time < end, by id.
  virtual int QueryRange(int64_t start, int64_t end, std::vector<ScheduleDayEntry>& out) = 0;
  // In one transaction: the month's stored entries (start <= Time < end) become the
  // given ones (read flags of known ids kept) and the month counts as seen.
  virtual int ReplaceMonth(int monthKey, int64_t start, int64_t end,
                           const std::vector<ScheduleItem>& items) = 0;
  // 1 when the month (year * 100 + month) was seen, else 0; -1.
  virtual int IsMonthSeen(int monthKey) = 0;
  // Schedules with a reminder whose moment (Time - RemindBefore) is within [from, to].
  virtual int ListReminders(int64_t from, int64_t to, std::vector<ScheduleItem>& out) = 0;
  // 1 when the reminder of that schedule at that moment was shown, else 0; -1.
  virtual int IsReminded(const CString& id, int64_t fireAt) = 0;
  virtual int MarkReminded(const CString& id, int64_t fireAt) = 0;
};
