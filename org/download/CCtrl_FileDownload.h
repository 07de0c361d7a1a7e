#pragma once
// A stand-in for the file-transfer module that serves only what the organisation
// directory needs: ICtrl_FileTransfer::DownloadFile (an HTTP GET on a task thread,
// with the session's download token added) and login event 23. Every other
// operation does nothing: operations with a completion complete at once with code
// -1, the others return 0, an empty id or nothing. The full file-transfer module
// replaces it behind the same interface.
//
// Thread: the UI thread; only the HTTP transfer runs on a task thread (key 1), on a
// copy of its URL and path.

#include <deque>
#include <map>

#include "core/module/IModule.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"

class ICtrl_UserSession;
class IData_UserSession;
class IRuvClient;
class ITrdDispatch;

class CCtrl_FileDownload : public ICtrl_FileTransfer, public ModuleBase<CCtrl_FileDownload> {
 public:
  // A token request still unanswered after this long no longer holds back a new one.
  static constexpr uint32_t kTokenRequestBlockMs = 20000;
  static constexpr int kTokenTimeoutMs = 40000;
  static constexpr int kHttpTimeoutSeconds = 30;

  CCtrl_FileDownload();
  ~CCtrl_FileDownload() override;

  // Takes the XMPP client, the dispatcher and the session; adds the token job to
  // both data-preparation graphs (after event 22).
  void Init() override;

  int FindTransfer(const CString& id, TransferItem& out) override;
  const TransferItem* FindTransferByPath(const CString& path) override;
  int IsOnlineTransfer(const CString&) override { return 0; }
  int ReservedOperation(const CString&, int) override { return 0; }
  const TransferLimits& GetLimits() override { return limits_; }
  int SetUIState(const CString& id, int value) override;
  void SetUserData(const CString& id, const CString& text) override;
  void QueryChatRoomFileCount(const CString&, const ResultDelegate& completion,
                              AsyContext* context) override;
  void GetChatRoomFiles(const CString&, int, int, const ResultDelegate& completion,
                        AsyContext* context) override;
  void GetAllFiles(const TransferQuery&, const ResultDelegate& completion,
                   AsyContext* context) override;
  int SendFileWithId(const CString&, const LocalFileInfo&, const CString&, int) override {
    return 0;
  }
  CString SendFile(const LocalFileInfo&, const CString&, int) override { return CString(); }
  CString UploadWithDigest(const CString&, int, const CString&, int64_t, const CString&) override {
    return CString();
  }
  CString UploadFile(const CString&, int, const CString&) override { return CString(); }
  void ApplySendOfflineFile(const CString&, const CString&, const CString&, int64_t,
                            const ResultDelegate& completion, AsyContext* context) override;
  CString UploadTempFile(const CString&, int, const CString&, const ResultDelegate& completion,
                         AsyContext* context) override;
  CString ForwardFile(const CString&, const CString&, const CString&, int64_t, int,
                      const CString&) override {
    return CString();
  }
  CString SendLocalFile(const CString&, const CString&, int) override { return CString(); }
  void ReceiveFile(const ServerFile&, const CString&, const ResultDelegate& completion,
                   AsyContext* context) override;
  void SaveAs(const CString&, const CString&) override {}
  CString DownloadWithHandler(const CString&, const CString&, const CString&,
                              const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadFile(const CString& url, const CString& localPath,
                       const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadTempFile(const CString&, const CString&, const CString&) override {
    return CString();
  }
  CString DownloadThumbnail(const CString&, const CString&, const ResultDelegate& completion,
                            AsyContext* context) override;
  CString DownloadUrl(const CString&, const CString&, const ResultDelegate& completion,
                      AsyContext* context) override;
  CString AddIncomingRecord(const TransferItem&) override { return CString(); }
  void PingPeer(const CString&, const ResultDelegate& completion, AsyContext* context) override;
  CString SendOnlineFile(const LocalFileInfo&, const CString&) override { return CString(); }
  void CancelTransfer(const CString&) override {}
  void StopTransfer(const CString&) override {}
  void StartTransfer(const CString&) override {}
  void IgnoreOfflineFiles(const std::vector<CString>&) override {}
  CString UploadImage(const CString&, int, const ResultDelegate& completion,
                      AsyContext* context) override;
  CString SwitchToOnline(const CString&) override { return CString(); }

  // For tests.
  const CString& Token() const { return token_; }
  size_t WaitingCount() const { return waiting_.size(); }
  size_t TransferCount() const { return records_.size(); }
  static void SetHttpTimeoutForTests(int seconds);

  struct Job;

 private:
  // The token job of both graphs: ask for a token and report event 23.
  void OnTokenJob(int32_t argument, int32_t* result);
  // Sends applyDownloadToken unless one is out and younger than the block time.
  void ApplyToken();
  void OnTokenAnswer(AsyContext* context, void* answer);
  void OnDisConnect(int reason);
  void Start(const CString& id);
  void OnJobDone(void* job);
  // Ends a transfer: the record goes and the completion gets the code.
  void Finish(const CString& id, int code);
  void SetStage(const CString& id, int32_t stage);

  IRuvClient* client_ = nullptr;
  ITrdDispatch* dispatch_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;

  TransferLimits limits_;
  std::map<CString, TransferItem> records_;
  RequestTable completions_;  // by transfer id
  CString token_;
  std::deque<CString> waiting_;  // ids waiting for a token, in arrival order
  bool requestOut_ = false;
  uint32_t lastRequestTick_ = 0;
  bool reportEvent23_ = false;
};
