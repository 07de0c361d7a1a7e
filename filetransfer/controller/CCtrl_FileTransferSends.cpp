// The controller's sends: offline and chat-room files, forwarded files and uploads
// of temp files and pictures, from the record through the digest and the server's
// answer to the upload job.
#include <cassert>

#include "core/crypto/FileDigest.h"
#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/text/Guid.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/controller/TransferJson.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"

namespace {

bool IsRoomJid(const CString& jid) { return jid.Find(kServiceChatRoom) >= 0; }

}  // namespace

// Only the id travels with the request, not a record pointer, since the record may be gone when
// the digest is done; both callbacks look it up again. The temp flag picks the callback and so the
// whole route that follows.
void CCtrl_FileTransfer::StartDigest(const CString& id, const CString& path, bool temp) {
  digest_->Request(id, path,
                   temp ? ResultDelegate(this, &CCtrl_FileTransfer::OnTempDigestDone)
                        : ResultDelegate(this, &CCtrl_FileTransfer::OnDigestDone),
                   new IdContext(id));
}

// Both stages are fired before the digest is asked for, so its answer cannot overtake them. The id
// is handed back only to let callers return it directly.
CString CCtrl_FileTransfer::BeginSend(const CString& id, const CString& path) {
  Fire(id, kStageCreated);
  Fire(id, kStageDigest);
  StartDigest(id, path, false);
  return id;
}

// The digest stage is fired although nothing is computed, so listeners see the same stages as for
// BeginSend.
CString CCtrl_FileTransfer::BeginDigestedSend(const CString& id, const CString& digest) {
  Fire(id, kStageCreated);
  Fire(id, kStageDigest);
  ApplyUpload(id, digest);
  return id;
}

