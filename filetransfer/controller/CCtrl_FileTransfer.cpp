#include "filetransfer/controller/CCtrl_FileTransfer.h"

#include <Poco/Net/HTTPResponse.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/util/UrlHelpers.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/server/IHttpServer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

constexpr int32_t kResultNone = 0;
constexpr int32_t kResultSuccess = 1;
constexpr int32_t kResultFailed = 2;
constexpr int32_t kResultCancelOut = 3;
constexpr int32_t kResultCancelIn = 4;
constexpr int32_t kResultGone = 5;
constexpr int32_t kResultOther = 9;

bool ParseJson(const CString& text, Json::Value& out) {
  const std::string s = CStringToUtf8(text);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(s.data(), s.data() + s.size(), &out, &errors) && out.isObject();
}

CString JsonText(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  return m.isString() ? Utf8ToCString(m.asString()) : CString();
}

int64_t JsonInt64(const Json::Value& v, const char* key, int64_t fallback) {
  const Json::Value& m = v[key];
  return m.isIntegral() ? m.asInt64() : fallback;
}

bool IsRoomJid(const CString& jid) { return jid.Find(kServiceChatRoom) >= 0; }

}  // namespace

CCtrl_FileTransfer::CCtrl_FileTransfer() = default;
CCtrl_FileTransfer::~CCtrl_FileTransfer() = default;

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
  }
  queue_.OnStart.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnQueueStart));
  if (session_) {
    const JobDelegate job = MakeDelegate(this, &CCtrl_FileTransfer::OnTokenJob);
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
    ownOnline_ = std::make_unique<OnlineHandler>();
    SetOnlineHandler(ownOnline_.get());
  }
  normal_.Init(this);
}

void CCtrl_FileTransfer::SetOnlineHandler(IOnlineFileHandler* handler) {
  online_ = handler;
  if (!online_) return;
  online_->Init(this);
  online_->OnStage.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerStage));
  online_->OnOffer.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnOnlineFileRecord));
  online_->OnProgress.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerProgress));
  online_->OnNotice.Connect(MakeDelegate(this, &CCtrl_FileTransfer::OnHandlerNotice));
}

void CCtrl_FileTransfer::OnHandlerStage(CString id, int32_t stage) {
  OnStateChanged.Fire(id, stage);
}

void CCtrl_FileTransfer::OnHandlerProgress(CString, CString id, int64_t bytes, int64_t size,
                                           int32_t speed) {
  OnProgress.Fire(id, size, static_cast<double>(speed),
                  size > 0 ? static_cast<double>(bytes) / static_cast<double>(size) : 0.0);
}

void CCtrl_FileTransfer::OnHandlerNotice(CString id, CString peer) {
  OnOnlineOfferWithdrawn.Fire(id, peer);
}

// ---- records ----

CString CCtrl_FileTransfer::OwnBareJid() const {
  return user_ ? user_->GetLoginInfo().BareJid : CString();
}

CString CCtrl_FileTransfer::OwnFullJid() const {
  return user_ ? user_->GetLoginInfo().FullJid : CString();
}

TransferItem* CCtrl_FileTransfer::Find(const CString& id) {
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return nullptr;
  return &it->second;
}

