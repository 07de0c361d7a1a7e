#pragma once
// The schedule service's requests and pushes (see ScheduleXml.h). Every request is
// answered exactly once (code -1 for an error answer, a refusal or the time-out).
// UI thread.

#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "im/schedule/ScheduleRecords.h"

class IProto_Schedule {
 public:
  virtual ~IProto_Schedule() = default;
  // The answers get a ScheduleAnswer.
  virtual void AddSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                           AsyContext* context) = 0;
  virtual void GetSchedule(const CString& id, const ResultDelegate& answer,
                           AsyContext* context) = 0;
  virtual void UpdateRemind(const CString& id, int32_t remindType, int32_t remindBefore,
                            const ResultDelegate& answer, AsyContext* context) = 0;
  virtual void UpdateSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                              AsyContext* context) = 0;
  virtual void DeleteSchedule(const CString& id, const ResultDelegate& answer,
                              AsyContext* context) = 0;
  // A month's answer keeps at most this many schedules, the first in the server's
  // order: an answer of any size costs the client no more than this.
  static constexpr size_t kMaxMonthItems = 2000;
  // The answer gets a ScheduleListAnswer.
  virtual void QueryMonth(int64_t start, int64_t end, const ResultDelegate& answer,
                          AsyContext* context) = 0;

  Signal<ScheduleItem> OnSchedulePushed;  // added or changed
  Signal<CString> OnScheduleDeleted;      // id
};