// Returns 1 when the send has begun and 0 when it was refused; after 0 no offline or chat-room
// record has been made. A digest without a path is enough for these sends, but it works only if
// the server needs no upload: OnApplyAnswer fails a record that has no folder.
int CCtrl_FileTransfer::SendFileWithId(const CString& id, const LocalFileInfo& file,
                                       const CString& peerJid, int online) {
  if (file.Path.IsEmpty() && file.Digest.IsEmpty()) return 0;
  if (online && file.Path.IsEmpty()) return 0;
  // An id already in use is refused, so a running transfer is not replaced by a second send.
  if (id.IsEmpty() || Find(id) || !data_) return 0;
  // A size of 0 counts as not given and is read from the disk.
  const int64_t size = file.Size != 0 ? file.Size : GetFileSize64(file.Path);
  if (online) {
    if (!online_) return 0;
    const JidParts peer = SplitJid(peerJid);
    // The handler answers with an id, and an empty one means that nothing was started.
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
  // The type chosen here decides which request ApplyUpload makes, and that request reads GroupId
  // for a room and Receiver for a person.
  if (IsRoomJid(peerJid)) {
    record.GroupId = peerJid;
    record.Type = kTypeChatRoom;
  } else {
    record.Receiver = peerJid;
    record.Type = kTypeOffline;
  }
  TransferIter it;
  data_->Set(record, it, 0);
  if (!file.Digest.IsEmpty()) {
    // The digest is known: no digest stage.
    Fire(id, kStageCreated);
    ApplyUpload(id, file.Digest);
    return 1;
  }
  BeginSend(id, file.Path);
  return 1;
}

CString CCtrl_FileTransfer::SendFile(const LocalFileInfo& file, const CString& peerJid,
                                     int online) {
  const CString id = NewGuidString();
  // The new id is given out only if the send began, so an empty string means refused.
  return SendFileWithId(id, file, peerJid, online) ? id : CString();
}

CString CCtrl_FileTransfer::SendLocalFile(const CString& path, const CString& peerJid, int type) {
  if (!data_) return CString();
  return BeginSend(data_->CreateSendRecord(path, peerJid, type)->first, path);
}

CString CCtrl_FileTransfer::UploadFile(const CString& path, int type, const CString& userData) {
  if (!data_) return CString();
  const CString id = data_->CreateUploadRecordFromPath(path, CString(), type, userData)->first;
  return BeginSend(id, path);
}

// The file is not read here, as its digest is given. The local path matters only if the server
// answers that it wants the bytes.
CString CCtrl_FileTransfer::ForwardFile(const CString& digest, const CString& peerJid,
                                        const CString& name, int64_t size, int type,
                                        const CString& localPath) {
  if (!data_) return CString();
  const CString id =
      data_->CreateForwardRecord(digest, peerJid, type, name, size, localPath)->first;
  return BeginDigestedSend(id, digest);
}

// No path goes into the record, so this suits content the server already holds.
CString CCtrl_FileTransfer::UploadWithDigest(const CString& digest, int type, const CString& name,
                                             int64_t size, const CString& userData) {
  if (!data_) return CString();
  const CString id =
      data_->CreateUploadRecord(digest, CString(), type, name, size, userData)->first;
  return BeginDigestedSend(id, digest);
}

// Shared end of both digest routes: returns the record to go on with, or null when the caller must
// stop. A failed digest keeps its record, in the failed stage, unlike FailTransfer, which deletes
// it. With fire off, as for temp files, only the completion is told.
TransferItem* CCtrl_FileTransfer::DigestArrived(const CString& id, const FileDigestResult* digest,
                                                bool fire) {
  assert(digest);
  TransferItem* r = Find(id);
  if (!r || digest->Code == 0) return r;
  r->Stage = kStageDigestFailed;
  if (store_) store_->Set(*r);
  if (fire) Fire(id, kStageDigestFailed);
  Deliver(id, false);
  return nullptr;
}

void CCtrl_FileTransfer::OnDigestDone(IdContext* context, const FileDigestResult* digest) {
  if (DigestArrived(context->Id, digest, true)) ApplyUpload(context->Id, digest->Digest);
}

// Notes the digest in the record and asks the server for an upload address, with one request per
// type. The three requests share OnApplyAnswer, and each gets its own context with the id.
void CCtrl_FileTransfer::ApplyUpload(const CString& id, const CString& digest) {
  TransferItem* r = Find(id);
  if (!r || !proto_) return;
  r->Digest = digest;
  const ResultDelegate answer(this, &CCtrl_FileTransfer::OnApplyAnswer);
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

// Checks that are common to both upload answers. Null means the caller must stop: either the
// record was gone, or it has just been failed and deleted. Offline and room sends need a file id,
// because they take it over; temp files do not.
TransferItem* CCtrl_FileTransfer::AnswerArrived(const CString& id, const UploadAnswer* answer,
                                                bool needFileId) {
  assert(answer);
  TransferItem* r = Find(id);
  if (!r) return nullptr;
  if (answer->Code != 0 || (needFileId && answer->FileId.IsEmpty())) {
    FailTransfer(id, u"Get Send Url Fail");
    return nullptr;
  }
  // The server has the content already. Result and address are set here, and the caller then moves
  // the transfer straight to its end.
  if (answer->NoUpload) {
    r->Result = kResultSuccess;
    r->DownloadUrl = answer->Url;
  }
  return r;
}

// Moves the send to the id named by the server and then either ends it or starts the upload. If
// "A" was sent and the answer names "B", a copy is stored as "B", listeners are told, and "A" is
// deleted.
void CCtrl_FileTransfer::OnApplyAnswer(IdContext* context, const UploadAnswer* answer) {
  const CString oldId = context->Id;
  TransferItem* r = AnswerArrived(oldId, answer, true);
  if (!r) return;
  CString newId = oldId;
  if (answer->FileId != oldId) {
    TransferItem copy = *r;
    copy.Id = answer->FileId;
    copy.XmppId = answer->FileId;
    copy.Direction = TransferItem::kOutgoing;
    // Set on the old record too, so that the failure log below shows the id the server gave.
    r->XmppId = answer->FileId;
    TransferIter it;
    if (!data_->Set(copy, it, 1)) {
      // The server named a transfer that exists here: it is not replaced.
      FailTransfer(oldId, u"Get Send Url Fail");
      return;
    }
    newId = copy.Id;
    // Both records exist while this event runs, so a listener can still look up the old id. The
    // old one is deleted only afterwards.
    OnIdChanged.Fire(oldId, it->second);
    if (TransferItem* moved = Find(newId)) moved->Direction = TransferItem::kOutgoing;
    data_->Delete(oldId);
  } else {
    r->XmppId = answer->FileId;
    r->Direction = TransferItem::kOutgoing;
  }
  // Looked up again, since the old record may be deleted by now and listeners may have changed the
  // data.
  TransferItem* rec = Find(newId);
  if (!rec) return;
  if (answer->NoUpload) {
    OnStageChanged(newId, kStageEnded);
    return;
  }
  // The server wants the bytes, but a send made from a digest alone has no file to read them from.
  if (rec->FilePath.IsEmpty()) {
    FailTransfer(newId, u"Get Send Url Fail");
    return;
  }
  rec->Url = answer->Url;
  // Kept, so that an upload cut off by an exit goes on from the same address.
  if (store_) store_->Set(*rec);
  StartUploadAtStoredOffset(newId, rec->Url);
}

// Reached from OnStoredOffset once the offset is known. With an offset of 4096 the job skips the
// bytes the server has; with 0 it sends the whole file.
void CCtrl_FileTransfer::StartUpload(const CString& id, int64_t offset, bool queued) {
  TransferItem* r = Find(id);
  if (!r) return;
  // This only asks for a token. The upload neither waits for it nor puts it into its address.
  if (!auth_.HasToken()) RefreshToken();
  // The host is replaced in a copy, so the record keeps the address as the server gave it.
  CString url = r->Url;
  ReplaceHost(url);
  if (queued && !queue_.Add(id)) {
    Fire(id, kStageWaiting);
    return;
  }
  if (jobs_ && jobs_->Upload(id, r->FilePath + r->Name, url, offset, FileJobDelegate(), 0)) return;
  // Only a queued upload took a place, so only that one gives it back.
  if (queued) queue_.Finish(id);
  FailTransfer(id, u"Upload not started");
}

CString CCtrl_FileTransfer::UploadTempFile(const CString& path, int type, const CString& mimeType,
                                           const ResultDelegate& completion,
                                           AsyContext* context) {
  if (!data_) {
    // This completion is called with an UploadTempFileResult, so FailAtOnce with its other result
    // type would not do here.
    UploadTempFileResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return CString();
  }
  const CString id = data_->CreateUploadRecordFromPath(path, mimeType, type, CString())->first;
  Fire(id, kStageCreated);
  Keep(id, completion, context, kTempCompletion);
  Fire(id, kStageDigest);
  StartDigest(id, path, true);
  return id;
}

void CCtrl_FileTransfer::OnTempDigestDone(IdContext* context, const FileDigestResult* digest) {
  const CString id = context->Id;
  TransferItem* r = DigestArrived(id, digest, false);
  if (!r) return;
  r->Digest = digest->Digest;
  // The record's own type goes into the request, where ApplyUpload names kTypeTemp outright.
  const bool uploaded = r->Type == kTypeDownload || r->Type == kTypeChatImage ||
                        r->Type == kTypeHeadImage || r->Type == kTypeTemp;
  if (uploaded && proto_) {
    proto_->ApplyUpload(r->Name, r->Type, r->MimeType, r->Size, digest->Digest,
                        ResultDelegate(this, &CCtrl_FileTransfer::OnTempUploadAnswer),
                        new IdContext(id));
  }
}

void CCtrl_FileTransfer::OnTempUploadAnswer(IdContext* context, const UploadAnswer* answer) {
  const CString id = context->Id;
  // A temp file keeps its own id, whatever the answer names.
  TransferItem* r = AnswerArrived(id, answer, false);
  if (!r) return;
  r->XmppId = answer->FileId;
  r->Direction = TransferItem::kOutgoing;
  if (answer->NoUpload) {
    OnStageChanged(id, kStageEnded);
    return;
  }
  r->Url = answer->Url;
  // Not queued: the upload starts without waiting for a place and takes none.
  StartUploadAtStoredOffset(id, r->Url, false);
}

// Ends a transfer for good. The record is filled in and logged first, then the completion and the
// listeners are told, and the delete comes last so that they can still read it. If the record is
// gone already, the completion still gets its failure. Callers must drop their record pointers
// after this call.
void CCtrl_FileTransfer::FailTransfer(const CString& id, const CString& why) {
  TransferItem* r = Find(id);
  if (!r) {
    Deliver(id, false);
    return;
  }
  r->Stage = kStageFinished;
  r->Result = kResultOther;
  LogTransferFailure(*r, 0, why);
  Deliver(id, false);
  OnStateChanged.Fire(id, kStageFinished);
  if (data_) data_->Delete(id);
}

void CCtrl_FileTransfer::LogTransferFailure(const TransferItem& r, int httpStatus,
                                            const CString& error) {
  CString text;
  // The cast matches %I64u, which expects an unsigned 64-bit value.
  text.Format(u"File Transfer Fail :  ErrorCode: %d CurSize: %I64u", r.Result,
              static_cast<uint64_t>(r.CompleteSize));
  LogText(text);
  text.Format(u"Id : %s  \t XmppId : %s Name : %s", r.Id, r.XmppId, r.Name);
  LogText(text);
  text.Format(u"HttpAck : %d ErrorInfo : %s", httpStatus, error);
  LogText(text);
  // The log cuts the query, where the token travels.
  text.Format(u"Url : %s", r.Url);
  LogText(text);
}

// Text that is not JSON leaves the record as it was. A missing size keeps the size already known.
void CCtrl_FileTransfer::ParseUploadAnswer(TransferItem& record, const CString& text) {
  Json::Value v;
  if (!transfer_json::Parse(text, v)) return;
  record.XmppId = transfer_json::Text(v, "id");
  record.DownloadUrl = transfer_json::Text(v, "downloadURL");
  record.Size = transfer_json::Int64(v, "size", record.Size);
}

// Both outputs are cleared first, so an unreadable answer gives an empty address and 0 rather than
// leftovers. The address is taken only for the types "temp" and "chatImg", the size for any type.
void CCtrl_FileTransfer::ParseTempUploadAnswer(const CString& text, CString& url, int64_t& size) {
  url.Empty();
  size = 0;
  Json::Value v;
  if (!transfer_json::Parse(text, v)) return;
  const CString type = transfer_json::Text(v, "type");
  if (type == u"temp" || type == u"chatImg") url = transfer_json::Text(v, "downloadURL");
  size = transfer_json::Int64(v, "size", 0);
}
