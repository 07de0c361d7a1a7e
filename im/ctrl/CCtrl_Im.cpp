#include "im/ctrl/CCtrl_Im.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "core/config/IConfig.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/IDbManager.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/text/LocalDateTimes.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/base/TickCount.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

constexpr char16_t kImTimestampKey[] = u"User_Profile.ImTimestamp";
// How a failure to store received messages is named among the stores' problems.
constexpr char16_t kReceivedStoreFile[] = u"ImMsg.db";
// LocalInfo key of a sent message the server has not confirmed: written before the
// message is stored, removed by its receipt or once the archive shows the server took
// it. It means failed only once the server was asked. Readers that do not know the
// key pass it by.
constexpr char16_t kSendFailedKey[] = u"SendFailed";
// Ids per look-up of the archive.
// Disconnection reasons: the user's own, and a lost link the session tries again by
// itself. Any other is the server's end of the session.
constexpr int kReasonUserDisconnected = 0;
constexpr int kReasonConnectionLost = 2;
constexpr size_t kVerifyBatch = 100;
// After an archive look-up that got no answer, the next try.
constexpr uint32_t kVerifyRetryMs = 5000;
// What one commit of received messages takes at most: a peer's flood is stored and
// shown in such steps, and a message behind it waits for no more than one of them.
constexpr size_t kHeldMax = 200;
constexpr size_t kHeldMaxBytes = 1 << 20;

bool Contains(const CString& text, const char16_t* part) { return text.Find(part) >= 0; }

bool OlderFirst(const ImMsg& a, const ImMsg& b) { return a.DateTime < b.DateTime; }

}  // namespace

// The ids of one look-up in the archive, and whether the synchronisation waits for it.
class CCtrl_Im::VerifyContext : public AsyContext {
 public:
  VerifyContext(std::vector<CString> ids, bool forSync) : ids(std::move(ids)), forSync(forSync) {}
  std::vector<CString> ids;
  bool forSync;
};

void CCtrl_Im::Init() {
  storage_ = GetModule<IStorage_Im>();
  lastConv_ = GetModule<IStorage_LastConv>();
  proto_ = GetModule<IProto_Im>();
  if (proto_) {
    proto_->MessageReceived.Connect(MakeDelegate(this, &CCtrl_Im::OnProtoMessage));
    proto_->ReceivedDue.Connect(MakeDelegate(this, &CCtrl_Im::StoreHeld));
    proto_->Processed.Connect(MakeDelegate(this, &CCtrl_Im::OnProcessed));
  }
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    session_->OnConnect.Connect(MakeDelegate(this, &CCtrl_Im::OnConnect));
    session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_Im::OnDisconnect));
    session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_Im::OnLogout));
    session_->OnDataPrepared.Connect(MakeDelegate(this, &CCtrl_Im::OnGraphDone));
  }
  data_ = GetModule<IData_UserSession>();
  config_ = GetModule<IConfig>();
  timer_ = GetModule<ITimer>();
  files_ = GetModule<ICtrl_FileTransfer>();
  if (files_) {
    files_->OnFileNotice.Connect(MakeDelegate(this, &CCtrl_Im::OnTransferRecord));
    files_->OnOfflineFileSentHere.Connect(MakeDelegate(this, &CCtrl_Im::OnDesktopTransferRecord));
    files_->OnIdChanged.Connect(MakeDelegate(this, &CCtrl_Im::OnTransferIdChanged));
    files_->OnStateChanged.Connect(MakeDelegate(&fileItems_, &ImMsgFileTransfer::OnTransferNotice));
  }
  fileItems_.Setup(files_, storage_, MakeDelegate(this, &CCtrl_Im::OnFilesSent),
                   MakeDelegate(this, &CCtrl_Im::OnFileItemChanged));
  sync_.SetProto(proto_);
  sync_.SetFiles(files_);
  if (session_) {
    const std::vector<int32_t> syncEvents = {kDataTenement, kDataDirectoryUpdated, kDataServerTime,
                                             kDataFileTransfers};
    session_->AddJob(kLoginGraph, syncEvents, MakeDelegate(this, &CCtrl_Im::IncrementUpdate), 0);
    session_->AddJob(kReconnectGraph, syncEvents, MakeDelegate(this, &CCtrl_Im::IncrementUpdate),
                     0);
    session_->AddJob(kLoginGraph, {kDataSubscriptions}, MakeDelegate(this, &CCtrl_Im::OnSyncStart),
                     0);
    session_->AddJob(kReconnectGraph, {kDataSubscriptions},
                     MakeDelegate(this, &CCtrl_Im::OnSyncStart), 0);
  }
}

const CString& CCtrl_Im::OwnBareJid() const {
  static const CString none;
  return data_ ? data_->GetLoginInfo().BareJid : none;
}