void CCtrl_FileTransfer::Fire(const CString& id, int32_t stage) {
  if (TransferItem* r = Find(id)) r->Stage = stage;
  OnStateChanged.Fire(id, stage);
}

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
  const CompletionKind kind = kinds_[id];
  kinds_.erase(id);
  if (kind == kTempCompletion) {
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

int CCtrl_FileTransfer::FindTransfer(const CString& id, TransferItem& out) {
  const TransferItem* r = Find(id);
  if (!r) return 0;
  TransferItem::Assign(out, *r);
  return 1;
}

const TransferItem* CCtrl_FileTransfer::FindTransferByPath(const CString& path) {
  if (!data_) return nullptr;
  for (const auto& [id, r] : data_->GetAll()) {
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
  r->UIState = value;
  return 1;
}

void CCtrl_FileTransfer::SetUserData(const CString& id, const CString& text) {
  TransferItem* r = Find(id);
  if (!r) return;
  r->UserData = text;
  if (store_) store_->Set(*r);
}

CString CCtrl_FileTransfer::AddIncomingRecord(const TransferItem& record) {
  if (!data_) return CString();
  TransferItem copy = record;
  copy.Direction = TransferItem::kIncoming;
  copy.Receiver = OwnBareJid();
  if (copy.Id.IsEmpty()) copy.Id = copy.XmppId;
  TransferIter it;
  return data_->Set(copy, it, 0) ? copy.Id : CString();
}

// ---- ICmnFileService ----

void CCtrl_FileTransfer::ReplaceHost(CString& url) {
  const CString server = user_ ? user_->GetServerInfo().CurrentServerAddr : CString();
  if (!server.IsEmpty()) ReplaceUrlHost(url, server);
}

void CCtrl_FileTransfer::ToFileService(CString& url) {
  const CString server = user_ ? user_->GetServerInfo().CurrentServerAddr : CString();
  const int scheme = url.Find(u"://");
  if (scheme < 0) return;
  const int start = scheme + 3;
  int end = start;
  while (end < url.GetLength() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#') ++end;
  CString authority = url.Mid(start, end - start);
  const int at = authority.ReverseFind(u'@');
  if (at >= 0) authority = authority.Mid(at + 1);
  CString host = server;
  if (host.IsEmpty()) {
    host = authority;
    const int colon = host.ReverseFind(u':');
    if (colon >= 0 && host.Find(u']') < colon) host = host.Left(colon);
  }
  url = url.Left(start) + CString::Formatted(u"%s:%d", host, fileServicePort_) + url.Mid(end);
}

int CCtrl_FileTransfer::AddDownloadToken(CString& url) {
  // The token goes only to the file service, whatever host and port the address names.
  ToFileService(url);
  if (auth_.HasToken()) {
    AppendQuery(url, u"token=" + auth_.Token());
    return 1;
  }
  LogPrint(u"No Download Token: %s", url);
  auth_.ApplyToken(ResultDelegate(), 0, nullptr);
  return 0;
}

void CCtrl_FileTransfer::AppendQuery(CString& url, const CString& text) {
  if (text.IsEmpty()) return;
  url += url.Find(u'?') < 0 ? u"?" : u"&";
  url += text;
}

void CCtrl_FileTransfer::DoDigest(const CString& path, const ResultDelegate& completion,
                                  AsyContext* context) {
  digest_->Request(NewGuidString(), path, completion, context);
}

void CCtrl_FileTransfer::QueryUploadedBytes(const CString& url, const ResultDelegate& completion,
                                            AsyContext* context) {
  auto* query = new QueryOffsetContext;
  query->Url = url;
  query->Completion = completion;
  query->Context = context;
  if (!dispatch_ ||
      !dispatch_->Post(TaskDelegate(nullptr, &CCtrl_FileTransfer::RunUploadedBytes), NewThread,
                       query, TaskDelegate(this, &CCtrl_FileTransfer::OnUploadedBytesDone),
                       UiThread)) {
    OnUploadedBytesDone(query);
  }
}

void CCtrl_FileTransfer::RunUploadedBytes(void*, void* argument) {
  auto* query = static_cast<QueryOffsetContext*>(argument);
  CString answer;
  Poco::Net::HTTPResponse response;
  if (!HttpPost(answer, response, query->Url + u"&action=getUploadedBytes", CString(),
                kUploadedBytesSeconds) ||
      response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
    return;
  }
  Json::Value json;
  if (!ParseJson(answer, json) || !json["uploadedBytes"].isIntegral()) return;
  query->Bytes = json["uploadedBytes"].asInt64();
  query->Success = 1;
}

void CCtrl_FileTransfer::OnUploadedBytesDone(void* argument) {
  std::unique_ptr<QueryOffsetContext> query(static_cast<QueryOffsetContext*>(argument));
  UploadedBytesResult result;
  result.Code = query->Success ? 0 : -1;
  result.Bytes = query->Success ? query->Bytes : 0;
  if (!query->Completion.IsEmpty()) query->Completion(query->Context, &result);
}

int64_t CCtrl_FileTransfer::QueryUploadedBytesNow(const CString& url) {
  CString answer;
  Poco::Net::HTTPResponse response;
  if (!HttpPost(answer, response, url + u"&action=getUploadedBytes", CString(),
                kUploadedBytesSeconds) ||
      response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
    return 0;
  }
  Json::Value json;
  if (!ParseJson(answer, json)) return 0;
  const int64_t bytes = JsonInt64(json, "uploadedBytes", 0);
  return bytes < 0 ? 0 : bytes;
}

void CCtrl_FileTransfer::ParseFileAnswer(const CString& json, CString& id, CString& downloadUrl) {
  Json::Value v;
  if (!ParseJson(json, v)) return;
  id = JsonText(v, "id");
  downloadUrl = JsonText(v, "downloadURL");
}

void CCtrl_FileTransfer::RefreshToken() { auth_.ApplyToken(ResultDelegate(), 0, nullptr); }

int32_t CCtrl_FileTransfer::MapState(int32_t jobCode) {
  switch (jobCode) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    case 4: return 2;
    case 5: return 2;
    case 6: return 8;
    case 7: return 9;
    default: return 9;
  }
}

// ---- token ----

void CCtrl_FileTransfer::OnTokenJob(int32_t, int32_t*) {
  tokenJobDue_ = true;
  auth_.ApplyToken(MakeDelegate(this, &CCtrl_FileTransfer::OnTokenJobDone), 0, nullptr);
  // A request already out: its answer reports the event.
}

void CCtrl_FileTransfer::OnTokenJobDone(AsyContext*, void*) {
  tokenJobDue_ = false;
  if (session_) session_->DataPrePared(kDataFileTransfers);
}

void CCtrl_FileTransfer::OnTokenReady(const CString& token, const std::deque<CString>& waiting) {
  for (const CString& id : waiting) {
    TransferItem* r = Find(id);
    if (!r) continue;
    if (token.IsEmpty()) {
      // No token to be had: the download fails instead of waiting for ever.
      const int32_t old = r->Stage;
      r->Result = kResultFailed;
      LogPrint(u"No Download Token: %s %s failed", r->Id, r->Name);
      Fire(id, 7);
      AfterStageChange(id, old);
      continue;
    }
    CString url;
    AddTokenToRecordUrl(0, *r, url);
    if (StartJobDownload(*r, url)) continue;
    FailTransfer(id, u"Download not started");
  }
  if (!token.IsEmpty() && session_) session_->DataPrePared(kDataFileTransfers);
  if (tokenJobDue_ && token.IsEmpty()) {
    tokenJobDue_ = false;
    if (session_) session_->DataPrePared(kDataFileTransfers);
  }
}

int CCtrl_FileTransfer::AddTokenToRecordUrl(int append, const TransferItem& record,
                                            CString& url) {
  url = record.Url;
  ToFileService(url);
  if (auth_.HasToken()) {
    AppendQuery(url, u"token=" + auth_.Token());
    return 1;
  }
  if (append) auth_.AddWaiting(record.Id);
  LogPrint(u"No Download Token: %s %s", record.Id, record.Name);
  auth_.ApplyToken(ResultDelegate(), 0, nullptr);
  return 0;
}

// ---- session ----

void CCtrl_FileTransfer::OnConnect() {
  if (proto_) proto_->GetSystemProperties(MakeDelegate(this, &CCtrl_FileTransfer::OnLimits),
                                          nullptr);
}

void CCtrl_FileTransfer::OnLimits(AsyContext*, void* result) {
  const auto* limits = static_cast<LimitsResult*>(result);
  if (limits->Code == 0) limits_ = limits->Limits;
}

void CCtrl_FileTransfer::OnDisConnect(int) {
  const std::deque<CString> waiting = auth_.Reset();
  // The downloads that waited for a token get none on this connection.
  OnTokenReady(CString(), waiting);
  if (!data_) return;
  std::vector<CString> running;
  for (const auto& [id, r] : data_->GetAll()) {
    if (r.Stage == 4 || r.Stage == 5 || r.Stage == 6) running.push_back(id);
  }
  for (const CString& id : running) {
    if (jobs_) jobs_->Cancel(id);
  }
}

void CCtrl_FileTransfer::OnResumeJob(int32_t, int32_t*) {
  // After the store's records are loaded, which happens on the same event.
  if (!dispatch_ || !dispatch_->Post(TaskDelegate(this, &CCtrl_FileTransfer::OnPostedResume),
                                     UiThread, nullptr, TaskDelegate(), 0)) {
    ResumeInterrupted();
  }
}

void CCtrl_FileTransfer::OnPostedResume(void*) { ResumeInterrupted(); }

void CCtrl_FileTransfer::ResumeInterrupted() {
  if (!data_) return;
  std::vector<CString> ids;
  for (const auto& [id, r] : data_->GetAll()) {
    const bool relayed = r.Type == kTypeOffline || r.Type == kTypeChatRoom || r.Type == kTypeTemp;
    // Ended ones, and offers never taken, are not transfers cut off.
    if (!relayed || r.Result != kResultNone || r.Stage >= 7) continue;
    if (r.Direction == TransferItem::kIncoming && r.Stage == 0) continue;
    if (queue_.IsRunning(id)) continue;
    ids.push_back(id);
  }
  for (const CString& id : ids) {
    TransferItem* r = Find(id);
    if (!r) continue;
    const bool located = !r->Url.IsEmpty() && !r->FilePath.IsEmpty() && !r->Name.IsEmpty();
    if (located && r->Direction == TransferItem::kIncoming) {
      r->CompleteSize = GetFileSize64(PartPath(r->FilePath + r->Name));
      LogPrint(u"FileTransfer: resuming download %s at %I64d", id, r->CompleteSize);
      Fire(id, 1);
      StartQueuedDownload(id);
      continue;
    }
    if (located && r->Direction == TransferItem::kOutgoing) {
      LogPrint(u"FileTransfer: resuming upload %s", id);
      const CString url = r->Url;
      Fire(id, 1);
      StartUpload(id, QueryUploadedBytesNow(url));
      continue;
    }
    // Never accepted by the server, or nowhere to go on from: the user sends again.
    r->Result = kResultFailed;
    r->Stage = 7;
    if (store_) store_->Set(*r);
    OnStateChanged.Fire(id, 7);
  }
}

// ---- pushes ----

void CCtrl_FileTransfer::OnChatRoomFilePush(const ChatRoomFileInfo* file) {
  if (!file || !data_) return;
  CString bare, resource;
  SplitFullJid(file->Uploader, bare, resource);
  // Only this client's own upload is known here already; other users' desktop
  // clients share the resource.
  if (resource == kResourcePc && bare == OwnBareJid()) return;
  TransferItem notice;
  data_->FromChatRoomFile(notice, *file);
  OnFileNotice.Fire(notice);
  OnChatRoomFileCreated.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineCreatedPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Receiver = OwnBareJid();
  OnFileNotice.Fire(notice);
  OnOfflineFilesCreated.Fire(std::vector<TransferItem>{notice});
}

void CCtrl_FileTransfer::OnOfflineReceivedPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Stage = 8;
  notice.Result = kResultSuccess;
  OnOfflineFileReceived.Fire(notice);
  OnOfflineFileStatus.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineRefusedPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Stage = 8;
  notice.Result = BareJidOf(notice.Sender) == OwnBareJid() ? kResultCancelIn : kResultCancelOut;
  OnOfflineFileRefused.Fire(notice);
  OnOfflineFileStatus.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineDeletedPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Stage = 8;
  notice.Result = kResultGone;
  OnOfflineFileDeleted.Fire(notice);
  OnOfflineFileStatus.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineSentPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  CString bare, resource;
  SplitFullJid(notice.Sender, bare, resource);
  if (resource == kResourcePc) {
    notice.Result = kResultSuccess;
    OnOfflineFileSentHere.Fire(notice);
  }
  OnFileNotice.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineIgnoredPush(const std::vector<OfflineFileInfo>*) {}

void CCtrl_FileTransfer::OnOnlineFileRecord(const ServerFile* file) {
  if (!file) return;
  TransferItem notice;
  notice.Id = file->Id;
  notice.Name = file->Name;
  notice.Url = file->Url;
  notice.Digest = file->Digest;
  notice.Size = file->Size;
  notice.CreateDate = file->CreateTime;
  notice.Type = kTypeOnline;
  if (const auto* f = dynamic_cast<const SessionFile*>(file)) {
    if (file->GetKind() == ServerFile::kChatRoom) {
      notice.GroupId = JoinJid({f->FromAs, f->FromAsRes});
      notice.Receiver = JoinJid({f->To, f->ToRes});
    } else {
      notice.Sender = JoinJid({f->From, f->FromRes});
      notice.Receiver = JoinJid({f->To, f->ToRes});
    }
  }
  OnFileNotice.Fire(notice);
}

// ---- queries ----

void CCtrl_FileTransfer::QueryChatRoomFileCount(const CString& roomJid,
                                                const ResultDelegate& completion,
                                                AsyContext* context) {
  auto* cb = new CbContext;
  cb->Completion = completion;
  cb->Context = context;
  if (!proto_) {
    OnRoomCount(cb, nullptr);
    delete cb;
    return;
  }
  proto_->GetChatRoomSharedCount(roomJid, MakeDelegate(this, &CCtrl_FileTransfer::OnRoomCount),
                                 cb);
}

void CCtrl_FileTransfer::OnRoomCount(AsyContext* context, void* result) {
  auto* cb = static_cast<CbContext*>(context);
  TransferCountResult out;
  if (const auto* in = static_cast<ProtoCountResult*>(result)) {
    out.Code = in->Code;
    out.Count = in->Count;
  }
  if (!cb->Completion.IsEmpty()) cb->Completion(cb->Context, &out);
}

void CCtrl_FileTransfer::GetChatRoomFiles(const CString& roomJid, int startIndex, int maxNumber,
                                          const ResultDelegate& completion,
                                          AsyContext* context) {
  auto* cb = new CbContext;
  cb->Completion = completion;
  cb->Context = context;
  if (!proto_) {
    OnRoomFiles(cb, nullptr);
    delete cb;
    return;
  }
  proto_->GetChatRoomShared(roomJid, startIndex, maxNumber,
                            MakeDelegate(this, &CCtrl_FileTransfer::OnRoomFiles), cb);
}

void CCtrl_FileTransfer::OnRoomFiles(AsyContext* context, void* result) {
  auto* cb = static_cast<CbContext*>(context);
  TransferListResult out;
  if (const auto* in = static_cast<ChatRoomFileListResult*>(result)) {
    out.Code = in->Code;
    for (const ChatRoomFileInfo& f : in->Files) {
      TransferItem item;
      if (data_) data_->FromChatRoomFile(item, f);
      out.Items.push_back(std::move(item));
    }
  }
  if (!cb->Completion.IsEmpty()) cb->Completion(cb->Context, &out);
}

void CCtrl_FileTransfer::GetAllFiles(const TransferQuery& query, const ResultDelegate& completion,
                                     AsyContext* context) {
  auto* collector = new AllFilesCollector;
  collector->RequestId = NextRequestId();
  collector->Result.Code = 0;
  if (!requests_.Add(collector->RequestId, context, completion)) {
    delete context;
    delete collector;
    return;
  }
  if (!proto_) {
    collector->Result.Code = -1;
    collector->OfflineDone = collector->ChatRoomDone = true;
    FinishAllFiles(collector);
    return;
  }
  OfflineFilesQuery offline;
  offline.Start = query.Start;
  offline.End = query.End;
  offline.Ascending = query.Ascending;
  offline.StartIndex = query.StartIndex;
  offline.MaxNumber = query.MaxNumber;
  offline.StatusFlags = query.OnlyUnprocessed ? 1 : 0;
  collector->ChatRoomDone = query.OnlyUnprocessed != 0;
  proto_->GetOfflineFiles(offline, MakeDelegate(this, &CCtrl_FileTransfer::OnAllFilesOffline),
                          new GetAllFileContext(collector));
  if (!query.OnlyUnprocessed) {
    OwnChatRoomQuery rooms;
    rooms.Start = query.Start;
    rooms.End = query.End;
    rooms.Ascending = query.Ascending;
    rooms.StartIndex = query.StartIndex;
    rooms.MaxNumber = query.MaxNumber;
    proto_->GetOwnChatRoomShared(rooms,
                                 MakeDelegate(this, &CCtrl_FileTransfer::OnAllFilesChatRoom),
                                 new GetAllFileContext(collector));
  }
}

void CCtrl_FileTransfer::OnAllFilesOffline(AsyContext* context, void* result) {
  AllFilesCollector* collector = static_cast<GetAllFileContext*>(context)->Collector;
  const auto* list = static_cast<OfflineFileListResult*>(result);
  if (list->Code != 0) collector->Result.Code = -1;
  for (const OfflineFileInfo& f : list->Files) {
    CString bare, resource;
    SplitFullJid(f.Operator, bare, resource);
    if (resource == kResourcePc && bare == OwnBareJid()) continue;  // known here already
    TransferItem item;
    if (data_) data_->FromOfflineFile(item, f);
    collector->Result.Items.push_back(std::move(item));
  }
  collector->OfflineDone = true;
  FinishAllFiles(collector);
}

void CCtrl_FileTransfer::OnAllFilesChatRoom(AsyContext* context, void* result) {
  AllFilesCollector* collector = static_cast<GetAllFileContext*>(context)->Collector;
  const auto* list = static_cast<ChatRoomFileListResult*>(result);
  if (list->Code != 0) collector->Result.Code = -1;
  for (const ChatRoomFileInfo& f : list->Files) {
    CString bare, resource;
    SplitFullJid(f.Uploader, bare, resource);
    if (resource == kResourcePc && bare == OwnBareJid()) continue;
    TransferItem item;
    if (data_) data_->FromChatRoomFile(item, f);
    collector->Result.Items.push_back(std::move(item));
  }
  collector->ChatRoomDone = true;
  FinishAllFiles(collector);
}

void CCtrl_FileTransfer::FinishAllFiles(AllFilesCollector* collector) {
  if (!collector->OfflineDone || !collector->ChatRoomDone) return;
  std::unique_ptr<AllFilesCollector> owned(collector);
  requests_.Fire(collector->RequestId, &collector->Result);
}

void CCtrl_FileTransfer::ApplySendOfflineFile(const CString& digest, const CString& receiverJid,
                                              const CString& name, int64_t size,
                                              const ResultDelegate& completion,
                                              AsyContext* context) {
  auto* cb = new CbContext;
  cb->Completion = completion;
  cb->Context = context;
  if (!proto_) {
    UploadAnswer failed;
    OnApplySendOffline(cb, &failed);
    delete cb;
    return;
  }
  proto_->ApplySendOfflineFile(name, receiverJid, size, digest,
                               MakeDelegate(this, &CCtrl_FileTransfer::OnApplySendOffline), cb);
}

void CCtrl_FileTransfer::OnApplySendOffline(AsyContext* context, void* result) {
  auto* cb = static_cast<CbContext*>(context);
  TransferCodeResult out;
  out.Code = static_cast<UploadAnswer*>(result)->Code;
  if (!cb->Completion.IsEmpty()) cb->Completion(cb->Context, &out);
}

void CCtrl_FileTransfer::PingPeer(const CString& peerFullJid, const ResultDelegate& completion,
                                  AsyContext* context) {
  auto* cb = new CbContext;
  cb->Completion = completion;
  cb->Context = context;
  const CString base = online_ ? online_->ServerAddress() : CString();
  if (!proto_ || base.IsEmpty()) {
    ProtoCodeResult failed;
    OnPingAnswer(cb, &failed);
    delete cb;
    return;
  }
  proto_->PingHttpServer(peerFullJid, base + u"ping/",
                         MakeDelegate(this, &CCtrl_FileTransfer::OnPingAnswer), cb);
}

void CCtrl_FileTransfer::OnPingAnswer(AsyContext* context, void* result) {
  auto* cb = static_cast<CbContext*>(context);
  TransferCodeResult out;
  out.Code = static_cast<ProtoCodeResult*>(result)->Code;
  if (!cb->Completion.IsEmpty()) cb->Completion(cb->Context, &out);
}

void CCtrl_FileTransfer::IgnoreOfflineFiles(const std::vector<CString>& fileIds) {
  if (proto_)
    proto_->IgnoreOfflineFile(fileIds, MakeDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer),
                              nullptr);
}

// ---- sends ----

void CCtrl_FileTransfer::StartDigest(const CString& id, const CString& path, bool temp) {
  digest_->Request(id, path,
                   temp ? MakeDelegate(this, &CCtrl_FileTransfer::OnTempDigestDone)
                        : MakeDelegate(this, &CCtrl_FileTransfer::OnDigestDone),
                   new IdContext(id));
}

int CCtrl_FileTransfer::SendFileWithId(const CString& id, const LocalFileInfo& file,
                                       const CString& peerJid, int online) {
  if (file.Path.IsEmpty() && file.Digest.IsEmpty()) return 0;
  if (online && file.Path.IsEmpty()) return 0;
  if (id.IsEmpty() || Find(id) || !data_) return 0;
  const int64_t size = file.Size != 0 ? file.Size : GetFileSize64(file.Path);
  if (online) {
    if (!online_) return 0;
    const JidParts peer = SplitJid(peerJid);
    return online_->SendFile(id, file.Path, file.Digest, size, peer.Bare, peer.Resource)
                   .IsEmpty()
               ? 0
               : 1;
  }
  TransferItem record;
  record.Id = id;
  SplitDirFile(record.FilePath, file.Path, record.Name);
  record.Size = size;
  record.Sender = OwnFullJid();
  record.CreateDate = GetServerNow();
  record.Digest = file.Digest;
  if (IsRoomJid(peerJid)) {
    record.GroupId = peerJid;
    record.Type = kTypeChatRoom;
  } else {
    record.Receiver = peerJid;
    record.Type = kTypeOffline;
  }
  TransferIter it;
  data_->Set(record, it, 0);
  Fire(id, 1);
  if (!file.Digest.IsEmpty()) {
    ApplyUpload(id, file.Digest);
  } else {
    Fire(id, 2);
    StartDigest(id, file.Path, false);
  }
  return 1;
}

CString CCtrl_FileTransfer::SendFile(const LocalFileInfo& file, const CString& peerJid,
                                     int online) {
  const CString id = NewGuidString();
  return SendFileWithId(id, file, peerJid, online) ? id : CString();
}

CString CCtrl_FileTransfer::SendLocalFile(const CString& path, const CString& peerJid, int type) {
  if (!data_) return CString();
  const CString id = data_->CreateSendRecord(path, peerJid, type)->first;
  Fire(id, 1);
  Fire(id, 2);
  StartDigest(id, path, false);
  return id;
}

CString CCtrl_FileTransfer::UploadFile(const CString& path, int type, const CString& userData) {
  if (!data_) return CString();
  const CString id = data_->CreateUploadRecordFromPath(path, CString(), type, userData)->first;
  Fire(id, 1);
  Fire(id, 2);
  StartDigest(id, path, false);
  return id;
}

CString CCtrl_FileTransfer::ForwardFile(const CString& digest, const CString& peerJid,
                                        const CString& name, int64_t size, int type,
                                        const CString& localPath) {
  if (!data_) return CString();
  const CString id =
      data_->CreateForwardRecord(digest, peerJid, type, name, size, localPath)->first;
  Fire(id, 1);
  Fire(id, 2);
  ApplyUpload(id, digest);
  return id;
}

CString CCtrl_FileTransfer::UploadWithDigest(const CString& digest, int type, const CString& name,
                                             int64_t size, const CString& userData) {
  if (!data_) return CString();
  const CString id =
      data_->CreateUploadRecord(digest, CString(), type, name, size, userData)->first;
  Fire(id, 1);
  Fire(id, 2);
  ApplyUpload(id, digest);
  return id;
}

void CCtrl_FileTransfer::OnDigestDone(AsyContext* context, void* result) {
  const CString id = static_cast<IdContext*>(context)->Id;
  const auto* digest = static_cast<FileDigestResult*>(result);
  TransferItem* r = Find(id);
  if (!r) return;
  if (digest->Code != 0) {
    r->Stage = 3;
    if (store_) store_->Set(*r);
    Fire(id, 3);
    Deliver(id, false);
    return;
  }
  ApplyUpload(id, digest->Digest);
}

void CCtrl_FileTransfer::ApplyUpload(const CString& id, const CString& digest) {
  TransferItem* r = Find(id);
  if (!r || !proto_) return;
  r->Digest = digest;
  const ResultDelegate answer = MakeDelegate(this, &CCtrl_FileTransfer::OnApplyAnswer);
  switch (r->Type) {
    case kTypeOffline:
      proto_->ApplySendOfflineFile(r->Name, r->Receiver, r->Size, digest, answer,
                                   new IdContext(id));
      return;
    case kTypeChatRoom:
      proto_->ApplySendChatRoomShared(r->Name, r->Size, r->GroupId, digest, answer,
                                      new IdContext(id));
      return;
    case kTypeTemp:
      proto_->ApplyUpload(r->Name, kTypeTemp, r->MimeType, r->Size, digest, answer,
                          new IdContext(id));
      return;
    default:
      return;
  }
}

void CCtrl_FileTransfer::OnApplyAnswer(AsyContext* context, void* result) {
  const CString oldId = static_cast<IdContext*>(context)->Id;
  const auto* answer = static_cast<UploadAnswer*>(result);
  TransferItem* r = Find(oldId);
  if (!r) return;
  if (answer->Code != 0 || answer->FileId.IsEmpty()) {
    FailTransfer(oldId, u"Get Send Url Fail");
    return;
  }
  if (answer->NoUpload) {
    r->Result = kResultSuccess;
    r->DownloadUrl = answer->Url;
  }
  CString newId = oldId;
  if (answer->FileId != oldId) {
    TransferItem copy = *r;
    copy.Id = answer->FileId;
    copy.XmppId = answer->FileId;
    copy.Direction = TransferItem::kOutgoing;
    r->XmppId = answer->FileId;
    TransferIter it;
    if (!data_->Set(copy, it, 1)) {
      // The server named a transfer that exists here: it is not replaced.
      FailTransfer(oldId, u"Get Send Url Fail");
      return;
    }
    newId = copy.Id;
    OnIdChanged.Fire(oldId, it->second);
    if (TransferItem* moved = Find(newId)) moved->Direction = TransferItem::kOutgoing;
    data_->Delete(oldId);
  } else {
    r->XmppId = answer->FileId;
    r->Direction = TransferItem::kOutgoing;
  }
  TransferItem* rec = Find(newId);
  if (!rec) return;
  if (answer->NoUpload) {
    OnStageChanged(newId, 7);
    return;
  }
  if (rec->FilePath.IsEmpty()) {
    FailTransfer(newId, u"Get Send Url Fail");
    return;
  }
  rec->Url = answer->Url;
  // Kept, so that an upload cut off by an exit goes on from the same address.
  if (store_) store_->Set(*rec);
  StartUpload(newId, QueryUploadedBytesNow(rec->Url));
}

void CCtrl_FileTransfer::StartUpload(const CString& id, int64_t offset) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (!auth_.HasToken()) auth_.ApplyToken(ResultDelegate(), 0, nullptr);
  CString url = r->Url;
  ReplaceHost(url);
  if (queue_.Add(id)) {
    if (!jobs_ || !jobs_->Upload(id, r->FilePath + r->Name, url, offset, FileJobDelegate(), 0)) {
      queue_.Finish(id);
      FailTransfer(id, u"Upload not started");
    }
    return;
  }
  Fire(id, 4);
}

