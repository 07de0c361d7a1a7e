#pragma once
// The schedule service (see IScheduleService). A job of the login graph (once the
// stores are open) and of the reconnect graph shows the reminders missed within the
// last day; it reports no event, so the login never waits for it. The current month
// is refreshed from the server once the graph has finished. UI thread.

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/module/IModule.h"
#include "im/schedule/IScheduleService.h"

class ICtrl_UserSession;
class IData_UserSession;
class IProto_Schedule;
class IStorage_Schedule;
class ITimer;
struct TimerInfo;

class CCtrl_Schedule : public IScheduleService, public ModuleBase<CCtrl_Schedule> {
 public:
  // Reminders older than this are not shown any more.
  static constexpr int64_t kMissedWindow = 86400;
  // The reminders are looked at again at least this often (clock changes).
  static constexpr uint32_t kMaxCheckMs = 60000;

  void Init() override;
  void Uninit() override;

  bool GetSchedule(const CString& id, ScheduleItem& out) override;
  bool IsMonthTooLarge(int key) const override { return tooLarge_.count(key) > 0; }
  void FetchSchedule(const CString& id) override;
  void AddSchedule(const ScheduleItem& item, const ResultDelegate& completion,
                   AsyContext* context) override;
  void UpdateSchedule(const CString& id, const ScheduleItem& item,
                      const ResultDelegate& completion, AsyContext* context) override;
  void DeleteSchedule(const CString& id, const ResultDelegate& completion,
                      AsyContext* context) override;
  void RequestMonth(int64_t time, void* owner, const ResultDelegate& completion) override;
  void GetDayEntries(int64_t day, std::map<CString, ScheduleDayEntry>& out) override;
  void MarkRead(const CString& id) override;
  void ReminderShown(const ScheduleItem& item) override;

  // Shows every due reminder not shown yet (within the last day), then arms the
  // timer for the next one. Called by the timer, the login job and every change.
  void CheckReminders();
  void SetClock(std::function<int64_t()> clock) override { clock_ = std::move(clock); }
  int64_t Now() const;
  uint32_t ReminderTimer() const { return timerId_; }

 private:
  struct Pending;
  void OnLoginJob(int32_t, int32_t*);
  void OnDataPrepared(int graph, int event);
  void OnLogout(int);
  void Arm();
  void OnReminderTimer(AsyContext*, const TimerInfo*);
  void OnStoreAnswer(AsyContext*, const TimerInfo*);
  void OnAddAnswer(AsyContext* context, ScheduleAnswer* answer);
  void OnUpdateAnswer(Pending* context, ScheduleAnswer* answer);
  void OnRemindAnswer(AsyContext* context, ScheduleAnswer* answer);
  void OnDeleteAnswer(Pending* context, ScheduleAnswer* answer);
  void OnFetchAnswer(AsyContext* context, const ScheduleAnswer* answer);
  void OnMonthAnswer(Pending* context, const ScheduleListAnswer* answer);
  void OnPushed(ScheduleItem item);
  void OnDeleted(CString id);
  void Complete(int32_t id, ScheduleAnswer& answer);
  bool MonthRange(int64_t time, int64_t& start, int64_t& end, int& key) const;
  void AnswerMonthFromStore(int32_t id, int64_t time, int32_t code);
  void AddRequest(int32_t id, const ResultDelegate& completion, AsyContext* context);

  IProto_Schedule* proto_ = nullptr;
  IStorage_Schedule* store_ = nullptr;
  ITimer* timer_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;
  RequestTable requests_;
  int32_t nextRequest_ = 1;
  uint32_t timerId_ = 0;
  std::function<int64_t()> clock_;
  std::map<int32_t, int64_t> monthTimes_;  // month requests not yet answered: their time
  std::set<int> tooLarge_;  // months whose last answer was too large to take in
  std::set<std::pair<CString, int64_t>> showing_;  // reminders given, not yet shown
  // Changes pushed while month answers are on their way, in order: an answer made before
  // them replaces its month in the store, and they are applied again after it.
  struct Meanwhile {
    uint64_t seq = 0;
    bool deleted = false;
    ScheduleItem item;  // pushed (deleted: only the id)
  };
  std::vector<Meanwhile> meanwhile_;
  uint64_t changeSeq_ = 0;
  int monthsOnTheirWay_ = 0;
  void NoteMeanwhile(bool deleted, const ScheduleItem& item);
};
