// The controller's stages: the user's start, stop and cancel, the resumption of
// transfers cut off by an exit, and the reports of the worker jobs and the engine,
// up to each transfer's end and its one completion.
#include <cassert>
#include <filesystem>
#include <memory>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/file/FileChecks.h"
#include "core/log/Log.h"
#include "core/text/Guid.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"

namespace {

bool IsEngineType(int32_t type) {
  return type == kTypeDownload || type == kTypeChatImage || type == kTypeHeadImage;
}

}  // namespace

// ---- start, stop, cancel ----

void CCtrl_FileTransfer::StartTransfer(const CString& id) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Type == kTypeOnline) {
    if (online_) online_->Pause(id);
    return;
  }
  if (r->Stage == kStageDigestFailed) {
    Fire(id, kStageDigest);
    StartDigest(id, r->FilePath + r->Name,
                !(r->Type == kTypeOffline || r->Type == kTypeChatRoom));
    return;
  }
  if (r->Direction == TransferItem::kOutgoing) {
    StartUploadAtStoredOffset(id, r->Url);
    return;
  }
  if (r->Direction == TransferItem::kIncoming) StartQueuedDownload(id);
}

bool CCtrl_FileTransfer::HandedToHandler(const CString& id, bool stop) {
  if (online_ && online_->Holds(id)) {
    if (stop) {
      online_->Stop(id);
    } else {
      online_->Cancel(id);
    }
    return true;
  }
  if (!normal_.Owns(id)) return false;
  normal_.Cancel(id);
  return true;
}

void CCtrl_FileTransfer::CancelTransfer(const CString& id) {
  if (HandedToHandler(id, false)) return;
  TransferItem* r = Find(id);
  if (r && r->Type != kTypeOnline) {
    if (r->Stage == kStageDigest) digest_->Cancel(id);
    if (r->Stage == kStageWaiting) {
      Fire(id, kStageEnded);
      queue_.Remove(id);
    }
    // Still asking the store for its offset: the upload never starts.
    if (askingOffset_.erase(id)) Fire(id, kStageEnded);
    r = Find(id);
    if (r && r->Stage == kStageAnnounced && r->Direction == TransferItem::kIncoming) {
      r->Result = kResultCancelOut;
      if (store_) store_->Set(*r);
      Fire(id, kStageEnded);
    }
  }
  if (jobs_) jobs_->Cancel(id);
  // Plain downloads run in the engine.
  if (trans_) trans_->Cancel(id, 1);
}

void CCtrl_FileTransfer::StopTransfer(const CString& id) {
  if (HandedToHandler(id, true)) return;
  TransferItem* r = Find(id);
  if (!r) return;
  const ResultDelegate ignored(this, &CCtrl_FileTransfer::OnIgnoredAnswer);
  if (r->Direction == TransferItem::kIncoming && r->Type == kTypeOffline && proto_)
    proto_->RefuseOfflineFile(r->XmppId.IsEmpty() ? r->Id : r->XmppId, ignored, nullptr);
  // The receiver learns that the offer is gone.
  if (r->Direction == TransferItem::kOutgoing && r->Type == kTypeOffline && !r->XmppId.IsEmpty() &&
      proto_) {
    proto_->DelOfflineFile(r->XmppId, ignored, nullptr);
  }
  r->Result = r->Direction == TransferItem::kIncoming ? kResultCancelIn : kResultCancelOut;
  askingOffset_.erase(id);
  if (r->Stage == kStageWaiting && !queue_.IsRunning(id)) {
    // Only waiting: nothing runs that would finish it.
    queue_.Remove(id);
    Fire(id, kStageEnded);
    AfterStageChange(id, kStageFinished);
    return;
  }
  if (IsUnderway(r->Stage)) {
    r->Stage = kStageFinished;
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
  r->Stage = kStageEnded;
  AfterStageChange(id, kStageFinished);
}

CString CCtrl_FileTransfer::SwitchToOnline(const CString& id) {
  TransferItem* r = Find(id);
  if (!r || r->Type != kTypeOffline || !online_) return CString();
  const JidParts receiver = SplitJid(r->Receiver);
  const CString path = r->FilePath + r->Name;
  CancelTransfer(id);
  return online_->SendFile(NewGuidString(), path, CString(), 0, receiver.Bare, kResourcePc);
}

// ---- transfers cut off by an exit ----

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
    if (!relayed || r.Result != kResultNone || r.Stage >= kStageEnded) continue;
    if (r.Direction == TransferItem::kIncoming && r.Stage == kStageAnnounced) continue;
    // Started in this run already (a receive taken before this ran): under way.
    if (queue_.Contains(id) || auth_.IsWaiting(id)) continue;
    ids.push_back(id);
  }
  for (const CString& id : ids) {
    TransferItem* r = Find(id);
    if (!r) continue;
    const bool located = !r->Url.IsEmpty() && !r->FilePath.IsEmpty() && !r->Name.IsEmpty();
    if (located && r->Direction == TransferItem::kIncoming) {
      r->CompleteSize = GetFileSize64(PartPath(r->FilePath + r->Name));
      LogPrint(u"FileTransfer: resuming download %s at %I64d", id, r->CompleteSize);
      Fire(id, kStageCreated);
      StartQueuedDownload(id);
      continue;
    }
    if (located && r->Direction == TransferItem::kOutgoing) {
      LogPrint(u"FileTransfer: resuming upload %s", id);
      const CString url = r->Url;
      Fire(id, kStageCreated);
      StartUploadAtStoredOffset(id, url);
      continue;
    }
    // Never accepted by the server, or nowhere to go on from: the user sends again.
    r->Result = kResultFailed;
    r->Stage = kStageEnded;
    if (store_) store_->Set(*r);
    OnStateChanged.Fire(id, kStageEnded);
  }
}

