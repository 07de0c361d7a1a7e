/*
 * Runs file downloads as records keyed by a generated id. A request is stored, waits in a queue
 * while no download token is held, is fetched by a blocking GET on a new thread, and ends back on
 * the UI thread, where its completion gets the code. All downloads share one token, so a single
 * answer releases or fails the whole queue. Stage events fire in the middle of these steps and
 * subscribers may end a transfer there, which is why the code looks records up again by id. Init
 * has to come first, since it supplies the client, dispatcher and session.
 */
#include "org/download/CCtrl_FileDownload.h"

#include <memory>
#include <string>

#include "core/dispatch/ITrdDispatch.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/util/UrlHelpers.h"
#include "core/xml/XmlRead.h"
#include "org/download/HttpFileGet.h"
#include "platform/base/TextConv.h"
#include "platform/base/TickCount.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

// Stages and results of a transfer record.
constexpr int32_t kStageCreated = 1;
constexpr int32_t kStageRunning = 6;
constexpr int32_t kStageEnded = 7;
constexpr int32_t kStageFinal = 8;
constexpr int32_t kResultSuccess = 1;
constexpr int32_t kResultFailed = 9;

// Read once when a job is built, so a change reaches later downloads and leaves running ones as
// they are.
int g_httpTimeoutSeconds = CCtrl_FileDownload::kHttpTimeoutSeconds;

// The failure code is whatever the result type holds by default; nothing is set here. The
// completion runs before the calling operation returns, so a caller hears of the failure before it
// gets the empty id. The result lives on this stack and the context is deleted right after the
// call, so a completion must keep neither.
template <typename Result>
void FailAtOnce(const ResultDelegate& completion, AsyContext* context) {
  Result result;
  completion(context, &result);
  delete context;
}

}  // namespace

// One HTTP download on its way to a task thread and back.
struct CCtrl_FileDownload::Job {
  // The only link back to the record. A transfer that ended while the thread worked is then simply
  // not found, where a pointer would dangle.
  CString id;
  std::string url;
  std::string path;
  int timeoutSeconds = 0;
  // Filled on the task thread and read on the UI thread once the job is done, so the two never use
  // it at the same time.
  HttpFileGetResult result;
};

namespace {

// A free function posted without an object: the task thread touches only the job and none of the
// module's members, which belong to the UI thread.
void RunJob(void*, void* argument) {
  auto* job = static_cast<CCtrl_FileDownload::Job*>(argument);
  job->result = HttpGetToFile(job->url, job->path, job->timeoutSeconds);
}

}  // namespace

CCtrl_FileDownload::CCtrl_FileDownload() = default;
CCtrl_FileDownload::~CCtrl_FileDownload() = default;

void CCtrl_FileDownload::SetHttpTimeoutForTests(int seconds) { g_httpTimeoutSeconds = seconds; }

void CCtrl_FileDownload::Init() {
  client_ = GetModule<IRuvClient>();
  dispatch_ = GetModule<ITrdDispatch>();
  data_ = GetModule<IData_UserSession>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_FileDownload::OnDisConnect));
    const JobDelegate job = MakeDelegate(this, &CCtrl_FileDownload::OnTokenJob);
    session_->AddJob(kLoginGraph, {kDataSubscriptions}, job, 0);
    // A reconnect needs its own token job because OnDisConnect drops the token.
    session_->AddJob(kReconnectGraph, {kDataSubscriptions}, job, 0);
  }
}

// Records live only until Finish, so 0 also means a transfer that has already ended; out is then
// left as it was.
int CCtrl_FileDownload::FindTransfer(const CString& id, TransferItem& out) {
  auto it = records_.find(id);
  if (it == records_.end()) return 0;
  TransferItem::Assign(out, it->second);
  return 1;
}

// Compares the rejoined directory and name, as DownloadFile split them. The pointer leads into the
// map and is good only until that transfer ends, so do not keep it across events.
const TransferItem* CCtrl_FileDownload::FindTransferByPath(const CString& path) {
  for (const auto& [id, record] : records_) {
    if (record.FilePath + record.Name == path) return &record;
  }
  return nullptr;
}

int CCtrl_FileDownload::SetUIState(const CString& id, int value) {
  auto it = records_.find(id);
  if (it == records_.end()) return 0;
  it->second.UIState = value;
  return 1;
}

void CCtrl_FileDownload::SetUserData(const CString& id, const CString& text) {
  auto it = records_.find(id);
  if (it != records_.end()) it->second.UserData = text;
}

void CCtrl_FileDownload::QueryChatRoomFileCount(const CString&, const ResultDelegate& completion,
                                                AsyContext* context) {
  FailAtOnce<TransferCountResult>(completion, context);
}

