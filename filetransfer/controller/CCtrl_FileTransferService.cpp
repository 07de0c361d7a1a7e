// The controller's common file services (ICmnFileService), the download token and
// the connection's start and end.
#include <Poco/Net/HTTPResponse.h>

#include <cassert>
#include <filesystem>
#include <memory>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/log/Log.h"
#include "core/text/Guid.h"
#include "core/util/UrlHelpers.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/controller/TransferJson.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/jobs/IFileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// A failed receive keeps its part file only when it holds bytes to go on from (as a
// failed download job does).
void RemoveEmptyPart(const TransferItem& r) {
  if (r.Direction != TransferItem::kIncoming || r.FilePath.IsEmpty() || r.Name.IsEmpty()) return;
  // The same three types as in ClaimRecordTarget: others have no part file of their own to clear
  // away.
  if (r.Type != kTypeOffline && r.Type != kTypeChatRoom && r.Type != kTypeTemp) return;
  const std::filesystem::path part(CStringToUtf8(PartPath(r.FilePath + r.Name)));
  std::error_code error;
  // On an error file_size returns the largest possible value, not 0, so a file whose size cannot
  // be read is kept.
  if (std::filesystem::is_regular_file(part, error) && std::filesystem::file_size(part, error) == 0 &&
      !error)
    std::filesystem::remove(part, error);
}

}  // namespace

// ---- ICmnFileService ----

void CCtrl_FileTransfer::ReplaceHost(CString& url) {
  // Without a session or a known server address the URL stays as it is.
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
    // A colon counts as the port's only if it stands after any closing bracket. In "[::1]:80" the
    // bracket is at 4 and the last colon at 5, so the port is cut; in "[::1]" the last colon is at
    // 2 and the host stays whole.
    if (colon >= 0 && host.Find(u']') < colon) host = host.Left(colon);
  }
  url = url.Left(start) + CString::Formatted(u"%s:%d", host, fileServicePort_) + url.Mid(end);
}

int CCtrl_FileTransfer::AppendToken(CString& url) {
  // The token goes only to the file service, whatever host and port the address names.
  ToFileService(url);
  // The address has been rewritten even when 0 is returned; only the token is lacking.
  if (!auth_.HasToken()) return 0;
  AppendQuery(url, u"token=" + auth_.Token());
  return 1;
}

// For addresses without a record: nothing is put on the waiting list, so after 0 the caller has to
// try again itself.
int CCtrl_FileTransfer::AddDownloadToken(CString& url) {
  if (AppendToken(url)) return 1;
  LogPrint(u"No Download Token: %s", url);
  RefreshToken();
  return 0;
}

void CCtrl_FileTransfer::AppendQuery(CString& url, const CString& text) {
  if (text.IsEmpty()) return;
  // The first parameter starts the query and later ones join it: "/f" gets "?token=..." and
  // "/f?a=1" gets "&token=...".
  url += url.Find(u'?') < 0 ? u"?" : u"&";
  url += text;
}

void CCtrl_FileTransfer::DoDigest(const CString& path, const ResultDelegate& completion,
                                  AsyContext* context) {
  digest_->Request(NewGuidString(), path, completion, context);
}

// Asks on a worker thread and answers on the UI thread. The query object passes through both steps
// and is freed by OnUploadedBytesDone.
void CCtrl_FileTransfer::QueryUploadedBytes(const CString& url, const ResultDelegate& completion,
                                            AsyContext* context) {
  auto* query = new QueryOffsetContext;
  query->Url = url;
  query->Completion = completion;
  query->Context = context;
  if (!dispatch_ ||
      !dispatch_->Post(TaskDelegate(this, &CCtrl_FileTransfer::RunUploadedBytes), NewThread,
                       query, TaskDelegate(this, &CCtrl_FileTransfer::OnUploadedBytesDone),
                       UiThread)) {
    // No worker will run, so the query is finished here; the completion is then called before this
    // method returns.
    OnUploadedBytesDone(query);
  }
}

// Blocks for the length of the request, so it belongs on the worker thread. The address must
// already have a query, as the action is joined with "&". On failure bytes is left untouched.
bool CCtrl_FileTransfer::FetchUploadedBytes(const CString& url, int64_t& bytes) {
  CString answer;
  Poco::Net::HTTPResponse response;
  Json::Value json;
  if (!HttpPost(answer, response, url + u"&action=getUploadedBytes", CString(),
                kUploadedBytesSeconds) ||
      response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK ||
      !transfer_json::Parse(answer, json) || !json["uploadedBytes"].isIntegral()) {
    return false;
  }
  bytes = json["uploadedBytes"].asInt64();
  return true;
}

