#pragma once
// The transfer window: owns the engine's four managers (queued and direct, for each
// direction), one record per transfer id, and the hidden window "TimerWnd" that
// receives the engine's reports as messages 10001 (progress), 10002 (state) and
// 10003 (result).
//
// Thread: the UI thread (operations, window procedure, signals). The listener
// operations run on the engine's task threads; they only post a heap payload to
// the window, which frees it after handling (or when it is dropped).

#include <map>
#include <memory>

#include "core/module/IModule.h"
#include "filetransfer/engine/FTListeners.h"
#include "filetransfer/engine/FTManager.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "platform/base/MessageWnd.h"

class CTrans_FileTransfer : public MessageWnd,
                            public ITrans_FileTransfer,
                            public ModuleBase<CTrans_FileTransfer>,
                            public FTCONTROL::FTUploadProgressListener,
                            public FTCONTROL::FTDownloadProgressListener {
 public:
  static constexpr UINT kMsgProgress = 10001;
  static constexpr UINT kMsgState = 10002;
  static constexpr UINT kMsgResult = 10003;
  static constexpr int kQueueLimit = 5;

  enum Kind { kQueuedDownload = 0, kDirectDownload = 1, kQueuedUpload = 2, kDirectUpload = 3 };

  struct TransferRecord {
    CString Id;
    CString Url;
    CString LocalPath;
    CString Spare;
    CString ResultText;
    int TaskId = -1;
    int SpareNumber = 0;
    int Kind = 0;
    int Result = 0;
    int HttpStatus = 0;
    int CancelMark = 1;
    int SpareNumber2 = 0;
    int64_t Bytes = 0;
  };

  CTrans_FileTransfer();
  ~CTrans_FileTransfer() override;

  // Creates the hidden window.
  void Init() override;

  int Upload(const CString& id, const CString& localPath, const CString& url, int64_t offset,
             int queued) override;
  int Download(const CString& id, const CString& localPath, const CString& url, int64_t offset,
               int queued, int64_t sizeLimit = 0, int stallMs = 0) override;
  void Cancel(const CString& id, int mark) override;
  int Query(const CString& id, TransQueryResult& out) override;

  // Engine listeners (task threads).
  void OnProgress(int taskId, double speed, double fraction, int64_t total) override;
  void OnState(int taskId, int state) override;
  void OnResult(int taskId, int result, int64_t bytes, int httpStatus,
                const std::u16string& text) override;

  size_t RecordCount() const { return records_.size(); }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct ProgressPayload {
    int TaskId;
    double Speed;
    double Fraction;
    int64_t Total;
  };
  struct StatePayload {
    int TaskId;
    int State;
  };
  struct ResultPayload {
    int TaskId;
    int Result;
    int HttpStatus;
    int64_t Bytes;
    std::u16string Text;
  };

  static void FreePayload(UINT msg, WPARAM wParam, LPARAM lParam);
  void Post(UINT msg, void* payload);
  TransferRecord* FindByTask(int taskId);
  FTCONTROL::FTManager& ManagerOf(int kind);

  std::map<CString, TransferRecord> records_;
  std::unique_ptr<FTCONTROL::FTDownloader> queuedDownloads_;
  std::unique_ptr<FTCONTROL::FTDownloader> directDownloads_;
  std::unique_ptr<FTCONTROL::FTUploader> queuedUploads_;
  std::unique_ptr<FTCONTROL::FTUploader> directUploads_;
};
