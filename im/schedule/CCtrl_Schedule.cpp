/*
 * Keeps the user's schedules in the local store in step with the server and raises their
 * reminders. A change requested here goes to the protocol module first and is stored when the
 * server's answer succeeds; pushes are stored directly, and listeners are then told by signals. A
 * caller's completion waits in requests_ under a number that travels in the context of the
 * protocol request and finds it again at the answer. Month requests may be answered early from the
 * store while the server's list is on its way. Reminder checks work from the store and rearm a
 * single timer.
 */
#include "im/schedule/CCtrl_Schedule.h"

#include <algorithm>
#include <cassert>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/ITimer.h"
#include "im/schedule/IProto_Schedule.h"
#include "im/schedule/IStorage_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

// What a request carries to its answer.
struct CCtrl_Schedule::Pending : AsyContext {
  Pending(int32_t id, const CString& scheduleId) : AsyContext(id), Id(scheduleId) {}
  CString Id;
  ScheduleItem Item;   // the changed record of an update
  bool Remind = false;  // the reminder still has to be stored after the change
  int64_t Time = 0;     // month requests: the time asked for
  bool Answered = false;  // month requests: already answered from the store
  int MonthKey = 0;
  int64_t Start = 0, End = 0;
  uint64_t ChangeSeq = 0;  // month requests: the last change pushed before it went
};

void CCtrl_Schedule::Init() {
  proto_ = GetModule<IProto_Schedule>();
  store_ = GetModule<IStorage_Schedule>();
  timer_ = GetModule<ITimer>();
  data_ = GetModule<IData_UserSession>();
  session_ = GetModule<ICtrl_UserSession>();
  if (proto_) {
    proto_->OnSchedulePushed.Connect(MakeDelegate(this, &CCtrl_Schedule::OnPushed));
    proto_->OnScheduleDeleted.Connect(MakeDelegate(this, &CCtrl_Schedule::OnDeleted));
  }
  if (session_) {
    session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_Schedule::OnLogout));
    // The stores open at a login only; a reconnection's graph runs on its own events.
    session_->AddJob(kLoginGraph, {kDataDatabases}, MakeDelegate(this, &CCtrl_Schedule::OnLoginJob), 0);
    session_->AddJob(kReconnectGraph, {kDataSubscriptions},
                     MakeDelegate(this, &CCtrl_Schedule::OnLoginJob), 0);
    session_->OnDataPrepared.Connect(MakeDelegate(this, &CCtrl_Schedule::OnDataPrepared));
  }
}

void CCtrl_Schedule::Uninit() {
  if (timer_ && timerId_) timer_->KillTimer(timerId_);
  timerId_ = 0;
}

// Whole seconds since the epoch, from clock_ when one is set and otherwise from the server's time,
// so reminders don't depend on the local clock being right.
int64_t CCtrl_Schedule::Now() const {
  if (clock_) return clock_();
  return GetServerNow().timestamp().epochTime();
}

// --- the login job ---

void CCtrl_Schedule::OnLoginJob(int32_t, int32_t*) { CheckReminders(); }

void CCtrl_Schedule::OnDataPrepared(int graph, int event) {
  // Schedules pushed while the program was away come with the month's answer. It is
  // asked for once the login (or reconnection) is complete: an answer of any size
  // then never holds the login up.
  if (event == 1 && (graph == kLoginGraph || graph == kReconnectGraph))
    RequestMonth(Now(), nullptr, ResultDelegate());
}

void CCtrl_Schedule::OnLogout(int) {
  if (timer_ && timerId_) timer_->KillTimer(timerId_);
  timerId_ = 0;
  // A reminder that was raised but not confirmed through ReminderShown was never marked in the
  // store, so after the next login it can be raised again while it is still inside the missed
  // window.
  showing_.clear();
}

// --- reads ---

bool CCtrl_Schedule::GetSchedule(const CString& id, ScheduleItem& out) {
  if (!store_) return false;
  return store_->GetSchedule(id, out, nullptr) == 1;
}

