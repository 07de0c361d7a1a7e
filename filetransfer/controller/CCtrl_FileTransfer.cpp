// The controller's wiring and its records: module set-up, the in-memory records,
// the completions kept by transfer id. The transfers themselves live in the
// CCtrl_FileTransfer*.cpp files beside this one, one responsibility each.
#include "filetransfer/controller/CCtrl_FileTransfer.h"

#include <cassert>
#include <memory>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/server/IHttpServer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

// Ties the file-transfer controller to the modules around it and does the bookkeeping for its
// transfers. Init fetches the modules and routes their events to handler methods; a module that is
// not registered leaves a null pointer, which is tested before calls are made through it. Records
// are reached by transfer id through Find, while requests_ and kinds_ hold, under the same id, who
// waits for the result. Keep stores such a completion, Deliver answers it, and Fire moves a record
// to a new stage and tells the subscribers.
CCtrl_FileTransfer::CCtrl_FileTransfer() = default;
CCtrl_FileTransfer::~CCtrl_FileTransfer() = default;

void CCtrl_FileTransfer::Uninit() {
  // Null is normal here: without a registered HTTP server, or a handler set from outside, there is
  // none.
  if (online_) online_->Detach();
}

// The order matters in places: proto_ must be fetched before auth_ receives it, dispatch_ before
// the digest is built from it, and the built-in online handler is set up only after the modules
// are in place, because its Init receives this controller.
void CCtrl_FileTransfer::Init() {
  data_ = GetModule<IData_FileTransfer>();
  store_ = GetModule<IStorage_FileTransfer>();
  jobs_ = GetModule<IFileTransfer>();
  if (jobs_) {
    jobs_->OnProgress.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnWorkerProgress));
    jobs_->OnStarted.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnWorkerStarted));
    jobs_->OnFinished.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnWorkerFinished));
  }
  trans_ = GetModule<ITrans_FileTransfer>();
  if (trans_) {
    trans_->OnProgress.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnEngineProgress));
    trans_->OnStateChanged.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnStageChanged));
  }
  proto_ = GetModule<IProto_FileTransfer>();
  if (proto_) {
    proto_->OnChatRoomFileCreated.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnChatRoomFilePush));
    proto_->OnOfflineFileCreated.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineCreatedPush));
    proto_->OnOfflineFileReceived.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineReceivedPush));
    proto_->OnOfflineFileRefused.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineRefusedPush));
    proto_->OnOfflineFileDeleted.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineDeletedPush));
    proto_->OnOfflineFileSent.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineSentPush));
    proto_->OnOfflineFilesIgnored.Connect(
        MakeDelegate(this, &CCtrl_FileTransfer::OnOfflineIgnoredPush));
  }
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    session_->OnConnect.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnConnect));
    session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnDisConnect));
    session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnLogout));
  }
  queue_.OnStart.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnQueueStart));
  if (session_) {
    const JobDelegate job = MakeDelegate(this, &CCtrl_FileTransfer::OnTokenJob);
    // The token job joins both the login and the reconnect graph, while the resume job below joins
    // only the login graph.
    session_->AddJob(kLoginGraph, {kDataSubscriptions}, job, 0);
    session_->AddJob(kReconnectGraph, {kDataSubscriptions}, job, 0);
    session_->AddJob(kLoginGraph, {kDataDatabases},
                     MakeDelegate(this, &CCtrl_FileTransfer::OnResumeJob), 0);
  }
  client_ = GetModule<IRuvClient>();
  auth_.SetProto(proto_);
  auth_.SetArrival(MakeDelegate(this, &CCtrl_FileTransfer::OnTokenReady));
  dispatch_ = GetModule<ITrdDispatch>();
  user_ = GetModule<IData_UserSession>();
  digest_ = std::make_unique<FileDigest>(dispatch_);
  // The peer-to-peer handler runs where the embedded HTTP server is registered.
  if (!online_ && GetModule<IHttpServer>()) {
    // ownOnline_ owns the handler and online_ only points to it. A handler set before Init makes
    // the test above fail, so it is not replaced.
    ownOnline_ = std::make_unique<OnlineHandler>();
    SetOnlineHandler(ownOnline_.get());
  }
  normal_.Init(this);
}

// Does not take ownership: the caller must keep the handler alive while online_ points to it. Null
// just clears the pointer, after which IsOnlineTransfer returns 0.
void CCtrl_FileTransfer::SetOnlineHandler(IOnlineFileHandler* handler) {
  online_ = handler;
  if (!online_) return;
  online_->Init(this);
  online_->OnStage.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerStage));
  online_->OnOffer.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnOnlineFileRecord));
  online_->OnProgress.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerProgress));
  online_->OnNotice.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerNotice));
}

// Empty when no user-session module is registered, so callers such as AddIncomingRecord then store
// an empty receiver.
CString CCtrl_FileTransfer::OwnBareJid() const {
  return user_ ? user_->GetLoginInfo().BareJid : CString();
}

