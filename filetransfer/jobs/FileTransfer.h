#pragma once
// The worker-job module behind IFileTransfer. Each job's worker runs on a new
// dispatcher thread (key 1) and touches only its job; progress is posted to the UI
// thread (key 2), and the completion step there calls the completion, fires
// OnFinished and deletes the job.

#include <Poco/Timespan.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "core/module/AsyContext.h"
#include "core/module/IModule.h"
#include "filetransfer/jobs/IFileTransfer.h"

class ITrdDispatch;

namespace Poco::Net {
class HTTPClientSession;
}

class FileTransfer : public IFileTransfer, public ModuleBase<FileTransfer> {
 public:
  enum Kind { kDownload = 1, kUpload = 2, kRequest = 3 };

  // Carries one job to its worker and back.
  class CtrlInfoContext : public AsyContext {
   public:
    CString Id;
    CString Spare;
    uint64_t Offset = 0;
    uint64_t Position = 0;
    uint64_t Total = 0;
    int32_t Speed = 0;
    int32_t Kind = 0;
    FileJobResult Result;
    std::atomic<bool> Cancel{false};
    CString LocalPath;
    CString Url;
    FileJobDelegate Completion;
    int32_t UserValue = 0;
    FileTransfer* Owner = nullptr;
    bool Offered = false;  // held to OfferedSize and OfferedDigest, written to a part file
    uint64_t OfferedSize = 0;
    uint64_t MaxBytes = 0;  // a plain download held to this size (0: any)
    bool EndsWithBody = false;  // neither length nor chunks: the connection's end is the file's
    CString OfferedDigest;

    void SetSession(Poco::Net::HTTPClientSession* session);
    void Abort();

   private:
    std::mutex sessionMutex_;
    Poco::Net::HTTPClientSession* session_ = nullptr;
  };

  // One progress report on its way to the UI thread.
  class ProgressContext : public AsyContext {
   public:
    CString Id;
    CString Spare;
    int64_t Position = 0;
    int64_t Total = 0;
    int32_t Speed = 0;
    FileTransfer* Owner = nullptr;
  };

  FileTransfer();
  ~FileTransfer() override;

  // Takes the dispatcher.
  void Init() override;
  void Uninit() override;

  int Upload(const CString& id, const CString& localPath, const CString& url, int64_t offset,
             const FileJobDelegate& completion, int32_t userValue) override;
  CString Request(const CString& url, const FileJobDelegate& completion,
                  int32_t userValue) override;
  int Download(const CString& id, const CString& localPath, const CString& url, int64_t offset,
               const FileJobDelegate& completion, int32_t userValue, int64_t maxBytes = 0) override;
  int DownloadOffered(const CString& id, const CString& localPath, const CString& url,
                      int64_t offset, const OfferedFile& offered, const FileJobDelegate& completion,
                      int32_t userValue) override;
  int Cancel(const CString& id) override;

  size_t JobCount() const { return jobs_.size(); }

  // Connection and receive time-outs of the workers' sessions (tests shorten them).
  static void SetTimeout(const Poco::Timespan& timeout);
  static Poco::Timespan Timeout();

 private:
  // A job not started yet; null when a job with this id runs.
  // A download longer than its MaxBytes: fails, and what it wrote goes.
  static void RefuseLonger(CtrlInfoContext& job, const std::string& path);
  CtrlInfoContext* NewJob(const CString& id, int32_t kind, const CString& localPath,
                          const CString& url, int64_t offset, const FileJobDelegate& completion,
                          int32_t userValue);
  int Start(CtrlInfoContext* job);
  void RunWorker(CtrlInfoContext* job);
  void CompleteJob(CtrlInfoContext* done);
  void FireProgress(ProgressContext* report);

  static void UploadWorker(CtrlInfoContext& job);
  static void DownloadWorker(CtrlInfoContext& job);
  // An offered file's end: no byte past its size, its digest, then its final name.
  static void FinishOffered(CtrlInfoContext& job, std::istream& body, const std::string& part);
  // waitForBytes(ms): false when nothing more arrived within ms (a download's socket).
  static void CopyLoop(CtrlInfoContext& job, std::istream& source, std::ostream& sink,
                       const std::function<bool(uint32_t ms)>& waitForBytes = {});
  static void PostProgress(CtrlInfoContext& job);

  ITrdDispatch* dispatch_ = nullptr;
  std::map<CString, CtrlInfoContext*> jobs_;
};
