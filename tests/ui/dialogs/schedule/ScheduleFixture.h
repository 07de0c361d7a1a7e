/*
 * Gives the schedule window tests a world that is the same on each run: an in-memory schedule
 * service, the Berlin time zone and a clock value held by FixedNow(). ScheduleFixture sets the
 * zone before the directory fixture starts, registers the service along with the base modules, and
 * puts the zone back after the base has gone down. Tests seed the service's items, let the windows
 * work, then read what was added or asked. Local() depends on the zone, so it is meaningful only
 * after SetUp. FixedNow() does nothing on its own: a test has to hand it to the windows as their
 * clock.
 */
#pragma once
// The schedule windows' world: the directory fixture's user, a schedule service kept
// in memory (what the windows asked for is recorded), a time zone with daylight
// saving and a fixed clock.

#include <stdlib.h>
#include <time.h>

#include <map>

#include "im/schedule/IScheduleService.h"
#include "im/schedule/ScheduleTime.h"
#include "tests/ui/dialogs/contact/DirectoryFixture.h"

class MemorySchedules : public IScheduleService, public ModuleBase<MemorySchedules> {
 public:
  std::map<CString, ScheduleItem> items;
  std::vector<ScheduleItem> added;
  // One line per recorded call, in call order; an update reads "update s1 3 600": id, remind type,
  // advance in seconds.
  std::vector<std::string> asked;
  bool GetSchedule(const CString& id, ScheduleItem& out) override {
    auto it = items.find(id);
    if (it == items.end()) return false;
    out = it->second;
    return true;
  }
  void FetchSchedule(const CString& id) override { asked.push_back("fetch " + U(id)); }
  void AddSchedule(const ScheduleItem& item, const ResultDelegate&, AsyContext* c) override {
    added.push_back(item);
    // The service takes over the context and frees it here, as the result delegate is not called.
    delete c;
  }
  void UpdateSchedule(const CString& id, const ScheduleItem& item, const ResultDelegate&,
                      AsyContext* c) override {
    asked.push_back("update " + U(id) + " " + std::to_string(item.RemindType) + " " +
                    std::to_string(item.RemindBefore));
    // Stored as well as recorded, so a window opened afterwards reads the new values.
    items[id] = item;
    delete c;
  }
  void DeleteSchedule(const CString&, const ResultDelegate&, AsyContext* c) override { delete c; }
  void RequestMonth(int64_t, void*, const ResultDelegate&) override {}
  void GetDayEntries(int64_t, std::map<CString, ScheduleDayEntry>&) override {}
  void MarkRead(const CString& id) override { asked.push_back("read " + U(id)); }
  void ReminderShown(const ScheduleItem& item) override { asked.push_back("shown " + U(item.Id)); }
  void SetClock(std::function<int64_t()>) override {}
};

inline int64_t& FixedNow() {
  static int64_t now = 0;
  return now;
}

class ScheduleFixture : public DirectoryFixture {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv returned.
    oldTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    DirectoryFixture::SetUp();
  }
  void TearDown() override {
    DirectoryFixture::TearDown();
    // An unset TZ and an empty one mean different things, so the first is restored by removing the
    // variable.
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void RegisterOrg() override {
    DirectoryFixture::RegisterOrg();
    RegisterModule<IScheduleService, MemorySchedules>();
  }
  static MemorySchedules& Service() { return *MemorySchedules::Instance(); }
  static int64_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    int64_t t = 0;
    MakeLocal(y, mo, d, h, mi, s, t);
    return t;
  }

 private:
  std::string oldTz_;
  bool hadTz_ = false;
};