CString CCtrl_FileTransfer::UploadTempFile(const CString& path, int type, const CString& mimeType,
                                           const ResultDelegate& completion,
                                           AsyContext* context) {
  if (!data_) {
    UploadTempFileResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return CString();
  }
  const CString id = data_->CreateUploadRecordFromPath(path, mimeType, type, CString())->first;
  Fire(id, 1);
  Keep(id, completion, context, kTempCompletion);
  Fire(id, 2);
  StartDigest(id, path, true);
  return id;
}

void CCtrl_FileTransfer::OnTempDigestDone(AsyContext* context, void* result) {
  const CString id = static_cast<IdContext*>(context)->Id;
  const auto* digest = static_cast<FileDigestResult*>(result);
  TransferItem* r = Find(id);
  if (!r) return;
  if (digest->Code != 0) {
    r->Stage = 3;
    if (store_) store_->Set(*r);
    Deliver(id, false);
    return;
  }
  r->Digest = digest->Digest;
  if ((r->Type == 0 || r->Type == 2 || r->Type == 4 || r->Type == 5) && proto_) {
    proto_->ApplyUpload(r->Name, r->Type, r->MimeType, r->Size, digest->Digest,
                        MakeDelegate(this, &CCtrl_FileTransfer::OnTempUploadAnswer),
                        new IdContext(id));
  }
}