void CCtrl_Schedule::GetDayEntries(int64_t day, std::map<CString, ScheduleDayEntry>& out) {
  out.clear();
  int64_t start = 0, end = 0;
  // The end is found by calendar days, as adding 86400 seconds would miss midnight on a day when
  // the clocks change.
  if (!store_ || !LocalMidnight(day, start) || !AddLocalDays(day, 1, end)) return;
  std::vector<ScheduleDayEntry> entries;
  if (store_->QueryRange(start, end, entries) != 1) return;
  for (ScheduleDayEntry& e : entries) {
    // Copied before the entry is moved, since the move takes the Id along with the rest of the
    // item.
    CString id = e.Item.Id;
    out.emplace(std::move(id), std::move(e));
  }
}

void CCtrl_Schedule::MarkRead(const CString& id) {
  if (store_ && store_->SetRead(id) == 1) OnScheduleChanged.Fire(id);
}

// --- months ---

bool CCtrl_Schedule::MonthRange(int64_t time, int64_t& start, int64_t& end, int& key) const {
  // Key 0 means the time lies outside the calendar. The range runs from the first of the month up
  // to, but not including, the first of the next.
  key = MonthKey(time);
  return key != 0 && FirstOfMonth(time, 0, start) && FirstOfMonth(time, 1, end);
}

// Code only tells how the request went: with -1 the answer still carries the count of what is
// stored. For a time outside the calendar the completion still fires, with the month fields left
// at their defaults.
void CCtrl_Schedule::AnswerMonthFromStore(int32_t id, int64_t time, int32_t code) {
  ScheduleMonthAnswer answer;
  int64_t start = 0, end = 0;
  int key = 0;
  if (MonthRange(time, start, end, key)) {
    answer.Month = time;
    GridStart(time, answer.GridStart);
    std::vector<ScheduleDayEntry> entries;
    if (store_) store_->QueryRange(start, end, entries);
    answer.Count = static_cast<int32_t>(entries.size());
  }
  answer.Code = code;
  requests_.Fire(id, &answer);
}

// Up to two answers race for one request, the store's by timer and the server's. The entry in
// monthTimes_ is the token: whichever handler erases it answers the caller, and the later one
// finds it gone. A time outside the calendar returns without calling the completion.
void CCtrl_Schedule::RequestMonth(int64_t time, void*, const ResultDelegate& completion) {
  int64_t start = 0, end = 0;
  int key = 0;
  if (!MonthRange(time, start, end, key)) return;  // not a date the calendar shows
  const int32_t id = nextRequest_++;
  if (!requests_.Add(id, nullptr, completion)) return;
  monthTimes_[id] = time;
  // A month seen before opens at once from the store, on the next turn of the loop.
  if (store_ && store_->IsMonthSeen(key) == 1 && timer_) {
    // The timer carries only the number; OnStoreAnswer looks the time up again, so an entry
    // already taken by the server's answer makes it do nothing.
    timer_->SetTimer(1, MakeDelegate(this, &CCtrl_Schedule::OnStoreAnswer), 1, new AsyContext(id));
  }
  if (!proto_) {
    // The timer set above will answer from the store, so the entry must stay. Otherwise nothing
    // else would answer, and the failure is reported at once.
    if (timer_ && store_ && store_->IsMonthSeen(key) == 1) return;
    monthTimes_.erase(id);
    AnswerMonthFromStore(id, time, -1);
    return;
  }
  auto* pending = new Pending(id, CString());
  pending->Time = time;
  pending->MonthKey = key;
  pending->Start = start;
  pending->End = end;
  // Marks which pushes came before this request. Only later ones have to be applied again over its
  // answer.
  pending->ChangeSeq = changeSeq_;
  ++monthsOnTheirWay_;
  proto_->QueryMonth(start, end, ResultDelegate(this, &CCtrl_Schedule::OnMonthAnswer), pending);
}

void CCtrl_Schedule::OnStoreAnswer(AsyContext* context, const TimerInfo*) {
  const int32_t id = context->value;
  auto it = monthTimes_.find(id);
  if (it == monthTimes_.end()) return;  // the server was quicker
  const int64_t time = it->second;
  monthTimes_.erase(it);
  AnswerMonthFromStore(id, time, 0);
}