void CCtrl_Im::Uninit() {
  StoreHeld();
  FlushImTimestamp();
  StopRelease();
  if (export_) {
    // Its completion may still come after the module is gone: it then only frees.
    export_->owner = nullptr;
    export_->cancel = 1;
    for (int i = 0; i < 1000 && export_->running; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    export_ = nullptr;
  }
}

void CCtrl_Im::SaveImTimestamp(const Poco::LocalDateTime& time) {
  if (timestampHeld_ || sync_.IsPending()) return;
  IniFile* ini = config_ ? config_->GetUserConfig() : nullptr;
  if (!ini) return;
  const CString file = ini->GetPath();
  if (timestampDue_ && file != dueTimestampFile_) FlushImTimestamp();  // another user's
  timestampDue_ = true;
  // Messages are fetched from the stamp on: one beyond the server's present (a time
  // that came from outside) would skip whatever the server stamps until then.
  dueTimestamp_ =
      std::min(LocalDateTimeToTimestamp(time), LocalDateTimeToTimestamp(GetServerNow()));
  dueTimestampFile_ = file;
  // Each message moves the stamp; the file is rewritten at most once per delay.
  timestampCall_.Request(timer_, timestampDelayMs_);
}

void CCtrl_Im::FlushImTimestamp() {
  timestampCall_.Cancel(timer_);
  if (!timestampDue_) return;
  timestampDue_ = false;
  IniFile file;
  file.SetPath(dueTimestampFile_);
  file.SetInt64(kImTimestampKey, dueTimestamp_);
  LogPrint(u"Im timestamp update to %s",
           LocalDateTimeToIsoText(TimestampToLocalDateTime(dueTimestamp_)));
}

void CCtrl_Im::OnLogout(int32_t) {
  StoreHeld();
  StopRelease();
  FlushImTimestamp();
}

// ---- connection and synchronisation ----

void CCtrl_Im::OnConnect() {
  // Whatever came while we were away is not fetched yet.
  timestampHeld_ = true;
  if (proto_) proto_->RequestOffline();
  if (session_) session_->DataPrePared(kDataOfflineMessages);
}

// The link was declared dead: what waits for the server's word cannot get it on this
// link, and the user is told now rather than at the reconnection, whose synchronisation
// asks the archive about it. When the server ended the session (a policy violation, the
// account refused or replaced), no reconnection of its own follows and nothing confirms
// them on this link: they fail now.
void CCtrl_Im::OnDisconnect(int reason) {
  StoreHeld();
  const bool ended = reason != kReasonConnectionLost && reason != kReasonUserDisconnected;
  std::set<CString> waiting(inFlight_);
  for (const auto& [id, msg] : verifying_) waiting.insert(id);
  waiting.insert(dueForCheck_.begin(), dueForCheck_.end());
  if (ended) waiting.insert(inDoubt_.begin(), inDoubt_.end());
  for (const CString& id : waiting) {
    if (failedKnown_.count(id) || !sentHere_.count(id)) continue;
    if (!ended && inDoubt_.count(id)) continue;
    ImMsg msg;
    if (auto it = verifying_.find(id); it != verifying_.end() && !it->second.Id.IsEmpty()) {
      msg = it->second;
    } else if (!storage_ || !storage_->FindById(id, msg)) {
      continue;
    }
    msg.Id = id;
    if (ended) {
      FailUnconfirmed(msg);
      continue;
    }
    inDoubt_.insert(id);
    SendInDoubt.Fire(msg);
  }
}

// Shown and kept failed (its store mark stays), as the archive's word would leave it;
// a later connection's synchronisation still asks the archive about it.
void CCtrl_Im::FailUnconfirmed(const ImMsg& msg) {
  LogPrint(u"Sent message %s failed: no confirmation can come on this connection", msg.Id);
  failedKnown_.insert(msg.Id);
  unasked_.insert(msg.Id);
  inDoubt_.erase(msg.Id);
  inFlight_.erase(msg.Id);
  verifying_.erase(msg.Id);
  std::erase(dueForCheck_, msg.Id);
  SendFailed.Fire(msg);
}

void CCtrl_Im::OnSyncStart(int32_t, int32_t*) {
  StopRelease();
  unread_.clear();
  unreadKeys_.clear();
  unreadCounts_.clear();
  defer_ = true;
}

void CCtrl_Im::IncrementUpdate(int32_t, int32_t*) {
  LogPrint(u"IncrementUpdate");
  runTotal_ = 0;
  runStart_ = GetTickCount();
  firstCompletionDue_ = true;
  ownTotal_ = 0;
  ownStart_ = GetTickCount();
  ownRunning_ = true;
  StopRelease();
  defer_ = true;
  FlushImTimestamp();  // the synchronisation starts from the stamp in the file
  syncDoneDue_ = false;
  VerifyStoredPending();
  sync_.Start(config_ ? config_->GetUserConfig() : nullptr,
              ResultDelegate(this, &CCtrl_Im::OnSyncDone), nullptr);
  if (ownRunning_) {
    ownTotal_ += GetTickCount() - ownStart_;
    ownRunning_ = false;
  }
}

void CCtrl_Im::OnSyncDone(AsyContext*, SyncResult* sync) {
  if (!ownRunning_) {
    ownStart_ = GetTickCount();
    ownRunning_ = true;
  }
  const bool stored = StoreIncoming(sync->Messages);
  // Sent messages of earlier runs are settled or shown failed before the data is ready.
  if (syncVerifying_ > 0)
    syncDoneDue_ = true;
  else if (session_)
    session_->DataPrePared(kDataMessageUpdate);
  if (!stored) {
    // What could not be stored is fetched again from the stamp in the file.
    LogPrint(u"Im timestamp kept: the messages could not be stored");
  } else if (sync->WindowComplete) {
    timestampHeld_ = false;
    SaveImTimestamp(sync->Now);
  } else {
    // Messages since the stored time stamp were not fetched: keep the stamp where it
    // is, so the next synchronisation asks for them again.
    LogPrint(u"Im timestamp kept: the archive did not answer");
  }
  if (ownRunning_) {
    ownTotal_ += GetTickCount() - ownStart_;
    ownRunning_ = false;
  }
  if (firstCompletionDue_) {
    runTotal_ += GetTickCount() - runStart_;
    firstCompletionDue_ = false;
  }
  LogPrint(u"Get Im count: %d, cost: %d, during: %d", static_cast<int>(sync->Messages.size()),
           static_cast<int>(ownTotal_), static_cast<int>(runTotal_));
}

// The graph that ran the synchronisation has finished. A front end may take the held
// messages in its own handler of the same signal; whatever is still held once the
// handlers have run is delivered here, so none stays held for want of that call.
void CCtrl_Im::OnGraphDone(int, int value) {
  if (value != 1 || !defer_) return;
  if (timer_) {
    if (!releaseTimer_)
      releaseTimer_ = timer_->SetTimer(0, MakeDelegate(this, &CCtrl_Im::OnReleaseTimer), 1, nullptr);
    if (releaseTimer_) return;
  }
  ReleaseHeld();
}

void CCtrl_Im::OnReleaseTimer(AsyContext*, const TimerInfo*) {
  releaseTimer_ = 0;  // a counted timer of one call is gone after it
  ReleaseHeld();
}

void CCtrl_Im::StopRelease() {
  if (releaseTimer_ && timer_) timer_->KillTimer(releaseTimer_);
  releaseTimer_ = 0;
}

void CCtrl_Im::ReleaseHeld() {
  if (!defer_) return;  // taken already
  std::vector<ImMsg> held;
  TakeDeferredMessages(held);
  for (const ImMsg& msg : held) MessageReceived.Fire(msg);
}

void CCtrl_Im::TakeDeferredMessages(std::vector<ImMsg>& out) {
  StoreHeld();
  defer_ = false;
  out = std::move(deferred_);
  deferred_.clear();
}

// ---- sending ----

void CCtrl_Im::PrepareOutgoing(ImMsg& msg) {
  const LoginInfo& login = data_ ? data_->GetLoginInfo() : LoginInfo();
  msg.Id = NewGuidString();
  msg.From = login.BareJid;
  msg.FromRs = login.Resource;
  msg.ToAs.Empty();
  msg.MsgType = 0;
  msg.NeedAck = 1;
  msg.SetRead = 1;
  msg.DateTime = GetServerNow();
  const int tilde = msg.SessionId.Find(u"~");
  if (tilde >= 0) {
    // A conversation held on behalf of a public account: account~user.
    msg.FromAs = msg.SessionId.Left(tilde);
    msg.To = msg.SessionId.Mid(tilde + 1);
  } else {
    msg.FromAs.Empty();
    msg.To = msg.SessionId;
  }
}

void CCtrl_Im::Send(ImMsg& msg) {
  if (msg.CItems.empty()) return;
  // A failed message sent again: its new copy carries the outcome from now on.
  if (!msg.Id.IsEmpty() && IsSendFailed(msg.Id)) {
    if (storage_) storage_->DeleteLocalInfo(msg.Id, CString(), kSendFailedKey);
    unasked_.erase(msg.Id);
  }
  PrepareOutgoing(msg);
  const ResultDelegate onResult(this, &CCtrl_Im::OnSendResult);

  // Pictures and voice clips go up first; the message then waits for them.
  const int waitForUploads = fileItems_.DealMsgFileOut(msg);
  // A message that goes out as a stanza is stored marked unconfirmed: a program killed
  // after that leaves it marked until the server is asked.
  bool asStanza = waitForUploads || !msg.HasFileItem();
  if (!asStanza) {
    const ImMsgItem& first = msg.CItems.front();
    asStanza = GetItemValue(kAttrDigest, first).IsEmpty() &&
               GetItemValue(kAttrLocalPath, first).IsEmpty();
  }
  // A plain message is handed over first and stored while it is on its way: its
  // receipt is handled on this thread, after the store. A program stopped between the
  // two gets the message back from the archive at the next login.
  if (!waitForUploads && !msg.HasFileItem()) HandToProto(msg, onResult);
  // The mark, the message and its "LocalSend" note go in one commit. (A failed write
  // logs itself; a sent message writes no log line of its own.)
  if (storage_) {
    std::vector<std::pair<CString, CString>> notes;
    if (asStanza) notes.emplace_back(kSendFailedKey, u"True");
    notes.emplace_back(u"LocalSend", u"True");
    storage_->SetWithLocalInfo(msg, notes, {});
  }
  if (lastConv_) lastConv_->SetMsgRecord(msg);
  if (waitForUploads) return;  // OnFilesSent sends it

  if (msg.HasFileItem()) {
    const ImMsgItem& first = msg.CItems.front();
    if (GetItemValue(kAttrDigest, first).IsEmpty() &&
        GetItemValue(kAttrLocalPath, first).IsEmpty()) {
      HandToProto(msg, onResult);
      return;
    }
    // The file-transfer module offers the file to the peer itself.
    if (storage_) {
      storage_->SetLocalInfo(msg.Id, GetItemValue(kAttrId, first), u"FullPath",
                             GetItemValue(kAttrLocalPath, first));
    }
  }
}

void CCtrl_Im::HandToProto(const ImMsg& msg, const ResultDelegate& onResult) {
  if (!proto_) return;
  if (proto_->SendMsg(msg, onResult, nullptr)) inFlight_.insert(msg.Id);
  sentHere_.insert(msg.Id);
}

int CCtrl_Im::GetSendState(const CString& msgId) {
  if (inDoubt_.count(msgId) || IsSendFailed(msgId)) return kSendFailed;
  const bool waiting =
      inFlight_.count(msgId) || verifying_.count(msgId) ||
      std::find(dueForCheck_.begin(), dueForCheck_.end(), msgId) != dueForCheck_.end();
  return waiting ? kSendWaiting : kSendSettled;
}

int CCtrl_Im::IsSendFailed(const CString& msgId) {
  // Failed means the server does not have it: known only once the server was asked.
  if (!storage_ || !failedKnown_.count(msgId)) return 0;
  CString value;
  return storage_->GetLocalInfo(msgId, CString(), kSendFailedKey, value) && value == u"True" ? 1
                                                                                             : 0;
}

void CCtrl_Im::OnFilesSent(PendingFiles& entry) {
  if (entry.Succeeded >= entry.Total) {
    // The items now carry their addresses on the file store. (A message deleted while
    // its files went up still goes, but is not stored again.)
    if (storage_) storage_->Rewrite(entry.Msg);
    HandToProto(entry.Msg, ResultDelegate(this, &CCtrl_Im::OnSendResult));
    return;
  }
  // A picture or clip did not reach the store: the message fails instead of going
  // out without it.
  if (storage_ && storage_->Exists(entry.Msg.SessionId, entry.Msg.Id))
    storage_->SetLocalInfo(entry.Msg.Id, CString(), kSendFailedKey, u"True");
  failedKnown_.insert(entry.Msg.Id);
  SendFailed.Fire(entry.Msg);
}

void CCtrl_Im::OnFileItemChanged(PendingFiles& entry) {
  if (entry.Succeeded <= 0) {
    // An open chat stops showing the pictures as loading.
    if (!defer_) MediaFailed.Fire(entry.Msg);
    return;
  }
  if (storage_) storage_->Rewrite(entry.Msg);
  if (!defer_) MessageUpdated.Fire(entry.Msg);
}

int CCtrl_Im::FetchMissingPictures(const ImMsg& msg) {
  ImMsg copy = msg;
  return fileItems_.FetchMissingPictures(copy);
}

void CCtrl_Im::OnTransferRecord(const TransferItem& record) {
  ArchivedMessage entry;
  BuildFileMessage(record, entry);
  Receive(entry.Msg);
}

void CCtrl_Im::OnDesktopTransferRecord(const TransferItem& record) {
  SaveImTimestamp(record.CreateDate);
}

void CCtrl_Im::OnTransferIdChanged(CString previousId, const TransferItem& record) {
  if (!storage_) return;
  if (record.Type == 5) {
    const int semi = record.UserData.Find(u';');
    if (semi < 0) return;
    const CString session = record.UserData.Left(semi);
    const CString msgId = record.UserData.Mid(semi + 1);
    ImMsg msg;
    if (!storage_->Get(session, msgId, msg)) return;
    if (!msg.CItems.empty()) {
      msg.CItems.front()[kAttrId] = record.Id;
      msg.CItems.front()[kAttrDigest] = record.Digest;
    }
    storage_->Set(msg);
    if (!record.FilePath.IsEmpty())
      storage_->SetLocalInfo(msg.Id, record.Id, u"FullPath", record.FilePath + record.Name);
    storage_->DeleteLocalInfo(msg.Id, previousId, u"FullPath");
    MessageReplaced.Fire(msg.Id, msg);
    return;
  }
  ArchivedMessage entry;
  BuildFileMessage(record, entry);
  const CString key = MsgIdKey(previousId);
  CString path;
  storage_->GetLocalInfo(key, previousId, u"FullPath", path);
  storage_->Set(entry.Msg);
  storage_->Delete(entry.Msg.SessionId, key);
  storage_->SetLocalInfo(entry.Msg.Id, record.Id, u"FullPath", path);
  storage_->SetLocalInfo(entry.Msg.Id, CString(), u"LocalSend", u"True");
  storage_->DeleteLocalInfo(key, previousId, u"FullPath");
  storage_->DeleteLocalInfo(key, CString(), u"LocalSend");
  MessageReplaced.Fire(key, entry.Msg);
}

void CCtrl_Im::OnSendResult(AsyContext*, SendResult* sent) {
  const bool waited = inFlight_.erase(sent->Msg.Id) != 0;
  // The archive settled it after the link it went on died: its time-out says nothing.
  if (sent->Code != 0 && !waited) return;
  if (sent->Code != 0) {
    // No receipt in time: the receipt may be what was lost. The archive says whether
    // the server took the message.
    verifying_[sent->Msg.Id] = sent->Msg;
    ScheduleCheck({sent->Msg.Id}, 1);
    return;
  }
  ImMsg msg = sent->Msg;
  msg.DateTime = sent->Time;
  // Confirmed: stored at the receipt's time and unmarked a moment later, with the
  // receipts that come meanwhile, so the write does not hold up the messages on their
  // way in and out. A program stopped before it leaves the mark, which the next login
  // settles with the archive. The recent conversation's row waits alike, in its store,
  // which writes it before it closes or empties.
  if (storage_) storage_->SetWithLocalInfoLater(msg, {}, {kSendFailedKey});
  if (lastConv_) lastConv_->SetRecordsLater({msg});
  SaveImTimestamp(sent->Time);
  inDoubt_.erase(msg.Id);
  SendConfirmed.Fire(msg);
}

// ---- whether the server took a message ----

void CCtrl_Im::ScheduleCheck(const std::vector<CString>& ids, uint32_t delayMs) {
  dueForCheck_.insert(dueForCheck_.end(), ids.begin(), ids.end());
  if (!verifyTimer_ && timer_) {
    verifyTimer_ =
        timer_->SetTimer(delayMs, MakeDelegate(this, &CCtrl_Im::OnVerifyTimer), 1, nullptr);
  }
  if (!verifyTimer_) OnVerifyTimer(nullptr, nullptr);
}

void CCtrl_Im::OnVerifyTimer(AsyContext*, const TimerInfo*) {
  verifyTimer_ = 0;
  std::vector<CString> ids = std::move(dueForCheck_);
  dueForCheck_.clear();
  if (session_ && !session_->IsConnected()) {
    // The receipt's time is up with no link to ask on: failed now, and asked again when
    // the connection is back, whose synchronisation takes every marked one.
    for (const CString& id : ids) {
      auto it = verifying_.find(id);
      if (it != verifying_.end() && !it->second.Id.IsEmpty() && sentHere_.count(id) &&
          !failedKnown_.count(id)) {
        FailUnconfirmed(ImMsg(it->second));
      } else {
        verifying_.erase(id);
      }
    }
    return;
  }
  AskServer(ids, false);
}

void CCtrl_Im::VerifyStoredPending() {
  if (!storage_) return;
  std::vector<CString> marked, ask;
  storage_->GetLocalInfoMsgIds(kSendFailedKey, marked);
  for (const CString& id : marked) {
    // One sent on a link that died since waits for a receipt that went with that link:
    // the archive answers for it now, not the receipt's time-out much later.
    const bool waiting = inFlight_.count(id) && !inDoubt_.count(id);
    const bool known = failedKnown_.count(id) && !unasked_.count(id);
    if (!waiting && !known && !verifying_.count(id)) ask.push_back(id);
  }
  if (!ask.empty()) LogPrint(u"Asking the archive about %d unconfirmed sent messages",
                             static_cast<int>(ask.size()));
  AskServer(ask, true);
}

void CCtrl_Im::AskServer(const std::vector<CString>& ids, bool forSync) {
  if (!proto_) return;
  for (size_t at = 0; at < ids.size(); at += kVerifyBatch) {
    std::vector<CString> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
                               ids.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(ids.size(), at + kVerifyBatch)));
    if (forSync) ++syncVerifying_;
    auto* context = new VerifyContext(batch, forSync);
    proto_->QueryArchivesById(batch, ResultDelegate(this, &CCtrl_Im::OnVerifyAnswer), context);
  }
}