void CCtrl_FileTransfer::OnTempUploadAnswer(AsyContext* context, void* result) {
  const CString id = static_cast<IdContext*>(context)->Id;
  const auto* answer = static_cast<UploadAnswer*>(result);
  TransferItem* r = Find(id);
  if (!r) return;
  if (answer->Code != 0) {
    FailTransfer(id, u"Get Send Url Fail");
    return;
  }
  r->XmppId = answer->FileId;
  r->Direction = TransferItem::kOutgoing;
  if (answer->NoUpload) {
    r->Result = kResultSuccess;
    r->DownloadUrl = answer->Url;
    OnStageChanged(id, 7);
    return;
  }
  r->Url = answer->Url;
  const int64_t offset = QueryUploadedBytesNow(r->Url);
  r = Find(id);
  if (!r) return;
  if (!auth_.HasToken()) auth_.ApplyToken(ResultDelegate(), 0, nullptr);
  CString url = r->Url;
  ReplaceHost(url);
  if (!jobs_ || !jobs_->Upload(id, r->FilePath + r->Name, url, offset, FileJobDelegate(), 0))
    FailTransfer(id, u"Upload not started");
}

void CCtrl_FileTransfer::FailTransfer(const CString& id, const CString& why) {
  TransferItem* r = Find(id);
  if (!r) {
    Deliver(id, false);
    return;
  }
  r->Stage = 8;
  r->Result = kResultOther;
  LogTransferFailure(*r, 0, why);
  Deliver(id, false);
  OnStateChanged.Fire(id, 8);
  if (data_) data_->Delete(id);
}