void CCtrl_FileTransfer::RunUploadedBytes(QueryOffsetContext* query) {
  // Works only on the query, not on the records, which belong to the UI thread.
  query->Success = FetchUploadedBytes(query->Url, query->Bytes) ? 1 : 0;
}

void CCtrl_FileTransfer::OnUploadedBytesDone(QueryOffsetContext* done) {
  // Frees the query on leaving, after the completion has run.
  std::unique_ptr<QueryOffsetContext> query(done);
  UploadedBytesResult result;
  result.Code = query->Success ? 0 : -1;
  result.Bytes = query->Success ? query->Bytes : 0;
  if (!query->Completion.IsEmpty()) query->Completion(query->Context, &result);
}

void CCtrl_FileTransfer::StartUploadAtStoredOffset(const CString& id, const CString& url,
                                                   bool queued) {
  // The store may be slow to answer or never answer: the UI thread never waits for it.
  askingOffset_.insert(id);
  Fire(id, kStageConnecting);
  // The id must be in askingOffset_ before this call: if the task cannot be posted, OnStoredOffset
  // runs inside it and would take a missing id for a cancelled upload.
  QueryUploadedBytes(url, ResultDelegate(this, &CCtrl_FileTransfer::OnStoredOffset),
                     new OffsetContext(id, queued));
}

void CCtrl_FileTransfer::OnStoredOffset(OffsetContext* context, const UploadedBytesResult* bytes) {
  // Gone from the set: stopped or cancelled while the store was asked.
  if (!askingOffset_.erase(context->Id) || !Find(context->Id)) return;
  // A failed query or a negative count falls back to 0, so the upload starts from the beginning
  // instead of failing.
  const int64_t offset = bytes && bytes->Code == 0 && bytes->Bytes > 0 ? bytes->Bytes : 0;
  StartUpload(context->Id, offset, context->Queued);
}

// Unreadable text leaves both outputs as the caller set them.
void CCtrl_FileTransfer::ParseFileAnswer(const CString& json, CString& id, CString& downloadUrl) {
  Json::Value v;
  if (!transfer_json::Parse(json, v)) return;
  id = transfer_json::Text(v, "id");
  downloadUrl = transfer_json::Text(v, "downloadURL");
}

void CCtrl_FileTransfer::RefreshToken() { auth_.ApplyToken(ResultDelegate(), 0, nullptr); }

void CCtrl_FileTransfer::WaitForToken(const CString& id) {
  // Added before the request goes out, so that its answer finds the id on the list.
  auth_.AddWaiting(id);
  RefreshToken();
}

// Turns a job's end code into the result kept in the record. Different codes can share a result,
// so the job code cannot be recovered from it; unlisted codes become kResultOther.
int32_t CCtrl_FileTransfer::MapState(int32_t jobCode) {
  switch (jobCode) {
    case kJobNotSet: return kResultNone;
    case kJobComplete: return kResultSuccess;
    case kJobCancelled: return kResultCancelOut;
    case kJobCutShort: return kResultCancelIn;
    case kJobNetwork: return kResultFailed;
    case 5: return kResultFailed;
    case kJobLocalFile: return kResultSizeMismatch;
    default: return kResultOther;
  }
}

// ---- token ----

void CCtrl_FileTransfer::OnTokenJob(int32_t, int32_t*) {
  // Set before the request, since its answer may clear it again. It marks that the session still
  // waits for its data event, even if the token cannot be had.
  tokenJobDue_ = true;
  auth_.ApplyToken(MakeDelegate(this, &CCtrl_FileTransfer::OnTokenJobDone), 0, nullptr);
  // A request already out: its answer reports the event.
}

void CCtrl_FileTransfer::OnTokenJobDone(AsyContext*, void*) {
  tokenJobDue_ = false;
  if (session_) session_->DataPrePared(kDataFileTransfers);
}