CString CCtrl_FileTransfer::OwnFullJid() const {
  return user_ ? user_->GetLoginInfo().FullJid : CString();
}

// Returns the stored record itself, not a copy, so writes through the pointer change it. Null
// means either no data module or an unknown id; don't keep the pointer past a change to the
// records.
TransferItem* CCtrl_FileTransfer::Find(const CString& id) {
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return nullptr;
  return &it->second;
}

// The stage is written before the event fires, so a subscriber that looks up the record sees the
// new value. The event goes out even when no record exists. Stages are compared by enum order, so
// where a new one is placed relative to kStageEnded decides whether the target is released.
void CCtrl_FileTransfer::Fire(const CString& id, TransferStage stage) {
  assert(stage >= kStageAnnounced && stage <= kStageFinished);
  if (TransferItem* r = Find(id)) r->Stage = stage;
  if (stage >= kStageEnded) ReleaseRecordTarget(id);
  OnStateChanged.Fire(id, stage);
}

// Takes over context: it is deleted here if the id can't be added, so the caller must not delete
// it. The kind is written only after a successful add, so a rejected second call leaves the first
// one's kind alone. With neither completion nor context nothing is kept, and Deliver later returns
// at once.
void CCtrl_FileTransfer::Keep(const CString& id, const ResultDelegate& completion,
                              AsyContext* context, CompletionKind kind) {
  if (completion.IsEmpty() && !context) return;
  if (!requests_.AddByKey(id, context, completion)) {
    delete context;
    return;
  }
  kinds_[id] = kind;
}

void CCtrl_FileTransfer::Deliver(const CString& id, bool success) {
  if (!requests_.HasKey(id)) return;
  // Every completion kept by transfer id was kept with its kind.
  assert(kinds_.count(id) == 1);
  const CompletionKind kind = kinds_[id];
  // Erased before the completion runs, so a completion that calls Keep again for the same id does
  // not lose its new kind.
  kinds_.erase(id);
  if (kind == kTempCompletion) {
    // Lives on the stack, so the pointer passed to FireByKey is good only during that call.
    // Without a record, the URL and size keep their defaults.
    UploadTempFileResult result;
    result.Code = success ? 0 : -1;
    result.TransferId = id;
    if (const TransferItem* r = Find(id)) {
      result.DownloadUrl = r->DownloadUrl;
      result.Size = r->Size;
    }
    requests_.FireByKey(id, &result);
    return;
  }
  TransferCodeResult result;
  result.Code = success ? 0 : -1;
  requests_.FireByKey(id, &result);
}

void CCtrl_FileTransfer::DumpFiles() {
  LogText(u"DumpFiles:");
  if (!data_) return;
  for (const auto& [id, r] : data_->GetAll())
    LogPrint(u"Id:%s XmppId:%s \n Name:%s Url:%s", r.Id, r.XmppId, r.Name, r.Url);
}

// Copies the record out, so the caller's item is separate from the stored one. When the id is
// unknown, out is left untouched.
int CCtrl_FileTransfer::FindTransfer(const CString& id, TransferItem& out) {
  const TransferItem* r = Find(id);
  if (!r) return 0;
  TransferItem::Assign(out, *r);
  return 1;
}

const TransferItem* CCtrl_FileTransfer::FindTransferByPath(const CString& path) {
  if (!data_) return nullptr;
  for (const auto& [id, r] : data_->GetAll()) {
    // No separator is added, so FilePath must end with its own: "C:\in\" and "a.txt" match
    // "C:\in\a.txt". This scans all records until the first match.
    if (r.FilePath + r.Name == path) return &r;
  }
  return nullptr;
}

int CCtrl_FileTransfer::IsOnlineTransfer(const CString& id) {
  return online_ && online_->Holds(id) ? 1 : 0;
}

int CCtrl_FileTransfer::SetUIState(const CString& id, int value) {
  TransferItem* r = Find(id);
  if (!r) return 0;
  // Changed in memory only, unlike SetUserData, which also passes the record to store_.
  r->UIState = value;
  return 1;
}

void CCtrl_FileTransfer::SetUserData(const CString& id, const CString& text) {
  TransferItem* r = Find(id);
  if (!r) return;
  r->UserData = text;
  if (store_) store_->Set(*r);
}

// Works on a copy, so the caller's record keeps its own direction and receiver. An empty Id falls
// back to XmppId: with XmppId "m7" the record is stored and returned as "m7". An empty return
// means no data module or a refused Set, so at least one of the two ids should be filled to tell
// success from failure.
CString CCtrl_FileTransfer::AddIncomingRecord(const TransferItem& record) {
  if (!data_) return CString();
  TransferItem copy = record;
  copy.Direction = TransferItem::kIncoming;
  copy.Receiver = OwnBareJid();
  if (copy.Id.IsEmpty()) copy.Id = copy.XmppId;
  TransferIter it;
  return data_->Set(copy, it, 0) ? copy.Id : CString();
}
