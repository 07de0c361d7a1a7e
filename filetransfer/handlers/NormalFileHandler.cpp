/*
 * Runs server-relayed uploads and URL downloads as chains of asynchronous steps. An upload goes
 * through digest, server request, query of bytes already held, and the job itself; a download may
 * first wait for a token. A transfer has a record in data_, its id in own_ and its completion in
 * completions_, and EndUpload or EndDownload clears these. Callbacks carry only the id and look
 * the record up again, because a cancel or a listener may have removed it between two steps.
 */
#include "filetransfer/handlers/NormalFileHandler.h"

#include <filesystem>

#include "core/crypto/FileDigest.h"
#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/FileTransferRecords.h"
#include "filetransfer/ctrl/ICmnFileService.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/data/TransferCodes.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Unknown kinds fall back to kTypeDownload, one of the three types OnFinished accepts, so such an
// upload still gets its end.
int32_t TypeOfKind(int kind) {
  if (kind == 1) return kTypeChatImage;
  if (kind == 2) return kTypeHeadImage;
  return kTypeDownload;
}

CString OwnBareJid() {
  IData_UserSession* data = GetModule<IData_UserSession>();
  return data ? data->GetLoginInfo().BareJid : CString();
}

}  // namespace

void NormalFileHandler::Init(ICmnFileService* service) {
  service_ = service;
  data_ = GetModule<IData_FileTransfer>();
  store_ = GetModule<IStorage_FileTransfer>();
  proto_ = GetModule<IProto_FileTransfer>();
  jobs_ = GetModule<IFileTransfer>();
  // Without the job module no end would be signalled, but then no job starts either: the starting
  // steps test jobs_ and end the transfer as failed.
  if (jobs_) jobs_->OnFinished.Connect(MakeDelegate(this, &NormalFileHandler::OnFinished));
}

// The stage is stored before the signal, so listeners see it in the record. They may also remove
// the record, so the reference is not to be used after this call without a new lookup.
void NormalFileHandler::SetStage(TransferItem& record, int32_t stage) {
  record.Stage = stage;
  OnStage.Fire(record.Id, stage);
}

void NormalFileHandler::Cancel(CString id) {
  // Once jobs_ takes the cancel, the record and completion are left for OnFinished to clear.
  if (jobs_ && jobs_->Cancel(id)) return;
  // Not uploading yet (digest or an answer pending): it ends here.
  TransferIter it;
  if (!own_.count(id) || !data_ || !data_->Find(id, it)) return;
  if (it->second.Direction == TransferItem::kOutgoing)
    EndUpload(id, false, CString(), CString());
  else
    EndDownload(id, -1);
}

CString NormalFileHandler::UploadFile(const CString& id, const CString& localPath, int kind,
                                      const ResultDelegate& completion, AsyContext* context) {
  TransferItem record;
  // The id is returned on failure too; the caller learns of the failure through the completion.
  record.Id = id.IsEmpty() ? NewGuidString() : id;
  SplitDirFile(record.FilePath, localPath, record.Name);
  record.Size = GetFileSize64(localPath);
  record.Sender = OwnBareJid();
  record.CreateDate = GetServerNow();
  record.Direction = TransferItem::kOutgoing;
  record.Type = TypeOfKind(kind);
  TransferIter it;
  if (!data_ || data_->Find(record.Id, it)) {
    // No records, or the id is taken: the upload cannot be told apart.
    UploadImageResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return record.Id;
  }
  const CString newId = record.Id;
  data_->Set(record, it, 0);
  own_.insert(newId);
  // When the completion is not taken, the context still belongs to this method and is deleted
  // here.
  if (!completions_.AddByKey(newId, context, completion)) delete context;
  if (!data_->Find(newId, it)) return newId;
  SetStage(it->second, kStageCreated);
  // Looked up again after each stage signal, since a listener may have cancelled the upload in it.
  if (!data_->Find(newId, it)) return newId;
  SetStage(it->second, kStageDigest);
  if (service_) service_->DoDigest(localPath, ResultDelegate(this, &NormalFileHandler::OnDigest),
                                   new IdContext(newId));
  return newId;
}