void CCtrl_Im::OnVerifyAnswer(VerifyContext* asked, ArchiveResult* answer) {
  if (asked && asked->forSync && syncVerifying_ > 0) --syncVerifying_;
  if (asked) {
    std::map<CString, const ImMsg*> archived;
    if (answer && answer->Code == 0) {
      for (const ArchivedMessage& a : answer->Messages) archived[a.Msg.Id] = &a.Msg;
    } else {
      LogPrint(u"The archive did not answer: %d sent messages stay unconfirmed",
               static_cast<int>(asked->ids.size()));
      for (const CString& id : asked->ids) verifying_.emplace(id, ImMsg());
      ScheduleCheck(asked->ids, kVerifyRetryMs);
    }
    for (const CString& id : asked->ids) {
      if (!answer || answer->Code != 0) continue;  // unknown until the server answers
      ImMsg msg;
      bool have = false;
      if (auto it = verifying_.find(id); it != verifying_.end()) {
        msg = std::move(it->second);
        verifying_.erase(it);
        have = !msg.Id.IsEmpty();  // empty: an earlier run's, read from the store
      }
      if (!have && storage_) have = storage_->FindById(id, msg) != 0;
      const bool shownFailed = unasked_.erase(id) != 0;
      auto found = archived.find(id);
      if (found != archived.end()) {
        // The server took it: settled at the server's time.
        if (storage_) storage_->DeleteLocalInfo(id, CString(), kSendFailedKey);
        if (have && storage_) {
          msg.Id = id;  // as stored, not as a reader sees it
          msg.DateTime = found->second->DateTime;
          storage_->Rewrite(msg);  // not one deleted while the archive was asked
        }
        failedKnown_.erase(id);
        if (have && sentHere_.count(id)) {
          inDoubt_.erase(id);
          inFlight_.erase(id);
          msg.Id = id;
          SendConfirmed.Fire(msg);
        }
      } else if (!have) {
        if (storage_) storage_->DeleteLocalInfo(id, CString(), kSendFailedKey);  // no message
      } else {
        failedKnown_.insert(id);
        inDoubt_.erase(id);
        // What an earlier run sent is shown failed where its conversation is shown
        // (IsSendFailed); the signal is for what failed while this run looked on.
        if (sentHere_.count(id) && !shownFailed) SendFailed.Fire(msg);
      }
    }
  }
  if (syncVerifying_ == 0 && syncDoneDue_) {
    syncDoneDue_ = false;
    if (session_) session_->DataPrePared(kDataMessageUpdate);
  }
}