namespace {

// Compares by id, so the order of the lists doesn't matter. The per-entry data outside Item is
// left out, so a difference there alone doesn't count as a change.
bool SameEntries(const std::vector<ScheduleDayEntry>& a, const std::vector<ScheduleItem>& b) {
  if (a.size() != b.size()) return false;
  std::map<CString, const ScheduleItem*> byId;
  for (const ScheduleDayEntry& e : a) byId.emplace(e.Item.Id, &e.Item);
  for (const ScheduleItem& item : b) {
    auto it = byId.find(item.Id);
    if (it == byId.end()) return false;
    const ScheduleItem& o = *it->second;
    if (!(o.Time == item.Time && o.Content == item.Content && o.RemindType == item.RemindType &&
          o.RemindBefore == item.RemindBefore && o.Creator == item.Creator &&
          o.Receivers == item.Receivers))
      return false;
  }
  return true;
}

}  // namespace

// Takes the server's list as the new content of the month, then puts back the pushes that came
// while it was on its way. A failed answer leaves the stored month as it was.
void CCtrl_Schedule::OnMonthAnswer(Pending* pending, const ScheduleListAnswer* answer) {
  assert(pending && answer);  // the protocol answers every request with both
  const ScheduleListAnswer& result = *answer;
  bool changed = false;
  if (result.Code == 0 && store_) {
    // Has to be read before ReplaceMonth, or the comparison would see the new list on both sides.
    std::vector<ScheduleDayEntry> before;
    store_->QueryRange(pending->Start, pending->End, before);
    changed = !SameEntries(before, result.Items);
    store_->ReplaceMonth(pending->MonthKey, pending->Start, pending->End, result.Items);
    for (const Meanwhile& change : meanwhile_) {
      // With months A and B under way, sent at change 4 and 5, push number 5 is applied again for
      // A but skipped for B, whose request went out after it.
      if (change.seq <= pending->ChangeSeq) continue;
      if (change.deleted) {
        store_->DeleteSchedule(change.item.Id);
      } else if (change.item.Time >= pending->Start && change.item.Time < pending->End) {
        store_->SaveSchedule(change.item, -1);
      }
    }
    tooLarge_.erase(pending->MonthKey);
  } else if (result.TooLarge) {
    LogPrint(u"queryMonth %d: the server's answer was too large to take in; the month keeps "
             u"what was stored",
             pending->MonthKey);
    tooLarge_.insert(pending->MonthKey);
  } else {
    LogPrint(u"queryMonth %d failed", pending->MonthKey);
  }
  // The noted pushes are shared by the months under way, so they can go only when the last one has
  // been answered.
  if (monthsOnTheirWay_ > 0 && --monthsOnTheirWay_ == 0) meanwhile_.clear();
  const int32_t id = pending->value;
  // If the store has answered already, the erase finds nothing and the completion isn't fired
  // twice; OnMonthChanged then tells of any difference.
  if (monthTimes_.erase(id)) AnswerMonthFromStore(id, pending->Time, result.Code == 0 ? 0 : -1);
  // Also when the request was answered by the server alone: others than the asker
  // (the login's refresh asks for no one) learn of the schedules it brought.
  if (changed) OnMonthChanged.Fire(pending->MonthKey);
  if (changed) CheckReminders();
  if (result.TooLarge) OnMonthTooLarge.Fire(pending->MonthKey);
}

// --- changes ---

void CCtrl_Schedule::AddRequest(int32_t id, const ResultDelegate& completion,
                                AsyContext* context) {
  // When the table refuses the request it doesn't take the context, so it is freed here and
  // callers of AddRequest never have to.
  if (!requests_.Add(id, context, completion)) delete context;
}

void CCtrl_Schedule::Complete(int32_t id, ScheduleAnswer& answer) { requests_.Fire(id, &answer); }

void CCtrl_Schedule::AddSchedule(const ScheduleItem& item, const ResultDelegate& completion,
                                 AsyContext* context) {
  const int32_t id = nextRequest_++;
  AddRequest(id, completion, context);
  if (!proto_) {
    ScheduleAnswer failed;
    Complete(id, failed);
    return;
  }
  proto_->AddSchedule(item, ResultDelegate(this, &CCtrl_Schedule::OnAddAnswer),
                      new Pending(id, CString()));
}

void CCtrl_Schedule::OnAddAnswer(AsyContext* context, ScheduleAnswer* answer) {
  assert(context && answer);  // the protocol answers every request with both
  ScheduleAnswer& result = *answer;
  if (result.Code == 0 && store_) {
    // The user's own schedule needs no "new" mark.
    store_->SaveSchedule(result.Item, 1);
    OnScheduleChanged.Fire(result.Item.Id);
    CheckReminders();
  }
  Complete(context->value, result);
}

