/*
 * Runs HTTP uploads and downloads under the caller's ids and brings the engine's reports back to
 * the UI thread. Upload and Download store a record first and then start a task on one of four
 * managers. The task's reports reach the listener methods, which copy them into heap payloads and
 * post them to the window without touching records_. WindowProc finds the record by task id,
 * stores the result or fires a signal, and erases the record at the first state report handled
 * after its result was stored.
 */
#include "filetransfer/window/CTrans_FileTransfer.h"

#include "core/text/WideText.h"

CTrans_FileTransfer::CTrans_FileTransfer()
    : queuedDownloads_(std::make_unique<FTCONTROL::FTDownloader>(kQueueLimit)),
      directDownloads_(std::make_unique<FTCONTROL::FTDownloader>(0)),
      queuedUploads_(std::make_unique<FTCONTROL::FTUploader>(kQueueLimit)),
      directUploads_(std::make_unique<FTCONTROL::FTUploader>(0)) {}

CTrans_FileTransfer::~CTrans_FileTransfer() {
  // With the records gone, a report handled from here on finds no match in FindByTask and fires
  // nothing.
  records_.clear();
  // Managers stop their tasks (waiting for the threads) in the reverse order of creation;
  // reports still queued for the window are freed when it goes.
  directUploads_.reset();
  queuedUploads_.reset();
  directDownloads_.reset();
  queuedDownloads_.reset();
  // Comes last because task threads can still post to the window until the managers above have
  // stopped them.
  DestroyWindow();
}

void CTrans_FileTransfer::Init() { Create(u"", u"TimerWnd"); }

// A task id has to go back to the manager that issued it, which is why each record keeps its Kind.
// Any value outside the first three cases selects the direct uploads.
FTCONTROL::FTManager& CTrans_FileTransfer::ManagerOf(int kind) {
  switch (kind) {
    case kQueuedDownload:
      return *queuedDownloads_;
    case kDirectDownload:
      return *directDownloads_;
    case kQueuedUpload:
      return *queuedUploads_;
    default:
      return *directUploads_;
  }
}

int CTrans_FileTransfer::Upload(const CString& id, const CString& localPath, const CString& url,
                                int64_t offset, int queued) {
  // An id stays taken until its record is erased in WindowProc, so it can be used again only after
  // the final state was fired.
  if (records_.count(id)) return 0;
  TransferRecord record;
  record.Id = id;
  record.Url = url;
  record.LocalPath = localPath;
  record.Kind = queued ? kQueuedUpload : kDirectUpload;
  // The record exists before the task can report.
  TransferRecord& stored = records_.emplace(id, record).first->second;
  FTCONTROL::FTUploader& uploader = queued ? *queuedUploads_ : *directUploads_;
  // The target is set in a call of its own, just before the start. For an upload it is the URL and
  // the local path goes to the start call; Download does it the other way round.
  uploader.SetTarget(WideToUtf8(url.GetString()));
  // The task may report before TaskId is assigned. Its messages are handled only after this method
  // has returned to the message loop, so the lookup by task id still works. A negative offset
  // becomes 0, since a cast of -1 to uint64_t would give 18446744073709551615.
  stored.TaskId = uploader.Upload(WideToUtf8(localPath.GetString()),
                                  static_cast<uint64_t>(offset < 0 ? 0 : offset),
                                  static_cast<FTCONTROL::FTUploadProgressListener*>(this));
  return 1;
}

int CTrans_FileTransfer::Download(const CString& id, const CString& localPath, const CString& url,
                                  int64_t offset, int queued, int64_t sizeLimit, int stallMs) {
  if (records_.count(id)) return 0;
  TransferRecord record;
  record.Id = id;
  record.Url = url;
  record.LocalPath = localPath;
  record.Kind = queued ? kQueuedDownload : kDirectDownload;
  TransferRecord& stored = records_.emplace(id, record).first->second;
  // The choice made here must agree with record.Kind, or Cancel would pass the task id to the
  // wrong manager.
  FTCONTROL::FTDownloader& downloader = queued ? *queuedDownloads_ : *directDownloads_;
  downloader.SetTarget(WideToUtf8(localPath.GetString()));
  stored.TaskId = downloader.Download(
      WideToUtf8(url.GetString()), static_cast<uint64_t>(offset < 0 ? 0 : offset),
      static_cast<FTCONTROL::FTDownloadProgressListener*>(this),
      static_cast<uint64_t>(sizeLimit < 0 ? 0 : sizeLimit), stallMs);
  return 1;
}

// An unknown id is ignored. The record is kept, because the result and the last state still arrive
// as messages and need it.
void CTrans_FileTransfer::Cancel(const CString& id, int mark) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  it->second.CancelMark = mark;
  ManagerOf(it->second.Kind).Cancel(it->second.TaskId);
}

// On 0 the caller's struct is left untouched. Until the result message is handled, Result reads 0
// (kTransNone).
int CTrans_FileTransfer::Query(const CString& id, TransQueryResult& out) {
  auto it = records_.find(id);
  if (it == records_.end()) return 0;
  out.Result = it->second.Result;
  out.HttpStatus = it->second.HttpStatus;
  out.Bytes = it->second.Bytes;
  out.Text = it->second.ResultText;
  return 1;
}