void CCtrl_FileDownload::GetChatRoomFiles(const CString&, int, int,
                                          const ResultDelegate& completion, AsyContext* context) {
  FailAtOnce<TransferListResult>(completion, context);
}

void CCtrl_FileDownload::GetAllFiles(const TransferQuery&, const ResultDelegate& completion,
                                     AsyContext* context) {
  FailAtOnce<TransferListResult>(completion, context);
}

void CCtrl_FileDownload::ApplySendOfflineFile(const CString&, const CString&, const CString&,
                                              int64_t, const ResultDelegate& completion,
                                              AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
}

CString CCtrl_FileDownload::UploadTempFile(const CString&, int, const CString&,
                                           const ResultDelegate& completion, AsyContext* context) {
  FailAtOnce<UploadTempFileResult>(completion, context);
  return CString();
}

void CCtrl_FileDownload::ReceiveFile(const ServerFile&, const CString&,
                                     const ResultDelegate& completion, AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
}

CString CCtrl_FileDownload::DownloadWithHandler(const CString&, const CString&, const CString&,
                                                const ResultDelegate& completion,
                                                AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
  return CString();
}

CString CCtrl_FileDownload::DownloadThumbnail(const CString&, const CString&,
                                              const ResultDelegate& completion,
                                              AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
  return CString();
}

CString CCtrl_FileDownload::DownloadUrl(const CString&, const CString&,
                                        const ResultDelegate& completion, AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
  return CString();
}

void CCtrl_FileDownload::PingPeer(const CString&, const ResultDelegate& completion,
                                  AsyContext* context) {
  FailAtOnce<TransferCodeResult>(completion, context);
}

CString CCtrl_FileDownload::UploadImage(const CString&, int, const ResultDelegate& completion,
                                        AsyContext* context) {
  LogText(u"FileTransfer: UploadImage is not available in this build");
  FailAtOnce<UploadImageResult>(completion, context);
  return CString();
}

// The record and the completion are both in place before the first event fires. The transfer can
// already be over when the id is returned, for example when Start gets no thread.
CString CCtrl_FileDownload::DownloadFile(const CString& url, const CString& localPath,
                                         const ResultDelegate& completion, AsyContext* context) {
  const CString id = NewGuidString();
  TransferItem record;
  record.Id = id;
  record.Url = url;
  SplitDirFile(record.FilePath, localPath, record.Name);
  record.Direction = TransferItem::kIncoming;
  record.Type = 0;
  if (data_) record.Receiver = data_->GetLoginInfo().BareJid;
  records_[id] = record;
  // If the table does not take the entry, the context is still ours to free. The download goes on
  // without a completion.
  if (!completions_.AddByKey(id, context, completion)) delete context;
  SetStage(id, kStageCreated);
  if (!records_.count(id)) return id;  // a subscriber ended it
  if (token_.IsEmpty()) {
    LogPrint(u"No Download Token: %s %s", id, record.Name);
    // Queued before asking, so that the answer finds the id. If a request is already out,
    // ApplyToken sends nothing and the earlier answer serves this download too.
    waiting_.push_back(id);
    ApplyToken();
    return id;
  }
  Start(id);
  return id;
}

// Looks the record up afresh, because an id from the waiting queue may have ended in the meantime.
void CCtrl_FileDownload::Start(const CString& id) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  CString url = it->second.Url;
  // Downloads go to the server in use, whatever host the address names.
  if (data_ && !data_->GetServerInfo().CurrentServerAddr.IsEmpty())
    ReplaceUrlHost(url, data_->GetServerInfo().CurrentServerAddr);
  // An address ending in "/f?x=1" becomes "/f?x=1&token=..." and one ending in "/f" becomes
  // "/f?token=...".
  url += url.Find(u'?') < 0 ? u"?token=" : u"&token=";
  url += token_;
  auto job = std::make_unique<Job>();
  job->id = id;
  job->url = CStringToUtf8(url);
  job->path = CStringToUtf8(it->second.FilePath + it->second.Name);
  job->timeoutSeconds = g_httpTimeoutSeconds;
  // Fired after the last use of the iterator, since a subscriber may end the transfer and erase
  // the record. The job is posted all the same, and its result then finds no record.
  SetStage(id, kStageRunning);
  // From here the job travels as a plain pointer: OnJobDone takes it back, or the delete below
  // frees it when the post fails.
  Job* raw = job.release();
  if (dispatch_ && dispatch_->Post(TaskDelegate(nullptr, &RunJob), NewThread, raw,
                                   MakeDelegate(this, &CCtrl_FileDownload::OnJobDone), UiThread)) {
    return;
  }
  delete raw;
  LogPrint(u"FileTransfer: no thread for download %s", id);
  Finish(id, -1);
}