// The server takes content and reminder as separate requests, so the new item is compared with the
// stored one to send only what differs. Changing just RemindBefore from 600 to 900 sends
// UpdateRemind alone; changing the text too sends UpdateSchedule first, and OnUpdateAnswer follows
// with the reminder. A schedule missing from the store counts as changed in both.
void CCtrl_Schedule::UpdateSchedule(const CString& scheduleId, const ScheduleItem& item,
                                    const ResultDelegate& completion, AsyContext* context) {
  const int32_t id = nextRequest_++;
  AddRequest(id, completion, context);
  ScheduleItem old;
  const bool known = store_ && store_->GetSchedule(scheduleId, old, nullptr) == 1;
  if (!proto_) {
    ScheduleAnswer failed;
    Complete(id, failed);
    return;
  }
  auto* pending = new Pending(id, scheduleId);
  pending->Item = item;
  pending->Item.Id = scheduleId;
  pending->Remind = !known || old.RemindType != item.RemindType ||
                    old.RemindBefore != item.RemindBefore;
  const bool content = !known || old.Content != item.Content || old.Time != item.Time ||
                       old.Receivers != item.Receivers;
  if (content) {
    proto_->UpdateSchedule(pending->Item, ResultDelegate(this, &CCtrl_Schedule::OnUpdateAnswer),
                           pending);
    return;
  }
  if (!pending->Remind) {
    // No request was sent to carry it, so it is freed here. The completion gets the stored record
    // as a success, before this call returns.
    delete pending;
    ScheduleAnswer same;
    same.Code = 0;
    same.Item = old;
    Complete(id, same);
    return;
  }
  proto_->UpdateRemind(scheduleId, item.RemindType, item.RemindBefore,
                       ResultDelegate(this, &CCtrl_Schedule::OnRemindAnswer), pending);
}

// First half of a change that may have two steps. A refusal ends it here, without sending the
// reminder.
void CCtrl_Schedule::OnUpdateAnswer(Pending* pending, ScheduleAnswer* answer) {
  assert(pending && answer);  // the protocol answers every request with both
  ScheduleAnswer& result = *answer;
  if (result.Code != 0) {
    LogPrint(u"updateSchedule %s refused: %s", pending->Id, result.Error);
    Complete(pending->value, result);
    return;
  }
  if (store_) store_->SaveSchedule(result.Item, -1);
  OnScheduleChanged.Fire(result.Item.Id);
  if (pending->Remind && proto_) {
    // The second step keeps the same request number, so the caller's completion fires once, from
    // OnRemindAnswer. That handler needs only the number, so the changed item isn't copied.
    auto* next = new Pending(pending->value, pending->Id);
    proto_->UpdateRemind(pending->Id, pending->Item.RemindType, pending->Item.RemindBefore,
                         ResultDelegate(this, &CCtrl_Schedule::OnRemindAnswer), next);
    return;
  }
  CheckReminders();
  Complete(pending->value, result);
}

void CCtrl_Schedule::OnRemindAnswer(AsyContext* context, ScheduleAnswer* answer) {
  assert(context && answer);  // the protocol answers every request with both
  ScheduleAnswer& result = *answer;
  if (result.Code == 0 && store_) {
    store_->SaveSchedule(result.Item, -1);
    OnScheduleChanged.Fire(result.Item.Id);
    CheckReminders();
  }
  Complete(context->value, result);
}

void CCtrl_Schedule::DeleteSchedule(const CString& scheduleId, const ResultDelegate& completion,
                                    AsyContext* context) {
  const int32_t id = nextRequest_++;
  AddRequest(id, completion, context);
  if (!proto_) {
    ScheduleAnswer failed;
    Complete(id, failed);
    return;
  }
  proto_->DeleteSchedule(scheduleId, ResultDelegate(this, &CCtrl_Schedule::OnDeleteAnswer),
                         new Pending(id, scheduleId));
}

void CCtrl_Schedule::OnDeleteAnswer(Pending* pending, ScheduleAnswer* answer) {
  assert(pending && answer);  // the protocol answers every request with both
  ScheduleAnswer& result = *answer;
  // Takes the same way as a pushed deletion, so it is also noted for months under way and their
  // older lists can't bring the schedule back.
  if (result.Code == 0) OnDeleted(pending->Id);
  Complete(pending->value, result);
}