// ---- history export ----

int CCtrl_Im::ExportHistory(const CString& sessionId, const CString& path,
                            const ResultDelegate& completion, AsyContext* context) {
  if (export_) return 0;
  FILE* file = fopen(CStringToUtf8(path).c_str(), "wb");
  if (!file) return 0;  // refused: the context stays the caller's
  auto* param = new ExporterParam;
  param->owner = this;
  param->completion = completion;
  param->context = context;
  param->file = file;
  param->running = 1;
  export_ = param;

  // The newest messages when there are more than the cap, written oldest first.
  std::vector<ImMsg> messages;
  if (storage_) storage_->GetPage(sessionId, MaxLocalDateTime(), messages, 0, exportLimit_, 1);
  std::reverse(messages.begin(), messages.end());
  ExportLookup lookup;
  lookup.ownBareJid = OwnBareJid();
  lookup.nickName = [](const CString& jid) {
    ICtrl_Org* org = GetModule<ICtrl_Org>();
    const OrgMember* member = org ? org->GetMember(jid) : nullptr;
    return member ? member->NickName() : CString();
  };
  lookup.picturePath = [this](const CString& msgId, const CString& itemId) {
    CString value;
    if (storage_) storage_->GetLocalInfo(msgId, itemId, u"FullPath", value);
    return value;
  };
  const bool written = ExportWrite(file, ExportMimeHeader()) &&
                       ExportWrite(file, ExportHtmlHead()) &&
                       ExportWrite(file, ExportHtmlBody(messages, lookup, param->pictures)) &&
                       ExportWrite(file, ExportHtmlEnd());
  if (!written) param->failed = true;

  // Pictures can be large: they are read and encoded off the UI thread.
  ITrdDispatch* dispatch = GetModule<ITrdDispatch>();
  auto task = [](void*, void* p) { WriteExportPictures(p); };
  auto done = [](void*, void* p) { OnExportWritten(p); };
  if (!dispatch ||
      !dispatch->Post(TaskDelegate(nullptr, +task), 1, param, TaskDelegate(nullptr, +done), 2)) {
    WriteExportPictures(param);
    OnExportWritten(param);
  }
  return 1;
}