void CCtrl_FileTransfer::LogTransferFailure(const TransferItem& r, int httpStatus,
                                            const CString& error) {
  CString text;
  text.Format(u"File Transfer Fail :  ErrorCode: %d CurSize: %I64u", r.Result,
              static_cast<uint64_t>(r.CompleteSize));
  LogText(text);
  text.Format(u"Id : %s  \t XmppId : %s Name : %s", r.Id, r.XmppId, r.Name);
  LogText(text);
  text.Format(u"HttpAck : %d ErrorInfo : %s", httpStatus, error);
  LogText(text);
  // The token is a secret: it is not written to the log.
  CString url = r.Url;
  const int token = url.Find(u"token=");
  if (token >= 0) url = url.Left(token) + u"token=***";
  text.Format(u"Url : %s", url);
  LogText(text);
}

void CCtrl_FileTransfer::ParseUploadAnswer(TransferItem& record, const CString& text) {
  Json::Value v;
  if (!ParseJson(text, v)) return;
  record.XmppId = JsonText(v, "id");
  record.DownloadUrl = JsonText(v, "downloadURL");
  record.Size = JsonInt64(v, "size", record.Size);
}

void CCtrl_FileTransfer::ParseTempUploadAnswer(const CString& text, CString& url, int64_t& size) {
  url.Empty();
  size = 0;
  Json::Value v;
  if (!ParseJson(text, v)) return;
  const CString type = JsonText(v, "type");
  if (type == u"temp" || type == u"chatImg") url = JsonText(v, "downloadURL");
  size = JsonInt64(v, "size", 0);
}