// Serves the transfers that waited for a token; an empty token means that none came. Downloads
// owned by the handler go back to it. For the rest, an empty token ends them, a bounded download
// goes to the engine, and any other enters the queue.
void CCtrl_FileTransfer::OnTokenReady(const CString& token, const std::deque<CString>& waiting) {
  for (const CString& id : waiting) {
    DownloadBound bound;
    if (auto waiting = waitingBounds_.find(id); waiting != waitingBounds_.end()) {
      bound = waiting->second;
      // Taken out before any of the branches below, so that no bound outlives its wait, whichever
      // way the transfer goes.
      waitingBounds_.erase(waiting);
    }
    if (normal_.Owns(id)) {
      normal_.TokenArrived(id, !token.IsEmpty());
      continue;
    }
    TransferItem* r = Find(id);
    if (!r) continue;
    if (token.IsEmpty()) {
      // No token to be had: the download fails instead of waiting for ever.
      const int32_t old = r->Stage;
      r->Result = kResultFailed;
      LogPrint(u"No Download Token: %s %s failed", r->Id, r->Name);
      // The record is used for the last time here; from Fire on only the id is, as listeners may
      // remove the record.
      RemoveEmptyPart(*r);
      Fire(id, kStageEnded);
      AfterStageChange(id, old);
      continue;
    }
    if (bound.maxBytes > 0) {
      // A size-bounded download goes through the engine, which holds it to its bound.
      CString url;
      // With 0 the id is not put back on the waiting list: a token still lacking now fails the
      // download instead of making it wait again.
      if (AddTokenToRecordUrl(0, *r, url)) {
        EngineDownload(id, r->FilePath + r->Name, url, 1, bound);
      } else {
        FailTransfer(id, u"Download not started");
      }
      continue;
    }
    // Through the queue, as any other download, so the connection limit holds.
    StartQueuedDownload(id);
  }
  if (!token.IsEmpty() && session_) session_->DataPrePared(kDataFileTransfers);
  // The session's event is also due when the token failed, or whoever waits for it would be left
  // hanging. Clearing the flag keeps it from being reported again for the same job.
  if (tokenJobDue_ && token.IsEmpty()) {
    tokenJobDue_ = false;
    if (session_) session_->DataPrePared(kDataFileTransfers);
  }
}

// Builds the address from the record and overwrites whatever url held. The record itself is not
// changed, so the token does not get into the store with it. On 0 a new token has been asked for,
// and with append set the id waits for it.
int CCtrl_FileTransfer::AddTokenToRecordUrl(int append, const TransferItem& record,
                                            CString& url) {
  url = record.Url;
  if (AppendToken(url)) return 1;
  if (append) auth_.AddWaiting(record.Id);
  LogPrint(u"No Download Token: %s %s", record.Id, record.Name);
  RefreshToken();
  return 0;
}

// ---- session ----

void CCtrl_FileTransfer::OnConnect() {
  if (proto_)
    proto_->GetSystemProperties(ResultDelegate(this, &CCtrl_FileTransfer::OnLimits), nullptr);
}

void CCtrl_FileTransfer::OnLimits(AsyContext*, const LimitsResult* limits) {
  assert(limits);
  // After a failed answer the limits known before stay in force.
  if (limits->Code == 0) limits_ = limits->Limits;
}

void CCtrl_FileTransfer::OnLogout(int) {
  // The records are forgotten: so are the names they held.
  targets_.Clear();
}

CString CCtrl_FileTransfer::ClaimTarget(const CString& path, const CString& owner) {
  // Uses the same table of names as the receives, so a path claimed here and one picked for a
  // transfer do not collide. The release must name the same owner.
  return targets_.Claim(path, owner);
}

void CCtrl_FileTransfer::ReleaseTarget(const CString& path, const CString& owner) {
  targets_.Release(path, owner);
}

void CCtrl_FileTransfer::OnDisConnect(int) {
  // Reset hands over the ids that were waiting. They have no job to cancel, so they are ended
  // through the empty token below.
  const std::deque<CString> waiting = auth_.Reset();
  // The downloads that waited for a token get none on this connection.
  OnTokenReady(CString(), waiting);
  if (!data_) return;
  // The ids are collected first, because a cancelled job may change or delete records, which must
  // not happen while the loop walks over them.
  std::vector<CString> running;
  for (const auto& [id, r] : data_->GetAll()) {
    if (IsUnderway(r.Stage)) running.push_back(id);
  }
  for (const CString& id : running) {
    if (jobs_) jobs_->Cancel(id);
  }
}