void CCtrl_Im::CancelExport() {
  if (export_) export_->cancel = 1;
}

void CCtrl_Im::WriteExportPictures(void* argument) {
  auto* param = static_cast<ExporterParam*>(argument);
  for (const auto& [id, path] : param->pictures) {
    if (param->cancel) break;
    std::ifstream in(CStringToUtf8(path), std::ios::binary);
    if (!in) continue;  // a missing picture keeps its IMG element only
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!ExportWrite(param->file, ExportPicturePart(id, bytes))) param->failed = true;
  }
  if (!ExportWrite(param->file, ExportClosingBoundary())) param->failed = true;
  if (fclose(param->file) != 0) param->failed = true;
  param->file = nullptr;
  param->running = 0;
}

void CCtrl_Im::OnExportWritten(void* argument) {
  auto* param = static_cast<ExporterParam*>(argument);
  if (param->owner) param->owner->export_ = nullptr;
  if (param->failed) LogPrint(u"History export: the file could not be written");
  if (param->completion) {
    ExportResult result{param->failed ? -1 : 0};
    param->completion(param->context, &result);
  }
  delete param->context;
  delete param;
}

// ---- receiving ----

void CCtrl_Im::Receive(const ImMsg& msg) {
  StoreHeld();  // what came before goes first
  OnProtoMessage(msg);
  StoreHeld();
}

