#pragma once
// The IM controller module. UI thread only: operations, signal handlers, protocol
// completions and job callbacks all run there, so it takes no lock.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/module/IModule.h"
#include "core/timer/DelayedCall.h"
#include "core/timer/ITimer.h"
#include "im/ctrl/HistoryExport.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/ctrl/ImIncrementSync.h"
#include "im/ctrl/ImMsgFileTransfer.h"
#include "im/proto/IProto_Im.h"

class IStorage_Im;
class IStorage_LastConv;
class ICtrl_UserSession;
class IData_UserSession;
class IConfig;
class ICtrl_FileTransfer;
struct TransferItem;

class CCtrl_Im : public ICtrl_Im, public ModuleBase<CCtrl_Im> {
 public:
  CCtrl_Im() = default;
  ~CCtrl_Im() override = default;

  void Init() override;
  void Uninit() override;

  void Send(ImMsg& msg) override;
  void TakeDeferredMessages(std::vector<ImMsg>& out) override;
  int GetUnreadCount(const CString& sessionId) override;
  void GetUnreadMessages(std::vector<ImMsg>& out) override { out = unread_; }
  void MarkRead(const CString& sessionId) override;
  void Receive(const ImMsg& msg) override;
  int ExportHistory(const CString& sessionId, const CString& path, const ResultDelegate& completion,
                    AsyContext* context) override;
  void CancelExport() override;
  int IsSendFailed(const CString& msgId) override;
  int GetSendState(const CString& msgId) override;
  int FetchMissingPictures(const ImMsg& msg) override;
  CString ReceiveFile(const ImMsg& msg, const CString& folder, const CString& name) override {
    return fileItems_.ReceiveFile(msg, folder, name);
  }

  // Writes "User_Profile.ImTimestamp", unless the history before the time may
  // still have a gap (a synchronisation is due, running, or could not fetch it).
  // Writes within the delay are coalesced: the latest value reaches the file at its
  // end, at logout, before a synchronisation reads it and at exit.
  void SaveImTimestamp(const Poco::LocalDateTime& time);
  void FlushImTimestamp();
  // The delay (1000 ms); tests shorten it.
  static void SetTimestampDelay(uint32_t milliseconds) { timestampDelayMs_ = milliseconds; }
  // How many of the newest messages an export takes (100000); tests lower it.
  static void SetExportLimit(int count) { exportLimit_ = count; }
  bool IsDeferring() const { return defer_; }
  bool IsTimestampHeld() const { return timestampHeld_; }

  // Job callbacks of the login and reconnect graphs (public for tests).
  void IncrementUpdate(int32_t argument, int32_t* result);
  void OnSyncStart(int32_t argument, int32_t* result);

 private:
  static void WriteExportPictures(void* param);
  static void OnExportWritten(void* param);
  class VerifyContext;
  // False when the batch could not be stored: nothing of it is announced.
  bool StoreIncoming(std::vector<ArchivedMessage>& batch);
  // A message from the server: held while its run of stanzas lasts, up to a bound, so
  // the run is stored in one commit before any of it is announced.
  void OnProtoMessage(const ImMsg& msg);
  // Stores and announces what is held (in the order it came).
  void StoreHeld();
  void OnStoreFailed(int count);
  // Asks the archive whether the server took these sent messages.
  void AskServer(const std::vector<CString>& ids, bool forSync);
  void VerifyStoredPending();
  void ScheduleCheck(const std::vector<CString>& ids, uint32_t delayMs);
  void OnVerifyTimer(AsyContext* context, const TimerInfo* info);
  void OnVerifyAnswer(VerifyContext* context, ArchiveResult* result);
  void PrepareOutgoing(ImMsg& msg);
  void HandToProto(const ImMsg& msg, const ResultDelegate& onResult);
  bool CountsAsUnread(const ArchivedMessage& entry) const;
  bool InUnreadList(const ImMsg& msg) const;
  void ForgetUnreadKey(const ImMsg& msg);
  const CString& OwnBareJid() const;

  void OnConnect();
  void OnDisconnect(int reason);
  void FailUnconfirmed(const ImMsg& msg);
  void OnLogout(int32_t reason);
  void OnGraphDone(int graph, int value);
  void OnReleaseTimer(AsyContext* context, const TimerInfo* info);
  void StopRelease();
  // Ends the holding back and delivers what was held, oldest first.
  void ReleaseHeld();
  void OnSendResult(AsyContext* context, SendResult* result);
  void OnSyncDone(AsyContext* context, SyncResult* result);
  void OnProcessed(const std::vector<CString>& msgIds, const std::vector<CString>& withs,
                   const CString& within);
  // File items.
  void OnFilesSent(PendingFiles& entry);
  void OnFileItemChanged(PendingFiles& entry);
  void OnTransferRecord(const TransferItem& record);
  void OnDesktopTransferRecord(const TransferItem& record);
  void OnTransferIdChanged(CString previousId, const TransferItem& record);

  static inline int exportLimit_ = kExportMaxMessages;
  ExporterParam* export_ = nullptr;  // the running export, until its completion
  IProto_Im* proto_ = nullptr;
  IStorage_Im* storage_ = nullptr;
  IStorage_LastConv* lastConv_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;
  IConfig* config_ = nullptr;
  ITimer* timer_ = nullptr;
  ICtrl_FileTransfer* files_ = nullptr;
  ImMsgFileTransfer fileItems_;

  static inline uint32_t timestampDelayMs_ = 1000;
  // The time stamp not written yet, and the file it goes to.
  bool timestampDue_ = false;
  int64_t dueTimestamp_ = 0;
  CString dueTimestampFile_;
  DelayedCall timestampCall_{[this] { FlushImTimestamp(); }};

  bool defer_ = true;
  // Set from every connection until a synchronisation has fetched the messages
  // since the stored time stamp.
  bool timestampHeld_ = true;
  std::vector<ImMsg> unread_;
  // (Id, SessionId) of each entry of unread_, so a received message is looked up
  // without a pass over the whole list.
  std::multiset<std::pair<CString, CString>> unreadKeys_;
  // How many entries of unread_ each conversation has: counted and marked read without
  // a pass over every conversation's unread messages (an open chat marks each message
  // read as it comes).
  std::map<CString, size_t> unreadCounts_;
  std::vector<ImMsg> deferred_;
  // Received in the present run, not stored yet, and their text's size (bytes).
  std::vector<ArchivedMessage> held_;
  size_t heldBytes_ = 0;
  uint32_t releaseTimer_ = 0;  // delivers what is held after the graph's handlers
  std::set<CString> inFlight_;  // sent in this run, outcome not known yet
  std::set<CString> failedKnown_;  // sent messages the server does not have
  std::set<CString> sentHere_;     // handed to the server in this run
  std::set<CString> inDoubt_;      // waiting when the link was declared dead
  std::set<CString> unasked_;  // failed without the archive's word (no link to ask on)
  std::map<CString, ImMsg> verifying_;  // no receipt in time; the archive is being asked
  std::vector<CString> dueForCheck_;   // the next look-up's ids
  uint32_t verifyTimer_ = 0;
  int syncVerifying_ = 0;     // look-ups the synchronisation waits for
  bool syncDoneDue_ = false;  // event 20 waits for them
  bool storeFailing_ = false;
  ImIncrementSync sync_;

  // Timing of a synchronisation, in GetTickCount milliseconds.
  uint32_t ownTotal_ = 0;
  uint32_t ownStart_ = 0;
  bool ownRunning_ = false;
  uint32_t runStart_ = 0;
  bool firstCompletionDue_ = false;
  uint32_t runTotal_ = 0;
};
