#pragma once
// The background-task module. Lives on the UI thread: signal handlers, the trim timer
// and the time answer run there. The crash-dump and log-pack uploads run on threads
// of their own (dispatcher key 1) and touch only their job and the shared WorkState,
// never the module, so they may outlive it.

#include <Poco/LocalDateTime.h>

#include <atomic>
#include <functional>
#include <memory>

#include "core/module/AsyContext.h"
#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "platform/base/CString.h"
#include "session/bgtask/IBGTask.h"
#include "session/bgtask/MemoryTrim.h"

class IApp;
class ICtrl_UserSession;
class IData_UserSession;
class IRuvClient;
class ITrdDispatch;
struct StanzaHeader;
class TiXmlElement;

class CBGTask : public IBGTask, public ModuleBase<CBGTask> {
 public:
  static constexpr uint32_t kTrimIntervalMs = 60000;
  // After the login's trim, the work that follows the filled window (the SIP stack's
  // start and registration, the startup windows) frees pages of its own.
  static constexpr uint32_t kSettleTrimMs = 10000;

  // A server-time request: value = 1 when the answer raises data event 19.
  struct TimeContext : AsyContext {
    TimeContext(int32_t report, const Poco::LocalDateTime& sent)
        : AsyContext(report), sendTime(sent) {}
    Poco::LocalDateTime sendTime;
  };

  // State the worker threads share with the module; outlives both.
  struct WorkState {
    std::atomic<bool> packing{false};
    std::atomic<int> dumpUploadsDone{0};  // attempts finished, file or not
    std::atomic<int> logPacksDone{0};
  };

  CBGTask();
  // No Uninit: the timer module is released before this one at exit, and its timers
  // go with it.
  void Init() override;

  void SyncServerTime() override { SyncServerTime(0); }

  // Tests: a shorter trim period (takes effect at the next login), the memory the
  // trim reads and frees, and the local clock of the time requests.
  void SetTrimInterval(uint32_t ms) { trimIntervalMs_ = ms; }
  void SetSettleTrimDelay(uint32_t ms) { settleTrimMs_ = ms; }
  void SetMemoryProbe(MemoryProbe probe) { probe_ = std::move(probe); }
  void SetClock(std::function<Poco::LocalDateTime()> clock) { clock_ = std::move(clock); }
  uint32_t TrimTimerId() const { return trimTimerId_; }
  uint32_t LoadTrimTimerId() const { return loadTrimTimerId_; }
  uint32_t SettleTrimTimerId() const { return settleTrimTimerId_; }
  const WorkState& Work() const { return *work_; }

 private:
  struct PackLogContext;

  void SyncServerTime(int32_t report);
  void OnConnect();
  void OnLogin();
  void OnLogout(int reason);
  void OnDataPrepared(int graph, int event);
  void TrimAfterLoad(AsyContext* context, const TimerInfo* info);
  void TrimAfterSettle(AsyContext* context, const TimerInfo* info);
  void OnTimeAnswer(AsyContext* context, void* result);
  void TrimMemory(AsyContext* context, const TimerInfo* info);
  void OnMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);
  void PackAndUploadLogs(const CString& uploadFolderUrl);
  bool IsFromOwnUtilsService(const CString& from) const;

  static void UploadCrashDump(void* unused, void* job);
  static void UploadLogPack(void* unused, void* context);

  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;
  ITrdDispatch* dispatcher_ = nullptr;
  IRuvClient* client_ = nullptr;
  ITimer* timer_ = nullptr;
  IApp* app_ = nullptr;
  uint32_t trimTimerId_ = 0;
  uint32_t loadTrimTimerId_ = 0;
  uint32_t settleTrimTimerId_ = 0;
  uint32_t settleTrimMs_ = kSettleTrimMs;
  uint32_t trimIntervalMs_ = kTrimIntervalMs;
  MemoryProbe probe_;
  std::function<Poco::LocalDateTime()> clock_;
  std::shared_ptr<WorkState> work_;
};