// ---- engine and worker events ----

void CCtrl_FileTransfer::OnWorkerStarted(CString id) {
  if (normal_.Owns(id)) return;
  if (Find(id)) Fire(id, kStageTransferring);
}

void CCtrl_FileTransfer::OnWorkerProgress(CString id, int64_t position, int64_t total,
                                          int32_t speed) {
  // The record says what has arrived so far: a card drawn from it meanwhile (a chat
  // opened again, a history page, a state change) shows that, not its start.
  if (TransferItem* r = Find(id); r && position >= 0 && !normal_.Owns(id))
    r->CompleteSize = position;
  OnProgress.Fire(id, total, static_cast<double>(speed),
                  total > 0 ? static_cast<double>(position) / static_cast<double>(total) : 0.0);
}

void CCtrl_FileTransfer::OnEngineProgress(CString id, double speed, double fraction,
                                          int64_t total) {
  if (TransferItem* r = Find(id); r && total > 0 && fraction >= 0 && fraction <= 1)
    r->CompleteSize = static_cast<int64_t>(fraction * static_cast<double>(total));
  OnProgress.Fire(id, total, speed, fraction);
}

void CCtrl_FileTransfer::NoteHttpEnd(TransferItem& r, int httpStatus, const CString& text) {
  if (r.Result != kResultSuccess) LogTransferFailure(r, httpStatus, text);
  if (httpStatus == 401) RefreshToken();
  if (httpStatus == 404) r.Result = kResultGone;
}

void CCtrl_FileTransfer::OnWorkerFinished(CString id, const FileJobResult& result) {
  // Every ended job gives its slot back, whatever it carried.
  const bool hadSlot = queue_.IsRunning(id);
  TransferItem* r = Find(id);
  if (r && !normal_.Owns(id) && r->Type != kTypeOnline) {
    const int32_t old = r->Stage;
    // A stop already set how it ended.
    if (old != kStageFinished) r->Result = MapState(result.Code);
    r->CompleteSize = result.Bytes;
    Fire(id, kStageEnded);
    r = Find(id);
    if (r) {
      if (r->Direction == TransferItem::kOutgoing && r->DownloadUrl.IsEmpty() &&
          r->Type != kTypeOffline && r->Type != kTypeChatRoom) {
        ParseUploadAnswer(*r, result.AnswerText);
      }
      NoteHttpEnd(*r, result.HttpStatus, result.ErrorText);
      if (store_) store_->Set(*r);
      if (hadSlot) queue_.Finish(id);
      AfterStageChange(id, old);
      return;
    }
  }
  if (hadSlot) queue_.Finish(id);
}

void CCtrl_FileTransfer::OnStageChanged(CString id, int32_t stage) {
  TransferItem* r = Find(id);
  if (!r || r->Type == kTypeOnline) return;
  const int32_t old = r->Stage;
  r->Stage = stage;
  if (stage == kStageEnded && trans_) {
    TransQueryResult q;
    if (trans_->Query(id, q)) {
      r->Result = q.Result;
      r->CompleteSize = q.Bytes;
      NoteHttpEnd(*r, q.HttpStatus, q.Text);
    }
    if (store_) store_->Set(*r);
  }
  OnStateChanged.Fire(id, stage);
  AfterStageChange(id, old);
}