// Takes ownership of the job again, so it is freed on every path, also when the record is gone.
void CCtrl_FileDownload::OnJobDone(void* argument) {
  std::unique_ptr<Job> job(static_cast<Job*>(argument));
  const HttpFileGetResult& r = job->result;
  if (r.Code != 0) {
    // The URL in the job carries the token, hence the masking before it is logged.
    LogPrint(u"File Transfer Fail : Id : %s HttpAck : %d ErrorInfo : %s Url : %s", job->id,
             r.HttpStatus, Utf8ToCString(r.Error), Utf8ToCString(MaskUrlToken(job->url)));
    // The token may have expired: the next download asks for a new one.
    if (r.HttpStatus == 401) token_.Empty();
  }
  auto it = records_.find(job->id);
  // Set before Finish, so that subscribers to the last two stages can read the size.
  if (it != records_.end()) it->second.CompleteSize = r.Bytes;
  Finish(job->id, r.Code == 0 ? 0 : -1);
}

// Ends a transfer in a fixed order: result, the two closing stages, removal, completion. An
// unknown id does nothing, so callers need not check whether the transfer still exists.
void CCtrl_FileDownload::Finish(const CString& id, int code) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  it->second.Result = code == 0 ? kResultSuccess : kResultFailed;
  SetStage(id, kStageEnded);
  SetStage(id, kStageFinal);
  // Erased by id because a subscriber may have removed the record during the events above, which
  // would leave the iterator invalid. The completion no longer finds the record.
  records_.erase(id);
  TransferCodeResult result;
  result.Code = code;
  completions_.FireByKey(id, &result);
}

// The stage is stored before the event, so a subscriber that looks the transfer up sees the new
// value. Callers must treat their iterators as invalid afterwards.
void CCtrl_FileDownload::SetStage(const CString& id, int32_t stage) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  it->second.Stage = stage;
  OnStateChanged.Fire(id, stage);
}

void CCtrl_FileDownload::OnTokenJob(int32_t, int32_t*) {
  // Makes the next answer report the event even when it brings no token, so a failed request does
  // not hold up the preparation graph.
  reportEvent23_ = true;
  ApplyToken();
}

void CCtrl_FileDownload::ApplyToken() {
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
  // is 0x200, or 512 ms. At exactly 20000 ms a new request is still held back.
  if (requestOut_ && GetTickCount() - lastRequestTick_ <= kTokenRequestBlockMs) return;
  if (!client_) return;
  const CString domain = data_ ? data_->GetLoginInfo().Domain : CString();
  const CString xml =
      FormatIqRequest(kIqGet, kServiceVfs, domain, kNsFileSystem, u"<applyDownloadToken />");
  // Downloads begun while the request is out now queue for the new token and do not use the old
  // one.
  token_.Empty();
  // Both fields are set before sending, so an answer arriving during the call is not overwritten
  // by them.
  requestOut_ = true;
  lastRequestTick_ = GetTickCount();
  client_->SendIq(xml, MakeDelegate(this, &CCtrl_FileDownload::OnTokenAnswer), nullptr,
                  kTokenTimeoutMs);
}

void CCtrl_FileDownload::OnTokenAnswer(AsyContext*, void* answer) {
  requestOut_ = false;
  int code = -1;
  const TiXmlElement* payload =
      SelectIqExtensionChild(*static_cast<IqResult*>(answer), "/applyDownloadToken", code);
  CString token;
  if (payload) GetChildText(payload, "token", token);
  // Emptied first, because Start and Finish fire events whose subscribers may begin new downloads
  // and so add to waiting_ during the loop.
  std::deque<CString> waiting;
  waiting.swap(waiting_);
  if (token.IsEmpty()) {
    LogText(u"FileTransfer: applyDownloadToken failed");
    // Nothing else would start these downloads: they end as failed.
    for (const CString& id : waiting) Finish(id, -1);
  } else {
    // Must come before the loop, as Start puts token_ into each URL.
    token_ = token;
    for (const CString& id : waiting) Start(id);
  }
  // A token is always reported; a failure only if a token job asked for the report. A failed
  // request made just for a download stays silent.
  if (reportEvent23_ || !token.IsEmpty()) {
    reportEvent23_ = false;
    if (session_) session_->DataPrePared(kDataFileTransfers);
  }
}

void CCtrl_FileDownload::OnDisConnect(int) {
  token_.Empty();
  // Lets the token job of the reconnect send at once; otherwise the lost request could block it
  // for up to 20 seconds.
  requestOut_ = false;
  std::deque<CString> waiting;
  waiting.swap(waiting_);
  // Only queued downloads end here. Those already on a thread run on and end through OnJobDone.
  for (const CString& id : waiting) Finish(id, -1);
}