// ---- receives and downloads ----

void CCtrl_FileTransfer::ReceiveFile(const ServerFile& file, const CString& localPath,
                                     const ResultDelegate& completion, AsyContext* context) {
  if (file.GetKind() == ServerFile::kOnline) {
    if (online_) online_->ReceiveFile(static_cast<const OnlineFile&>(file), localPath);
    delete context;
    return;
  }
  if (!data_ || file.Id.IsEmpty()) {
    TransferCodeResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return;
  }
  if (TransferItem* running = Find(file.Id)) {
    if (running->Stage >= 4 && running->Stage <= 6) {
      // Already on its way: a second receive would write the same file twice.
      TransferCodeResult failed;
      if (!completion.IsEmpty()) completion(context, &failed);
      delete context;
      return;
    }
    data_->Delete(file.Id);
  }
  TransferItem record;
  record.Id = record.XmppId = file.Id;
  record.Name = file.Name;
  record.Url = file.Url;
  record.Digest = file.Digest;
  record.Size = file.Size;
  record.CreateDate = file.CreateTime;
  record.Direction = TransferItem::kIncoming;
  if (const auto* f = dynamic_cast<const SessionFile*>(&file)) {
    record.Sender = JoinJid({f->From, f->FromRes});
    record.Receiver = JoinJid({f->To, f->ToRes});
    if (file.GetKind() == ServerFile::kChatRoom) record.GroupId = JoinJid({f->FromAs, f->FromAsRes});
  }
  switch (file.GetKind()) {
    case ServerFile::kOffline: record.Type = kTypeOffline; break;
    case ServerFile::kChatRoom: record.Type = kTypeChatRoom; break;
    case ServerFile::kSession: record.Type = kTypeTemp; break;
    default: record.Type = kTypeDownload; break;
  }
  SplitDirFile(record.FilePath, localPath, record.Name);
  TransferIter it;
  data_->Set(record, it, 1);
  const CString id = record.Id;
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, 1);
  // Stored as started: after a restart it goes on from its part file.
  if (TransferItem* r = Find(id); r && store_) store_->Set(*r);
  StartQueuedDownload(id);
}

void CCtrl_FileTransfer::StartQueuedDownload(const CString& id) {
  TransferItem* r = Find(id);
  if (!r) return;
  CString url;
  if (!AddTokenToRecordUrl(1, *r, url)) return;
  if (queue_.Add(id)) {
    if (!StartJobDownload(*r, url)) {
      queue_.Finish(id);
      FailTransfer(id, u"Download not started");
    }
    return;
  }
  Fire(id, 4);
}

int CCtrl_FileTransfer::StartJobDownload(const TransferItem& record, const CString& url) {
  if (!jobs_) return 0;
  const CString path = record.FilePath + record.Name;
  // A plain address names no size; offered files are held to theirs.
  if (record.Type != kTypeOffline && record.Type != kTypeChatRoom && record.Type != kTypeTemp)
    return jobs_->Download(record.Id, path, url, record.CompleteSize, FileJobDelegate(), 0);
  OfferedFile offered;
  offered.Size = record.Size;
  offered.Digest = record.Digest;
  return jobs_->DownloadOffered(record.Id, path, url, record.CompleteSize, offered,
                                FileJobDelegate(), 0);
}

CString CCtrl_FileTransfer::DownloadWithHandler(const CString& localPath, const CString& url,
                                                const CString& query,
                                                const ResultDelegate& completion,
                                                AsyContext* context) {
  return normal_.DownloadUrl(url, localPath, query, completion, context);
}

CString CCtrl_FileTransfer::UploadImage(const CString& localPath, int kind,
                                        const ResultDelegate& completion, AsyContext* context) {
  return normal_.UploadFile(NewGuidString(), localPath, kind, completion, context);
}

CString CCtrl_FileTransfer::DownloadFile(const CString& url, const CString& localPath,
                                         const ResultDelegate& completion, AsyContext* context) {
  if (!data_) {
    TransferCodeResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return CString();
  }
  const CString id = data_->CreateDownloadRecord(localPath, url, CString())->first;
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, 1);
  TransferItem* r = Find(id);
  if (!r) return id;
  CString withToken;
  if (!AddTokenToRecordUrl(1, *r, withToken)) return id;
  if (!trans_ || !trans_->Download(id, localPath, withToken, 0, 0))
    FailTransfer(id, u"Download not started");
  return id;
}