void NormalFileHandler::OnDigest(IdContext* context, const FileDigestResult* digest) {
  const CString id = context->Id;
  TransferIter it;
  // After a cancel, EndUpload has already fired the completion, so a late digest is simply
  // dropped.
  if (!data_ || !data_->Find(id, it)) return;
  TransferItem& record = it->second;
  if (digest->Code != 0) {
    // Unlike the failures that go through EndUpload, this one keeps the record, with its failed
    // stage, and stores it.
    record.Stage = kStageDigestFailed;
    if (store_) store_->Set(record);
    OnStage.Fire(id, kStageDigestFailed);
    own_.erase(id);
    UploadImageResult failed;
    completions_.FireByKey(id, &failed);
    return;
  }
  record.Digest = digest->Digest;
  if (proto_) {
    proto_->ApplyUpload(record.Name, record.Type, CString(), record.Size, record.Digest,
                        ResultDelegate(this, &NormalFileHandler::OnApplyAnswer),
                        new IdContext(id));
  }
}

void NormalFileHandler::OnApplyAnswer(IdContext* context, const UploadAnswer* answer) {
  const CString id = context->Id;
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return;
  if (answer->Code != 0) {
    EndUpload(id, false, CString(), CString());
    return;
  }
  // Kept as the fallback file id for OnFinished, in case the answer to the upload names none.
  it->second.XmppId = answer->FileId;
  // The server wants no bytes for this file: the upload succeeds at once with the id and URL it
  // gave.
  if (answer->NoUpload) {
    EndUpload(id, true, answer->FileId, answer->Url);
    return;
  }
  it->second.Url = answer->Url;
  if (service_) {
    service_->QueryUploadedBytes(answer->Url,
                                 ResultDelegate(this, &NormalFileHandler::OnUploadedBytes),
                                 new IdContext(id));
  }
}

void NormalFileHandler::OnUploadedBytes(IdContext* context, const UploadedBytesResult* bytes) {
  const CString id = context->Id;
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return;
  if (bytes->Code != 0) {
    EndUpload(id, false, CString(), CString());
    return;
  }
  // A copy, so that the replaced host goes to the job only and the record keeps the server's URL.
  CString url = it->second.Url;
  if (service_) service_->ReplaceHost(url);
  const CString path = it->second.FilePath + it->second.Name;
  // Starts at the number of bytes the server already holds, so an interrupted upload continues
  // there.
  if (!jobs_ || !jobs_->Upload(id, path, url, bytes->Bytes, FileJobDelegate(), 0))
    EndUpload(id, false, CString(), CString());
}

CString NormalFileHandler::DownloadUrl(const CString& url, const CString& localPath,
                                       const CString& query, const ResultDelegate& completion,
                                       AsyContext* context, int64_t maxBytes) {
  TransferItem record;
  record.Id = NewGuidString();
  SplitDirFile(record.FilePath, localPath, record.Name);
  record.Direction = TransferItem::kIncoming;
  record.Type = kTypeDownload;
  record.Receiver = OwnBareJid();
  record.Url = url;
  if (service_) service_->AppendQuery(record.Url, query);
  record.CreateDate = GetServerNow();
  record.Stage = kStageCreated;
  const CString id = record.Id;
  TransferIter it;
  if (!data_) {
    TransferCodeResult failed;
    if (!completion.IsEmpty()) completion(context, &failed);
    delete context;
    return id;
  }
  data_->Set(record, it, 0);
  own_.insert(id);
  if (!completions_.AddByKey(id, context, completion)) delete context;
  OnStage.Fire(id, kStageCreated);
  if (!data_->Find(id, it)) return id;
  // The token is added to a copy; the record keeps the URL without it, and TokenArrived can start
  // again from that.
  CString withToken = it->second.Url;
  if (!service_) {
    EndDownload(id, -1);
    return id;
  }
  if (!service_->AddDownloadToken(withToken)) {
    // Fetched once the token is there (a login's history comes before it).
    waitingToken_[id] = maxBytes;
    // The size limit is noted before the wait begins, so TokenArrived finds it even if the token
    // comes during this call.
    service_->WaitForToken(id);
    return id;
  }
  StartDownload(id, withToken, maxBytes);
  return id;
}