void CCtrl_FileTransfer::AfterStageChange(const CString& id, int32_t oldStage) {
  TransferItem* r = Find(id);
  if (!r) return;
  if (r->Stage == kStageEnded) {
    if (oldStage == kStageFinished) r->Stage = kStageFinished;
    if (r->Result == kResultGone) r->Stage = kStageFinished;
    if (r->Result == kResultSuccess) {
      r->Stage = kStageFinished;
      if (r->Direction == TransferItem::kIncoming && proto_) {
        const CString fileId = r->XmppId.IsEmpty() ? r->Id : r->XmppId;
        const ResultDelegate ignored(this, &CCtrl_FileTransfer::OnIgnoredAnswer);
        if (r->Type == kTypeOffline)
          proto_->ReceivedOfflineFile(fileId, ignored, nullptr);
        else if (r->Type == kTypeChatRoom)
          proto_->DownloadedChatRoomShared(fileId, ignored, nullptr);
      } else if (r->Direction == TransferItem::kOutgoing && r->DownloadUrl.IsEmpty() &&
                 r->Type != kTypeOffline && r->Type != kTypeChatRoom && trans_) {
        TransQueryResult q;
        if (trans_->Query(id, q)) ParseUploadAnswer(*r, q.Text);
      }
    }
    if (IsEngineType(r->Type)) {
      if (r->Direction == TransferItem::kOutgoing) {
        r->Stage = kStageFinished;
        OnUploadDone(id);
      } else {
        OnDownloadDone(id);
      }
    }
  }
  r = Find(id);
  if (!r) return;
  if (r->Stage == kStageFinished) {
    // Whatever path ended it, its caller hears of it once.
    Deliver(id, r->Result == kResultSuccess);
    OnStateChanged.Fire(id, kStageFinished);
    ReleaseRecordTarget(id);
    bounded_.erase(id);
    if (data_) data_->Delete(id);
    return;
  }
  // Ended without success and kept for a later start: this attempt is over, and its
  // name is free until it starts again (a part file it left keeps the name from others).
  if (r->Stage == kStageEnded) ReleaseRecordTarget(id);
  if (r->Stage == kStageEnded && !IsEngineType(r->Type)) Deliver(id, false);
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
    r->Stage = kStageFinished;
    Deliver(id, true);
    return;
  }
  if (bounded_.count(id)) {
    // What came is no whole file: nothing of it is kept.
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(CStringToUtf8(r->FilePath + r->Name)), error);
    // A refused token is asked for again (NoteHttpEnd did): the file is fetched once
    // more, under the same bound. Refused for its size, cut off, stopped or gone: it is
    // not tried again.
    TransQueryResult answer;
    if (r->RetryCount < kBoundedAttempts && trans_ && trans_->Query(id, answer) &&
        answer.HttpStatus == 401 && dispatch_) {
      ++r->RetryCount;
      if (dispatch_->Post(TaskDelegate(this, &CCtrl_FileTransfer::OnPostedBoundedStart), UiThread,
                          new IdContext(id), TaskDelegate(), 0)) {
        return;
      }
    }
    r->Stage = kStageFinished;
    return;
  }
  // Stopped, cancelled or gone: not tried again.
  if (r->Result == kResultCancelOut || r->Result == kResultCancelIn || r->Result == kResultGone ||
      r->Stage == kStageFinished) {
    r->Stage = kStageFinished;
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

void CCtrl_FileTransfer::OnPostedStart(IdContext* posted) {
  std::unique_ptr<IdContext> ctx(posted);
  StartTransfer(ctx->Id);
}

void CCtrl_FileTransfer::OnPostedBoundedStart(IdContext* posted) {
  std::unique_ptr<IdContext> ctx(posted);
  const CString id = ctx->Id;
  TransferItem* r = Find(id);
  const auto bound = bounded_.find(id);
  if (!r || bound == bounded_.end()) return;
  CString url;
  if (!AddTokenToRecordUrl(1, *r, url)) {
    // Fetched under its bound once the token comes.
    waitingBounds_[id] = bound->second;
    return;
  }
  EngineDownload(id, r->FilePath + r->Name, url, 0, bound->second);
}

void CCtrl_FileTransfer::OnQueueStart(const CString* idPtr) {
  if (!idPtr) return;
  const CString id = *idPtr;
  // The queue admits only what it counts as running.
  assert(queue_.IsRunning(id));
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
