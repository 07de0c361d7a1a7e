/*
 * Prints schedules and reminders, and applies the reminder and text options to each schedule.
 * Start connects the service's events; OnChanged brings one id, OnMonthChanged walks a whole
 * month, and both hand what they find to Take, whose three sets of ids keep each job to once per
 * schedule. The updates Take sends are answered in OnRemindSet and OnChangeAnswer. Reminders
 * bypass the sets, so one is printed whenever it fires.
 */
#include "ui/shell/HeadlessSchedules.h"

#include <cassert>
#include <cstdio>
#include <map>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "im/schedule/IScheduleService.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"

// Carries the schedule's id through an update, so that the answer handlers can print it. Take
// allocates one per update; the handlers read it and do not free it.
class HeadlessSchedules::IdContext : public AsyContext {
 public:
  explicit IdContext(const CString& id) : Id(id) {}
  CString Id;
};

namespace {
// Local time in a fixed width, which PrintDay relies on: in "2024-05-07 09:30" the first 10
// characters are the date and the clock time starts at index 11.
CString When(int64_t t) {
  LocalDate d;
  if (!BreakDownLocal(t, d)) return u"?";
  return CString::Formatted(u"%04d-%02d-%02d %02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute);
}
}  // namespace

HeadlessSchedules::HeadlessSchedules(HeadlessScheduleOptions options)
    : options_(std::move(options)) {}

HeadlessSchedules::~HeadlessSchedules() {
  // Start may have connected just OnMonthTooLarge; all four are disconnected regardless, because a
  // delegate left behind would call into a destroyed object.
  if (auto* service = GetModule<IScheduleService>()) {
    service->OnScheduleChanged.Disconnect(MakeDelegate(this, &HeadlessSchedules::OnChanged));
    service->OnMonthChanged.Disconnect(MakeDelegate(this, &HeadlessSchedules::OnMonthChanged));
    service->OnRemind.Disconnect(MakeDelegate(this, &HeadlessSchedules::OnRemind));
    service->OnMonthTooLarge.Disconnect(MakeDelegate(this, &HeadlessSchedules::OnMonthTooLarge));
  }
}

void HeadlessSchedules::Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

void HeadlessSchedules::Start() {
  auto* service = GetModule<IScheduleService>();
  if (!service) {
    if (options_.Any()) Print(u"schedule: not available in this build");
    return;
  }
  // Connected ahead of the options check, so an oversized month is reported even when no schedule
  // option was given.
  service->OnMonthTooLarge.Connect(MakeDelegate(this, &HeadlessSchedules::OnMonthTooLarge));
  if (!options_.Any()) return;  // nothing else asked of the schedules
  service->OnScheduleChanged.Connect(MakeDelegate(this, &HeadlessSchedules::OnChanged));
  // Schedules that were on the server before the login arrive with a month's answer.
  service->OnMonthChanged.Connect(MakeDelegate(this, &HeadlessSchedules::OnMonthChanged));
  service->OnRemind.Connect(MakeDelegate(this, &HeadlessSchedules::OnRemind));
  if (options_.clockAhead != 0) {
    // Copied into the lambda, so the clock does not depend on this object's lifetime. With 3600, a
    // reminder due at 10:00 falls due at 09:00 server time.
    const int64_t ahead = options_.clockAhead;
    service->SetClock([ahead] { return GetServerNow().timestamp().epochTime() + ahead; });
  }
}

void HeadlessSchedules::OnChanged(CString id) {
  auto* service = GetModule<IScheduleService>();
  ScheduleItem item;
  if (!service || !service->GetSchedule(id, item)) return;
  // Take stands first so that the reminder and text options work without printing too. A later
  // change to a known id prints nothing.
  if (Take(id, item) && options_.print) PrintDay(item.Time);
}

bool HeadlessSchedules::Take(const CString& id, const ScheduleItem& item) {
  auto* service = GetModule<IScheduleService>();
  const bool fresh = seen_.insert(id).second;
  if (fresh && options_.print) {
    Print(CString::Formatted(u"schedule: id=%s time=%s creator=%s content=%s", LineValue(id),
                             LineValue(When(item.Time)), LineValue(item.Creator), item.Content));
  }
  // The id is marked before the update goes out, so a change event caused by the update does not
  // send another; a refused update is not retried either.
  if (options_.remindMinutes >= 0 && reminded_.insert(id).second) {
    ScheduleItem changed = item;
    // Minutes to seconds: 15 gives 900 with type 3, while 0 gives 0 with type 0.
    changed.RemindBefore = options_.remindMinutes * 60;
    changed.RemindType = changed.RemindBefore != 0 ? 3 : 0;
    service->UpdateSchedule(id, changed, ResultDelegate(this, &HeadlessSchedules::OnRemindSet),
                            new IdContext(id));
  }
  if (!options_.change.IsEmpty() && changed_.insert(id).second) {
    ScheduleItem changed = item;
    changed.Content = options_.change;
    service->UpdateSchedule(id, changed, ResultDelegate(this, &HeadlessSchedules::OnChangeAnswer),
                            new IdContext(id));
  }
  return fresh;
}

void HeadlessSchedules::PrintDay(int64_t time) {
  auto* service = GetModule<IScheduleService>();
  if (!service) return;
  std::map<CString, ScheduleDayEntry> day;
  service->GetDayEntries(time, day);
  CString line = CString::Formatted(u"schedule day %s:", When(time).Left(10));
  for (const auto& [key, entry] : day)
    line += CString::Formatted(u" [%s %s]", When(entry.Time).Mid(11), entry.Item.Content);
  Print(line);
}

// Each schedule of the month once, and each day that got a new one once after them:
// a day of many schedules is not listed again for each of them.
void HeadlessSchedules::OnMonthChanged(int key) {
  auto* service = GetModule<IScheduleService>();
  int64_t day = 0;
  // The key is year * 100 + month: 202405 gives 2024 and 5, and the walk starts at local midnight
  // of 1 May.
  if (!service || !MakeLocal(key / 100, key % 100, 1, 0, 0, 0, day)) return;
  for (LocalDate d; BreakDownLocal(day, d) && d.Month == key % 100;) {
    std::map<CString, ScheduleDayEntry> entries;
    service->GetDayEntries(day, entries);
    bool fresh = false;
    for (const auto& [id, entry] : entries) {
      ScheduleItem item;
      // Take must run even after a fresh schedule was found, since it also applies the options to
      // the rest of the day.
      if (service->GetSchedule(id, item) && Take(id, item)) fresh = true;
    }
    if (fresh && options_.print) PrintDay(day);
    if (!AddLocalDays(day, 1, day)) break;
  }
}

void HeadlessSchedules::OnMonthTooLarge(int key) {
  Print(CString::Formatted(u"schedule month %04d-%02d: the server's answer was too large to take "
                           u"in; the month is not shown",
                           key / 100, key % 100));
}

void HeadlessSchedules::OnRemindSet(IdContext* context, const ScheduleAnswer* a) {
  assert(context && a);  // the service answers every change with its context and a result
  Print(CString::Formatted(u"schedule reminder set: id=%s code=%d before=%d",
                           LineValue(context->Id), a->Code, a->Item.RemindBefore));
}

void HeadlessSchedules::OnChangeAnswer(IdContext* context, const ScheduleAnswer* a) {
  assert(context && a);  // the service answers every change with its context and a result
  Print(CString::Formatted(u"schedule change: id=%s code=%d error=%s", LineValue(context->Id),
                           a->Code, a->Error));
}

void HeadlessSchedules::OnRemind(ScheduleItem item) {
  Print(CString::Formatted(u"schedule reminder: id=%s time=%s content=%s", LineValue(item.Id),
                           LineValue(When(item.Time)), item.Content));
  // The printed line counts as showing the reminder, so the service is told right after it.
  if (auto* service = GetModule<IScheduleService>()) service->ReminderShown(item);
}
