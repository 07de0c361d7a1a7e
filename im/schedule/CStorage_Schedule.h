#pragma once
// "Schedule.db" in the user's folder (see IStorage_Schedule). Opened, closed and
// cleared with the other per-user stores by the database manager. UI thread.

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "im/schedule/IStorage_Schedule.h"

class CStorage_Schedule : public IStorage_Schedule,
                          public IDb,
                          public ModuleBase<CStorage_Schedule> {
 public:
  static constexpr char16_t kFileName[] = u"Schedule.db";
  static constexpr int kBusyTimeoutMs = 60000;

  void Init() override;

  int SaveSchedule(const ScheduleItem& item, int read) override;
  int DeleteSchedule(const CString& id) override;
  int GetSchedule(const CString& id, ScheduleItem& out, int* read) override;
  int SetRead(const CString& id) override;
  int QueryRange(int64_t start, int64_t end, std::vector<ScheduleDayEntry>& out) override;
  int ReplaceMonth(int monthKey, int64_t start, int64_t end,
                   const std::vector<ScheduleItem>& items) override;
  int IsMonthSeen(int monthKey) override;
  int ListReminders(int64_t from, int64_t to, std::vector<ScheduleItem>& out) override;
  int IsReminded(const CString& id, int64_t fireAt) override;
  int MarkReminded(const CString& id, int64_t fireAt) override;

  int Open() override;
  void Close() override;
  void Clear() override;

  // What Open does, on the given file.
  int OpenFile(const CString& path);
  bool IsOpen() const { return open_; }

 private:
  void Upsert(const ScheduleItem& item, int read);

  CppSQLite3DB db_;
  bool open_ = false;
};
