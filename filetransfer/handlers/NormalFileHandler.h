#pragma once
// Transfers through the server's file store that bypass the transfer engine:
// uploads of pictures, voice clips and head pictures (digest, upload address,
// resume offset, worker upload) and plain URL downloads with the download token.
// Its records are Types 0, 2 and 4 of the in-memory transfer records. UI thread.

#include <map>
#include <set>

#include "core/module/RequestTable.h"
#include "filetransfer/handlers/ITransferHandler.h"
#include "filetransfer/jobs/IFileTransfer.h"

class ICmnFileService;
class IData_FileTransfer;
class IFileTransfer;
class IProto_FileTransfer;
class IStorage_FileTransfer;
struct TransferItem;
struct FileDigestResult;
struct UploadAnswer;
struct UploadedBytesResult;

class NormalFileHandler : public ITransferHandler {
 public:
  NormalFileHandler() = default;
  ~NormalFileHandler() override = default;

  // Takes the modules and subscribes to the worker jobs' ends.
  void Init(ICmnFileService* service);

  void Cancel(CString id) override;
  void Stop(CString) override {}
  void Pause(CString) override {}

  // kind 0 temp file (Type 0), 1 chat picture (Type 2), 2 head picture (Type 4). The
  // completion gets (context, UploadImageResult*). Returns the id (a new one when empty).
  CString UploadFile(const CString& id, const CString& localPath, int kind,
                     const ResultDelegate& completion, AsyContext* context);
  // The completion gets (context, TransferCodeResult*). Returns the new transfer id.
  // maxBytes above 0: a longer file fails and leaves no file.
  CString DownloadUrl(const CString& url, const CString& localPath, const CString& query,
                      const ResultDelegate& completion, AsyContext* context, int64_t maxBytes = 0);

  // A download that waited for the download token starts (came) or fails.
  void TokenArrived(const CString& id, bool came);

  // Whether a transfer of this id is the handler's.
  bool Owns(const CString& id) const { return own_.count(id) != 0; }

 private:
  class IdContext : public AsyContext {
   public:
    explicit IdContext(const CString& id) : Id(id) {}
    CString Id;
  };

  void OnDigest(IdContext* context, const FileDigestResult* digest);
  void OnApplyAnswer(IdContext* context, const UploadAnswer* answer);
  void OnUploadedBytes(IdContext* context, const UploadedBytesResult* bytes);
  void OnFinished(CString id, const FileJobResult& result);
  void EndUpload(const CString& id, bool success, const CString& fileId, const CString& url);
  void EndDownload(const CString& id, int code);
  void SetStage(TransferItem& record, int32_t stage);
  void StartDownload(const CString& id, const CString& url, int64_t maxBytes);

  ICmnFileService* service_ = nullptr;
  IData_FileTransfer* data_ = nullptr;
  IStorage_FileTransfer* store_ = nullptr;
  IProto_FileTransfer* proto_ = nullptr;
  IFileTransfer* jobs_ = nullptr;
  RequestTable completions_;
  std::set<CString> own_;
  // Downloads waiting for the download token: id -> their bound.
  std::map<CString, int64_t> waitingToken_;
};