void CCtrl_Im::OnProtoMessage(const ImMsg& msg) {
  // A room's message to the room itself, without a file, is not kept.
  if (Contains(msg.SessionId, kChatRoomMark) && !msg.HasFileItem() &&
      Contains(msg.To, kChatRoomMark)) {
    return;
  }
  ArchivedMessage& entry = held_.emplace_back();
  entry.IsProcessed = 0;
  entry.Msg = msg;
  for (const ImMsgItem& item : msg.CItems) {
    for (const auto& [key, value] : item) heldBytes_ += sizeof(char16_t) * value.GetLength();
  }
  if (proto_ && proto_->InReceiveRun() && held_.size() < kHeldMax && heldBytes_ < kHeldMaxBytes)
    return;
  StoreHeld();
}

void CCtrl_Im::StoreHeld() {
  if (held_.empty()) return;
  std::vector<ArchivedMessage> batch;
  batch.swap(held_);
  heldBytes_ = 0;
  if (!StoreIncoming(batch) || defer_) return;
  for (const ArchivedMessage& entry : batch) SaveImTimestamp(entry.Msg.DateTime);
}

bool CCtrl_Im::CountsAsUnread(const ArchivedMessage& entry) const {
  const ImMsg& m = entry.Msg;
  const CString& own = OwnBareJid();
  if (m.GetDirection(own) == ImMsg::kSent) return false;
  if (m.From == m.To && m.From == own && m.FromAs.IsEmpty() && m.ToAs.IsEmpty()) return false;
  return entry.IsProcessed == 0;
}