CString CCtrl_FileTransfer::DownloadThumbnail(const CString& url, const CString& localPath,
                                              const ResultDelegate& completion,
                                              AsyContext* context) {
  if (!data_) {
    TransferCodeResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return CString();
  }
  const CString id =
      data_->CreateDownloadRecord(localPath, url + u"?thumbnail=small", CString())->first;
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, 1);
  TransferItem* r = Find(id);
  if (!r) return id;
  CString withToken;
  if (!AddTokenToRecordUrl(1, *r, withToken)) return id;
  if (!trans_ || !trans_->Download(id, localPath, withToken, 0, 0))
    FailTransfer(id, u"Download not started");
  return id;
}

CString CCtrl_FileTransfer::DownloadUrl(const CString& url, const CString& localPath,
                                        const ResultDelegate& completion, AsyContext* context) {
  if (!data_) {
    TransferCodeResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return CString();
  }
  const CString id = data_->CreateDownloadRecord(localPath, url, CString())->first;
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, 1);
  CString target = url;
  ReplaceHost(target);
  if (!trans_ || !trans_->Download(id, localPath, target, 0, 0))
    FailTransfer(id, u"Download not started");
  return id;
}

CString CCtrl_FileTransfer::DownloadTempFile(const CString& url, const CString& localPath,
                                             const CString& userData) {
  if (!data_) return CString();
  const CString id = data_->CreateDownloadRecord(localPath, url, userData)->first;
  TransferItem* r = Find(id);
  if (!r) return id;
  r->Type = kTypeTemp;
  OnStateChanged.Fire(id, r->Stage);
  CString target = url;
  ReplaceHost(target);
  if (!trans_ || !trans_->Download(id, localPath, target, 0, 0))
    FailTransfer(id, u"Download not started");
  return id;
}

void CCtrl_FileTransfer::SaveAs(const CString& id, const CString& path) {
  TransferItem* r = Find(id);
  if (!r) {
    LogPrint(u"FileTransfer: not find Id %s", id);
    DumpFiles();
    return;
  }
  SplitDirFile(r->FilePath, path, r->Name);
  r->Direction = TransferItem::kIncoming;
  Fire(id, 1);
  r = Find(id);
  if (!r) return;
  CString url = r->Url;
  if (r->Type != kTypeOnline && !AddTokenToRecordUrl(1, *r, url)) return;
  if (trans_) trans_->Download(id, path, url, 0, 1);
}

CString CCtrl_FileTransfer::SendOnlineFile(const LocalFileInfo& file, const CString& peerFullJid) {
  if (!online_) return CString();
  const JidParts peer = SplitJid(peerFullJid);
  return online_->SendFile(CString(), file.Path, file.Digest, file.Size, peer.Bare,
                           peer.Resource);
}

// ---- start, stop, cancel ----

void CCtrl_FileTransfer::StartTransfer(const CString& id) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Type == kTypeOnline) {
    if (online_) online_->Pause(id);
    return;
  }
  if (r->Stage == 3) {
    Fire(id, 2);
    StartDigest(id, r->FilePath + r->Name,
                !(r->Type == kTypeOffline || r->Type == kTypeChatRoom));
    return;
  }
  if (r->Direction == TransferItem::kOutgoing) {
    StartUpload(id, QueryUploadedBytesNow(r->Url));
    return;
  }
  if (r->Direction == TransferItem::kIncoming) StartQueuedDownload(id);
}

void CCtrl_FileTransfer::CancelTransfer(const CString& id) {
  if (online_ && online_->Holds(id)) {
    online_->Cancel(id);
    return;
  }
  if (normal_.Owns(id)) {
    normal_.Cancel(id);
    return;
  }
  TransferItem* r = Find(id);
  if (r && r->Type != kTypeOnline) {
    if (r->Stage == 2) digest_->Cancel(id);
    if (r->Stage == 4) {
      Fire(id, 7);
      queue_.Remove(id);
    }
    r = Find(id);
    if (r && r->Stage == 0 && r->Direction == TransferItem::kIncoming) {
      r->Result = kResultCancelOut;
      if (store_) store_->Set(*r);
      Fire(id, 7);
    }
  }
  if (jobs_) jobs_->Cancel(id);
  // Plain downloads run in the engine.
  if (trans_) trans_->Cancel(id, 1);
}

void CCtrl_FileTransfer::StopTransfer(const CString& id) {
  if (online_ && online_->Holds(id)) {
    online_->Stop(id);
    return;
  }
  if (normal_.Owns(id)) {
    normal_.Cancel(id);
    return;
  }
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Direction == TransferItem::kIncoming && r->Type == kTypeOffline && proto_) {
    proto_->RefuseOfflineFile(r->XmppId.IsEmpty() ? r->Id : r->XmppId,
                              MakeDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer), nullptr);
  }
  // The receiver learns that the offer is gone.
  if (r->Direction == TransferItem::kOutgoing && r->Type == kTypeOffline && !r->XmppId.IsEmpty() &&
      proto_) {
    proto_->DelOfflineFile(r->XmppId, MakeDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer),
                           nullptr);
  }
  r->Result = r->Direction == TransferItem::kIncoming ? kResultCancelIn : kResultCancelOut;
  if (r->Stage == 4 && !queue_.IsRunning(id)) {
    // Only waiting: nothing runs that would finish it.
    queue_.Remove(id);
    Fire(id, 7);
    AfterStageChange(id, 8);
    return;
  }
  if (r->Stage == 4 || r->Stage == 5 || r->Stage == 6) {
    r->Stage = 8;
    int cancelled = jobs_ ? jobs_->Cancel(id) : 0;
    TransQueryResult q;
    if (trans_ && trans_->Query(id, q)) {
      trans_->Cancel(id, 1);
      cancelled = 1;
    }
    if (cancelled) return;  // the job's end finishes it
    r = Find(id);
    if (!r) return;
  }
  r->Stage = 7;
  AfterStageChange(id, 8);
}

CString CCtrl_FileTransfer::SwitchToOnline(const CString& id) {
  TransferItem* r = Find(id);
  if (!r || r->Type != kTypeOffline || !online_) return CString();
  const JidParts receiver = SplitJid(r->Receiver);
  const CString path = r->FilePath + r->Name;
  CancelTransfer(id);
  return online_->SendFile(NewGuidString(), path, CString(), 0, receiver.Bare, kResourcePc);
}

// ---- engine and worker events ----

void CCtrl_FileTransfer::OnWorkerStarted(CString id) {
  if (normal_.Owns(id)) return;
  if (Find(id)) Fire(id, 6);
}