void NormalFileHandler::StartDownload(const CString& id, const CString& url, int64_t maxBytes) {
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return;
  const CString localPath = it->second.FilePath + it->second.Name;
  // The offset is 0, so an older file at this path is not continued. This is why EndDownload can
  // remove the file after a failure.
  if (!jobs_ || !jobs_->Download(id, localPath, url, 0, FileJobDelegate(), 0, maxBytes))
    EndDownload(id, -1);
}

void NormalFileHandler::TokenArrived(const CString& id, bool came) {
  const auto waiting = waitingToken_.find(id);
  if (waiting == waitingToken_.end()) return;
  const int64_t maxBytes = waiting->second;
  // Erased before anything else happens, so a second arrival for the same id starts no second
  // download.
  waitingToken_.erase(waiting);
  TransferIter it;
  if (!own_.count(id) || !data_ || !data_->Find(id, it)) return;
  CString withToken = it->second.Url;
  if (!came || !service_ || !service_->AddDownloadToken(withToken)) {
    EndDownload(id, -1);
    return;
  }
  StartDownload(id, withToken, maxBytes);
}

void NormalFileHandler::OnFinished(CString id, const FileJobResult& result) {
  // The signal also brings ends of jobs that this handler did not start; own_ sorts them out.
  if (!own_.count(id)) return;
  TransferIter it;
  if (!data_ || !data_->Find(id, it)) return;
  TransferItem& record = it->second;
  if (record.Type != kTypeDownload && record.Type != kTypeChatImage &&
      record.Type != kTypeHeadImage) {
    return;
  }
  record.Result = service_ ? service_->MapState(result.Code) : kResultOther;
  record.CompleteSize = result.Bytes;
  if (record.Direction == TransferItem::kOutgoing) {
    CString fileId, url;
    if (service_) service_->ParseFileAnswer(result.AnswerText, fileId, url);
    // Without an id in the answer, the one given when the upload was applied for is used.
    if (fileId.IsEmpty()) fileId = record.XmppId;
    EndUpload(id, result.Code == kJobComplete, fileId, url);
    return;
  }
  EndDownload(id, result.Code == kJobComplete ? 0 : -1);
}

// Copies what the completion needs before the record is deleted. On failure the id and URL stay
// empty, while name, digest and size are still filled in.
void NormalFileHandler::EndUpload(const CString& id, bool success, const CString& fileId,
                                  const CString& url) {
  TransferIter it;
  UploadImageResult result;
  result.Code = success ? 0 : -1;
  if (data_ && data_->Find(id, it)) {
    const TransferItem& record = it->second;
    result.File.Id = success ? fileId : CString();
    result.File.Name = record.Name;
    result.File.Url = success ? url : CString();
    result.File.Digest = record.Digest;
    result.File.Size = record.Size;
    result.File.CreateTime = record.CreateDate;
    data_->Delete(id);
  }
  own_.erase(id);
  // Fired last, when the record and the own_ entry are gone, so the completion may start a new
  // transfer without meeting leftovers of this one.
  completions_.FireByKey(id, &result);
}

void NormalFileHandler::EndDownload(const CString& id, int code) {
  // A download cancelled while waiting for its token leaves its entry here; without this a later
  // token would still find it.
  waitingToken_.erase(id);
  TransferIter it;
  if (code != 0 && data_ && data_->Find(id, it)) {
    // Fetched whole from the start or not at all: a failed fetch leaves no file.
    const CString path = it->second.FilePath + it->second.Name;
    // The error is ignored on purpose: a download that failed before its first byte may have no
    // file to remove.
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(CStringToUtf8(path)), error);
  }
  if (data_) data_->Delete(id);
  own_.erase(id);
  TransferCodeResult result;
  result.Code = code;
  completions_.FireByKey(id, &result);
}