void CCtrl_Schedule::FetchSchedule(const CString& scheduleId) {
  if (!proto_) return;
  // Number 0 because no caller waits for this one: a found schedule is handled as if it had been
  // pushed, and a failure is dropped.
  proto_->GetSchedule(scheduleId, ResultDelegate(this, &CCtrl_Schedule::OnFetchAnswer),
                      new Pending(0, scheduleId));
}

void CCtrl_Schedule::OnFetchAnswer(AsyContext*, const ScheduleAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  const ScheduleAnswer& result = *answer;
  if (result.Code != 0) return;
  OnPushed(result.Item);
}

// --- pushes ---

void CCtrl_Schedule::NoteMeanwhile(bool deleted, const ScheduleItem& item) {
  // Counts even when no month is under way, as the next month request takes the current number as
  // its starting mark.
  ++changeSeq_;
  if (monthsOnTheirWay_ > 0) meanwhile_.push_back(Meanwhile{changeSeq_, deleted, item});
}

void CCtrl_Schedule::OnPushed(ScheduleItem item) {
  NoteMeanwhile(false, item);
  if (store_) store_->SaveSchedule(item, -1);
  OnScheduleChanged.Fire(item.Id);
  CheckReminders();
}

// The reminder timer isn't touched. If it was set for this schedule, it goes off, CheckReminders
// finds the record gone from the store and arms for the next one.
void CCtrl_Schedule::OnDeleted(CString id) {
  ScheduleItem gone;
  gone.Id = id;
  NoteMeanwhile(true, gone);
  if (store_) store_->DeleteSchedule(id);
  OnScheduleChanged.Fire(id);
}

// --- reminders ---

void CCtrl_Schedule::CheckReminders() {
  if (!store_) return;
  const int64_t now = Now();
  std::vector<ScheduleItem> due;
  store_->ListReminders(now - kMissedWindow, now, due);
  for (const ScheduleItem& item : due) {
    // A schedule at 10000 with RemindBefore 600 is due at 9400. The due time is part of the key,
    // so moving the schedule or changing its lead time makes a new reminder.
    const int64_t fireAt = item.Time - item.RemindBefore;
    if (store_->IsReminded(item.Id, fireAt) != 0) continue;  // shown, or the store fails
    if (!showing_.emplace(item.Id, fireAt).second) continue;  // being shown
    OnRemind.Fire(item);
  }
  Arm();
}

// Sets the one timer for the next reminder, or for kMaxCheckMs when none comes before that, so a
// reminder further off or a shift of the clock is picked up at a later wake.
void CCtrl_Schedule::Arm() {
  if (!timer_ || !store_) return;
  const int64_t now = Now();
  std::vector<ScheduleItem> next;
  // Starts one second on because CheckReminders has covered the present one. The first record is
  // taken as the next due, so the store must list them by due time.
  store_->ListReminders(now + 1, now + kMaxCheckMs / 1000, next);
  uint32_t ms = kMaxCheckMs;
  if (!next.empty()) {
    const int64_t wait = next.front().Time - next.front().RemindBefore - now;
    // Seconds become milliseconds within the limits: 45 seconds ahead gives 45000, unless
    // kMaxCheckMs is lower.
    ms = static_cast<uint32_t>(std::clamp<int64_t>(wait * 1000, 1000, kMaxCheckMs));
  }
  if (timerId_ && timer_->Exists(timerId_)) {
    timer_->ResetTimer(ms, timerId_, TimerDelegate(), nullptr);
  } else {
    timerId_ = timer_->SetTimer(ms, MakeDelegate(this, &CCtrl_Schedule::OnReminderTimer),
                                ITimer::kRepeatForever, nullptr);
  }
}

// Must get the item with the Time and RemindBefore that OnRemind passed out, since the key is
// computed from them again; other values would leave the old entry in showing_.
void CCtrl_Schedule::ReminderShown(const ScheduleItem& item) {
  const int64_t fireAt = item.Time - item.RemindBefore;
  showing_.erase({item.Id, fireAt});
  if (store_) store_->MarkReminded(item.Id, fireAt);
}

void CCtrl_Schedule::OnReminderTimer(AsyContext*, const TimerInfo*) { CheckReminders(); }