void CCtrl_FileTransfer::OnWorkerProgress(CString id, int64_t position, int64_t total,
                                          int32_t speed) {
  OnProgress.Fire(id, total, static_cast<double>(speed),
                  total > 0 ? static_cast<double>(position) / static_cast<double>(total) : 0.0);
}

void CCtrl_FileTransfer::OnEngineProgress(CString id, double speed, double fraction,
                                          int64_t total) {
  OnProgress.Fire(id, total, speed, fraction);
}

void CCtrl_FileTransfer::OnWorkerFinished(CString id, const FileJobResult& result) {
  // Every ended job gives its slot back, whatever it carried.
  const bool hadSlot = queue_.IsRunning(id);
  TransferItem* r = Find(id);
  if (!r || normal_.Owns(id) || r->Type == kTypeOnline) {
    if (hadSlot) queue_.Finish(id);
    return;
  }
  const int32_t old = r->Stage;
  // A stop already set how it ended.
  if (old != 8) r->Result = MapState(result.Code);
  r->CompleteSize = result.Bytes;
  Fire(id, 7);
  r = Find(id);
  if (!r) {
    if (hadSlot) queue_.Finish(id);
    return;
  }
  if (r->Direction == TransferItem::kOutgoing && r->DownloadUrl.IsEmpty() &&
      r->Type != kTypeOffline && r->Type != kTypeChatRoom) {
    ParseUploadAnswer(*r, result.AnswerText);
  }
  if (r->Result != kResultSuccess) LogTransferFailure(*r, result.HttpStatus, result.ErrorText);
  if (result.HttpStatus == 401) auth_.ApplyToken(ResultDelegate(), 0, nullptr);
  if (result.HttpStatus == 404) r->Result = kResultGone;
  if (store_) store_->Set(*r);
  if (hadSlot) queue_.Finish(id);
  AfterStageChange(id, old);
}

void CCtrl_FileTransfer::OnStageChanged(CString id, int32_t stage) {
  TransferItem* r = Find(id);
  if (!r || r->Type == kTypeOnline) return;
  const int32_t old = r->Stage;
  r->Stage = stage;
  if (stage == 7 && trans_) {
    TransQueryResult q;
    if (trans_->Query(id, q)) {
      r->Result = q.Result;
      r->CompleteSize = q.Bytes;
      if (r->Result != kResultSuccess) LogTransferFailure(*r, q.HttpStatus, q.Text);
      if (q.HttpStatus == 401) auth_.ApplyToken(ResultDelegate(), 0, nullptr);
      if (q.HttpStatus == 404) r->Result = kResultGone;
    }
    if (store_) store_->Set(*r);
  }
  OnStateChanged.Fire(id, stage);
  AfterStageChange(id, old);
}

void CCtrl_FileTransfer::AfterStageChange(const CString& id, int32_t oldStage) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Stage == 7) {
    if (oldStage == 8) r->Stage = 8;
    if (r->Result == kResultGone) r->Stage = 8;
    if (r->Result == kResultSuccess) {
      r->Stage = 8;
      if (r->Direction == TransferItem::kIncoming && proto_) {
        const CString fileId = r->XmppId.IsEmpty() ? r->Id : r->XmppId;
        if (r->Type == kTypeOffline)
          proto_->ReceivedOfflineFile(fileId, MakeDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer),
                                      nullptr);
        else if (r->Type == kTypeChatRoom)
          proto_->DownloadedChatRoomShared(
              fileId, MakeDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer), nullptr);
      } else if (r->Direction == TransferItem::kOutgoing && r->DownloadUrl.IsEmpty() &&
                 r->Type != kTypeOffline && r->Type != kTypeChatRoom && trans_) {
        TransQueryResult q;
        if (trans_->Query(id, q)) ParseUploadAnswer(*r, q.Text);
      }
    }
    if (r->Type == kTypeDownload || r->Type == kTypeChatImage || r->Type == kTypeHeadImage) {
      if (r->Direction == TransferItem::kOutgoing) {
        r->Stage = 8;
        OnUploadDone(id);
      } else {
        OnDownloadDone(id);
      }
    }
  }
  r = Find(id);
  if (!r) return;
  if (r->Stage == 8) {
    // Whatever path ended it, its caller hears of it once.
    Deliver(id, r->Result == kResultSuccess);
    OnStateChanged.Fire(id, 8);
    if (data_) data_->Delete(id);
    return;
  }
  // Ended without success and kept for a later start: this attempt is over.
  if (r->Stage == 7 && r->Type != kTypeDownload && r->Type != kTypeChatImage &&
      r->Type != kTypeHeadImage) {
    Deliver(id, false);
  }
}

void CCtrl_FileTransfer::OnUploadDone(const CString& id) {
  TransferItem* r = Find(id);
  if (!r || !requests_.HasKey(id)) return;
  if (r->DownloadUrl.IsEmpty() && trans_) {
    TransQueryResult q;
    if (trans_->Query(id, q)) {
      CString url;
      int64_t size = 0;
      ParseTempUploadAnswer(q.Text, url, size);
      r->DownloadUrl = url;
      if (size) r->Size = size;
    }
  }
  Deliver(id, r->Result == kResultSuccess);
}

void CCtrl_FileTransfer::OnDownloadDone(const CString& id) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Result == kResultSuccess) {
    r->Stage = 8;
    Deliver(id, true);
    return;
  }
  // Stopped, cancelled or gone: not tried again.
  if (r->Result == kResultCancelOut || r->Result == kResultCancelIn || r->Result == kResultGone ||
      r->Stage == 8) {
    r->Stage = 8;
    return;
  }
  if (r->RetryCount <= kMaxRetries) {
    ++r->RetryCount;
    if (dispatch_ && dispatch_->Post(TaskDelegate(this, &CCtrl_FileTransfer::OnPostedStart),
                                     UiThread, new IdContext(id), TaskDelegate(), 0)) {
      return;
    }
  }
  Deliver(id, false);
}

void CCtrl_FileTransfer::OnPostedStart(void* argument) {
  std::unique_ptr<IdContext> ctx(static_cast<IdContext*>(argument));
  StartTransfer(ctx->Id);
}

void CCtrl_FileTransfer::OnQueueStart(const CString* idPtr) {
  if (!idPtr) return;
  const CString id = *idPtr;
  TransferItem* r = Find(id);
  if (!r || !jobs_) {
    queue_.Finish(id);
    return;
  }
  int started = 0;
  if (r->Direction == TransferItem::kIncoming) {
    CString url;
    if (AddTokenToRecordUrl(0, *r, url)) started = StartJobDownload(*r, url);
  } else {
    CString url = r->Url;
    ReplaceHost(url);
    started = jobs_->Upload(id, r->FilePath + r->Name, url, r->CompleteSize, FileJobDelegate(), 0);
  }
  if (!started) {
    queue_.Finish(id);
    FailTransfer(id, u"Not started");
  }
}