bool CCtrl_Im::InUnreadList(const ImMsg& msg) const {
  return unreadKeys_.count({msg.Id, msg.SessionId}) > 0;
}

void CCtrl_Im::ForgetUnreadKey(const ImMsg& msg) {
  auto it = unreadKeys_.find({msg.Id, msg.SessionId});
  if (it != unreadKeys_.end()) unreadKeys_.erase(it);
  auto counted = unreadCounts_.find(msg.SessionId);
  if (counted != unreadCounts_.end() && --counted->second == 0) unreadCounts_.erase(counted);
}

bool CCtrl_Im::StoreIncoming(std::vector<ArchivedMessage>& batch) {
  std::vector<ImMsg> kept;
  std::vector<ImMsg> unread;
  std::vector<size_t> fresh;  // indexes into kept
  // The same message can come twice in one batch (offline delivery and archive);
  // it is announced once.
  std::set<std::pair<CString, CString>> announced;
  std::set<std::pair<CString, CString>> counted;  // of the batch's unread, each once
  for (const ArchivedMessage& entry : batch) {
    const ImMsg& msg = entry.Msg;
    if (Contains(msg.SessionId, kChatRoomMark) && msg.From == msg.To && msg.FromAs.IsEmpty())
      continue;
    if (!msg.ToRs.IsEmpty() && msg.ToRs != kResourcePc) continue;
    kept.push_back(msg);
    if (CountsAsUnread(entry) && !InUnreadList(msg) &&
        counted.insert({msg.SessionId, msg.Id}).second) {
      unread.push_back(msg);
    }
    // Pictures and voice clips are fetched; their local paths are stored with it.
    fileItems_.DealMsgFileIn(kept.back());
    // Each message's first copy in the batch; whether it is new the store says.
    if (announced.insert({msg.SessionId, msg.Id}).second) fresh.push_back(kept.size() - 1);
  }
  std::vector<ImMsg> freshMsgs;
  for (size_t i : fresh) freshMsgs.push_back(kept[i]);
  std::stable_sort(kept.begin(), kept.end(), OlderFirst);
  // Stored before anyone hears of them: a message shown as received survives a crash,
  // and one that cannot be stored is not shown (it is fetched again later). The store
  // notes, in the storing transaction, which of them it did not hold before.
  std::set<std::pair<CString, CString>> notHeld;
  std::set<std::pair<CString, CString>> others;  // left out: their ids hold other messages
  if (!kept.empty() && storage_ &&
      !storage_->SaveListNoting(kept, IStorage_Im::kRewriteSameMessage, notHeld, &others)) {
    OnStoreFailed(static_cast<int>(kept.size()));
    return false;
  }
  if (storage_) {
    std::erase_if(freshMsgs,
                  [&](const ImMsg& m) { return !notHeld.count({m.SessionId, m.Id}); });
  }
  if (!kept.empty() && storeFailing_) {
    storeFailing_ = false;
    if (auto* stores = GetModule<IDbManager>())
      stores->ClearStoreProblem(kReceivedStoreFile, IDbManager::StoreProblemKind::kWriteFailed);
  }
  // A message left out is not shown, so it is not counted either (unless its first copy
  // in this batch was stored).
  std::erase_if(unread, [&](const ImMsg& m) {
    const std::pair<CString, CString> key{m.SessionId, m.Id};
    return others.count(key) && !notHeld.count(key);
  });
  for (const ImMsg& msg : unread) {
    unreadKeys_.emplace(msg.Id, msg.SessionId);
    ++unreadCounts_[msg.SessionId];
  }
  unread_.insert(unread_.end(), std::make_move_iterator(unread.begin()),
                 std::make_move_iterator(unread.end()));
  for (const ImMsg& msg : freshMsgs) {
    if (defer_)
      deferred_.push_back(msg);
    else
      MessageReceived.Fire(msg);
  }
  std::stable_sort(deferred_.begin(), deferred_.end(), OlderFirst);
  if (kept.empty()) return true;
  if (lastConv_) lastConv_->SetRecords(kept);
  return true;
}

