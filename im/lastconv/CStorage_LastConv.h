#pragma once
// The recent-conversation store module: "Conv.db" in the user's folder with the
// tables LastConvV2 (one row per conversation) and LastConvTop (pinned ids, the
// authority for pinning). UI thread only: the database manager opens, closes and
// clears it there, and every caller is on that thread.

#include <memory>
#include <vector>

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "core/timer/DelayedCall.h"
#include "core/timer/ITimer.h"
#include "im/lastconv/IStorage_LastConv.h"

class ITrdDispatch;

class CStorage_LastConv : public IStorage_LastConv,
                          public IDb,
                          public ModuleBase<CStorage_LastConv> {
 public:
  static constexpr int kBusyTimeoutMs = 60000;

  CStorage_LastConv() = default;
  ~CStorage_LastConv() override;

  // IStorage_LastConv
  void LoadRecent(std::vector<NormalRecord>& out) override;
  int SetRecords(const std::vector<ImMsg>& msgs) override;
  int SetMsgRecord(const ImMsg& msg) override;
  void SetRecordsLater(const std::vector<ImMsg>& msgs) override;
  // How long such rows may wait (50 ms); tests change it.
  static void SetLaterDelay(uint32_t milliseconds) { laterDelayMs_ = milliseconds; }
  int SetRecord(const NormalRecord& row) override;
  void Delete(const CString& sessionId) override;
  int SetTop(const CString& sessionId) override;
  void UnsetTop(const CString& sessionId) override;
  int IsTop(const CString& sessionId) override;

  // IDb: the signed-in user's folder + "Conv.db".
  int Open() override;
  void Close() override;
  void Clear() override;

  // IModule: registers with the database manager, looks up the dispatcher and the timer.
  void Init() override;
  void Uninit() override;
  // Commits the open group of row writes, if any.
  void FlushGroup();

  // What Open does, on the given file.
  int OpenFile(const CString& path);
  bool IsOpen() const { return open_; }

  // The row a message gives (IsTop decided when written).
  static NormalRecord RowFromMessage(const ImMsg& msg);

 private:
  void Migrate();
  void ReloadPins();
  // mayGroup false: committed before it returns.
  // existingOnly: a row no longer there (the conversation was removed) stays away.
  int WriteRows(const std::vector<NormalRecord>& rows, bool mayGroup = true,
                bool existingOnly = false);
  // Row writes of one turn of the UI thread share a transaction, committed by a task
  // posted for the turn's end or before any other call. False: write on its own.
  struct FlushToken {
    CStorage_LastConv* store = nullptr;
  };
  static void RunFlushTask(void* unused, void* token);
  bool OpenGroup();
  // Writes the rows that wait for the timer.
  void FlushLater();

  ITrdDispatch* dispatcher_ = nullptr;
  bool groupOpen_ = false;
  bool flushPosted_ = false;
  std::shared_ptr<FlushToken> flushToken_ = std::make_shared<FlushToken>(FlushToken{this});
  bool open_ = false;
  CppSQLite3DB db_;
  std::vector<CString> pins_;
  std::vector<NormalRecord> later_;
  ITimer* timer_ = nullptr;
  DelayedCall laterCall_{[this] { FlushLater(); }};
  static inline uint32_t laterDelayMs_ = 50;
};