// The message number is the only clue to the payload's type, and the delete needs the true type to
// destroy members such as the result's string. A new message with a payload needs its own case
// here.
void CTrans_FileTransfer::FreePayload(UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case kMsgProgress:
      delete reinterpret_cast<ProgressPayload*>(wParam);
      break;
    case kMsgState:
      delete reinterpret_cast<StatePayload*>(wParam);
      break;
    case kMsgResult:
      delete reinterpret_cast<ResultPayload*>(wParam);
      break;
    default:
      break;
  }
}

// Takes ownership of the payload. If posting fails it is freed at once; otherwise WindowProc frees
// it, or FreePayload does when the message is dropped.
void CTrans_FileTransfer::Post(UINT msg, void* payload) {
  const WPARAM wParam = reinterpret_cast<WPARAM>(payload);
  if (!PostMessage(msg, wParam, 0, &CTrans_FileTransfer::FreePayload)) FreePayload(msg, wParam, 0);
}

void CTrans_FileTransfer::OnProgress(int taskId, double speed, double fraction, int64_t total) {
  Post(kMsgProgress, new ProgressPayload{taskId, speed, fraction, total});
}

void CTrans_FileTransfer::OnState(int taskId, int state) {
  Post(kMsgState, new StatePayload{taskId, state});
}

void CTrans_FileTransfer::OnResult(int taskId, int result, int64_t bytes, int httpStatus,
                                   const std::u16string& text) {
  // The payload is filled in the order of its fields, where HttpStatus stands before Bytes, unlike
  // in the parameter list.
  Post(kMsgResult, new ResultPayload{taskId, result, httpStatus, bytes, text});
}

// Takes the first match over all records, so task ids must differ across the four managers. Null
// is normal for a report whose record is already erased.
CTrans_FileTransfer::TransferRecord* CTrans_FileTransfer::FindByTask(int taskId) {
  for (auto& [id, record] : records_) {
    if (record.TaskId == taskId) return &record;
  }
  return nullptr;
}

namespace {

// The engine has one code for a cancelled task, so the direction comes from the kind: 0 or 1 gives
// 4 (kTransCancelledIn), 2 or 3 gives 3 (kTransCancelledOut). An unlisted code keeps the previous
// result.
int StoredResult(int engineResult, int kind, int previous) {
  switch (engineResult) {
    case FTCONTROL::kFTFailed:
      return kTransFailed;
    case FTCONTROL::kFTCompleted:
      return kTransSuccess;
    case FTCONTROL::kFTCancelled:
      return kind == CTrans_FileTransfer::kQueuedDownload ||
                     kind == CTrans_FileTransfer::kDirectDownload
                 ? kTransCancelledIn
                 : kTransCancelledOut;
    case FTCONTROL::kFTBadScheme:
      return kTransNotHttp;
    case FTCONTROL::kFTSizeMismatch:
      return kTransSizeMismatch;
    default:
      return previous;
  }
}

// 0: nothing to fire.
int FiredState(int engineState) {
  switch (engineState) {
    case FTCONTROL::kFTStarted:
      return kTransConnecting;
    case FTCONTROL::kFTAccepted:
      return 0;
    case FTCONTROL::kFTMoving:
      return kTransMoving;
    case FTCONTROL::kFTWaiting:
      return kTransWaiting;
    // Any state not listed above counts as the end and fires 7.
    default:
      return kTransEnded;
  }
}

}  // namespace

LRESULT CTrans_FileTransfer::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMsgProgress: {
      std::unique_ptr<ProgressPayload> payload(reinterpret_cast<ProgressPayload*>(wParam));
      if (TransferRecord* record = FindByTask(payload->TaskId)) {
        const CString id = record->Id;
        // The signal needs its class name, since plain OnProgress here means the listener method.
        ITrans_FileTransfer::OnProgress.Fire(id, payload->Speed, payload->Fraction, payload->Total);
      }
      return 1;
    }
    // Fires nothing. Subscribers read the stored values through Query when the next state is
    // fired.
    case kMsgResult: {
      std::unique_ptr<ResultPayload> payload(reinterpret_cast<ResultPayload*>(wParam));
      if (TransferRecord* record = FindByTask(payload->TaskId)) {
        record->HttpStatus = payload->HttpStatus;
        record->Bytes = payload->Bytes;
        record->ResultText = CString(payload->Text);
        record->Result = StoredResult(payload->Result, record->Kind, record->Result);
      }
      return 1;
    }
    case kMsgState: {
      std::unique_ptr<StatePayload> payload(reinterpret_cast<StatePayload*>(wParam));
      TransferRecord* record = FindByTask(payload->TaskId);
      if (!record) return 1;
      const CString id = record->Id;
      const int fired = FiredState(payload->State);
      if (fired) OnStateChanged.Fire(id, fired);
      // A subscriber may have started or cancelled transfers: look the record up again.
      auto it = records_.find(id);
      // Erases only the record of this same task, and only once it has a result. States 4, 5 and 6
      // arriving with Result 0 keep it; after a result of 1 the final report fires 7, Query still
      // answers during that fire, and then the record goes.
      if (it != records_.end() && it->second.TaskId == payload->TaskId && it->second.Result != 0) {
        records_.erase(it);
      }
      return 1;
    }
    default:
      return MessageWnd::WindowProc(msg, wParam, lParam);
  }
}