void CCtrl_Im::OnStoreFailed(int count) {
  // The time stamp stays before what was lost until a synchronisation has fetched it.
  timestampHeld_ = true;
  const int code = storage_ ? storage_->LastErrorCode() : 0;
  LogPrint(
      u"%d received messages could not be stored (%s); they are fetched again at the "
      u"next login",
      count, StoreFailureText(code));
  if (storeFailing_) return;  // once per spell of failures
  storeFailing_ = true;
  if (auto* stores = GetModule<IDbManager>()) {
    // No SQLite result: the store did not open at the login.
    stores->NoteStoreProblem({kReceivedStoreFile,
                              code == 0 ? CString(u"本机记录文件未能打开")
                                                : CString(CppSQLite3Exception::errorCodeAsString(code)),
                              IDbManager::StoreProblemKind::kWriteFailed});
  }
  StoreFailed.Fire(code);
}

// ---- read markers ----

int CCtrl_Im::GetUnreadCount(const CString& sessionId) {
  auto counted = unreadCounts_.find(sessionId);
  return counted == unreadCounts_.end() ? 0 : static_cast<int>(counted->second);
}

void CCtrl_Im::MarkRead(const CString& sessionId) {
  StoreHeld();
  std::vector<CString> ids;
  std::vector<CString> fileIds;
  // Newer messages are further back: the conversation's entries all lie from `from` on.
  size_t left = static_cast<size_t>(GetUnreadCount(sessionId));
  size_t from = unread_.size();
  for (; left > 0 && from > 0; --from) {
    if (unread_[from - 1].SessionId == sessionId) --left;
  }
  const auto first = unread_.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = first; it != unread_.end(); ++it) {
    if (it->SessionId != sessionId) continue;
    ids.push_back(it->Id);
    if (!it->CItems.empty() && GetItemValue(kAttrType, it->CItems.front()) == kItemFile)
      fileIds.push_back(GetItemValue(kAttrId, it->CItems.front()));
  }
  // The predicate runs once per entry.
  unread_.erase(std::remove_if(first, unread_.end(),
                               [&](const ImMsg& m) {
                                 if (m.SessionId != sessionId) return false;
                                 ForgetUnreadKey(m);
                                 return true;
                               }),
                unread_.end());
  if (!Contains(sessionId, kChatRoomMark) && !fileIds.empty() && files_)
    files_->IgnoreOfflineFiles(fileIds);
  if (!proto_) return;
  if (!Contains(sessionId, u"~"))
    proto_->SendProcessed({}, {sessionId});
  else
    proto_->SendProcessed(ids, {});
}

void CCtrl_Im::OnProcessed(const std::vector<CString>& msgIds, const std::vector<CString>& withs,
                           const CString& within) {
  std::vector<SessionUnread> result;
  std::set<CString> affected;
  std::set<CString> done;
  for (const CString& with : withs) {
    done.insert(with);
    result.emplace_back(with, 0);
    std::erase_if(unread_, [&](const ImMsg& m) {
      if (m.SessionId != with) return false;
      ForgetUnreadKey(m);  // the predicate runs once per entry
      return true;
    });
  }
  for (const CString& id : msgIds) {
    for (auto it = unread_.begin(); it != unread_.end();) {
      if (it->Id == id && (within.IsEmpty() || it->SessionId == within)) {
        if (!done.count(it->SessionId)) affected.insert(it->SessionId);
        ForgetUnreadKey(*it);
        it = unread_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const CString& session : affected) result.emplace_back(session, GetUnreadCount(session));
  MessagesProcessed.Fire(result);
}
