#pragma once
// The file-transfer controller: the program's only entry point for files. It owns
// the download token, the connection queue (five worker transfers at once), the
// digest service, the transfer limits and the transfer handlers, and carries each
// transfer from its request to its end through the protocol layer, the worker jobs
// and the transfer engine. UI thread only.
//
// Every completion is called exactly once: also when a transfer is stopped,
// cancelled, gone on the server, or fails for want of a download token.

#include <map>
#include <memory>

#include "core/containers/LimitedQueue.h"
#include "core/module/IModule.h"
#include "filetransfer/controller/TransferAuth.h"
#include "filetransfer/ctrl/ICmnFileService.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "filetransfer/handlers/NormalFileHandler.h"
#include "filetransfer/handlers/OnlineHandler.h"
#include "filetransfer/jobs/IFileTransfer.h"

class FileDigest;
class ICtrl_UserSession;
class IData_FileTransfer;
class IData_UserSession;
class IProto_FileTransfer;
class IRuvClient;
class IStorage_FileTransfer;
class ITrans_FileTransfer;
class ITrdDispatch;
struct OfflineFileInfo;
struct ChatRoomFileInfo;

class CCtrl_FileTransfer : public ICtrl_FileTransfer,
                           public ICmnFileService,
                           public ModuleBase<CCtrl_FileTransfer> {
 public:
  static constexpr int kQueueLimit = 5;
  static constexpr int kMaxRetries = 3;
  static constexpr int kUploadedBytesSeconds = 5;
  // The file service's port on the server (the server's HTTP plug-ins' port).
  static constexpr int kFileServicePort = 9090;

  class IdContext : public AsyContext {
   public:
    explicit IdContext(const CString& id) : Id(id) {}
    CString Id;
  };
  // A caller's completion and context carried through a protocol request.
  class CbContext : public AsyContext {
   public:
    ResultDelegate Completion;
    AsyContext* Context = nullptr;
    ~CbContext() override { delete Context; }
  };
  class QueryOffsetContext : public AsyContext {
   public:
    CString Url;
    ResultDelegate Completion;
    AsyContext* Context = nullptr;
    int64_t Bytes = 0;
    int Success = 0;
    ~QueryOffsetContext() override { delete Context; }
  };
  struct AllFilesCollector {
    int32_t RequestId = 0;
    bool OfflineDone = false;
    bool ChatRoomDone = false;
    TransferListResult Result;
  };
  class GetAllFileContext : public AsyContext {
   public:
    explicit GetAllFileContext(AllFilesCollector* c) : Collector(c) {}
    AllFilesCollector* Collector;
  };

  CCtrl_FileTransfer();
  ~CCtrl_FileTransfer() override;

  void Init() override;

  // ---- ICtrl_FileTransfer ----
  int FindTransfer(const CString& id, TransferItem& out) override;
  const TransferItem* FindTransferByPath(const CString& path) override;
  int IsOnlineTransfer(const CString& id) override;
  int ReservedOperation(const CString&, int) override { return 0; }
  const TransferLimits& GetLimits() override { return limits_; }
  int SetUIState(const CString& id, int value) override;
  void SetUserData(const CString& id, const CString& text) override;
  void QueryChatRoomFileCount(const CString& roomJid, const ResultDelegate& completion,
                              AsyContext* context) override;
  void GetChatRoomFiles(const CString& roomJid, int startIndex, int maxNumber,
                        const ResultDelegate& completion, AsyContext* context) override;
  void GetAllFiles(const TransferQuery& query, const ResultDelegate& completion,
                   AsyContext* context) override;
  int SendFileWithId(const CString& id, const LocalFileInfo& file, const CString& peerJid,
                     int online) override;
  CString SendFile(const LocalFileInfo& file, const CString& peerJid, int online) override;
  CString UploadWithDigest(const CString& digest, int type, const CString& name, int64_t size,
                           const CString& userData) override;
  CString UploadFile(const CString& path, int type, const CString& userData) override;
  void ApplySendOfflineFile(const CString& digest, const CString& receiverJid,
                            const CString& name, int64_t size, const ResultDelegate& completion,
                            AsyContext* context) override;
  CString UploadTempFile(const CString& path, int type, const CString& mimeType,
                         const ResultDelegate& completion, AsyContext* context) override;
  CString ForwardFile(const CString& digest, const CString& peerJid, const CString& name,
                      int64_t size, int type, const CString& localPath) override;
  CString SendLocalFile(const CString& path, const CString& peerJid, int type) override;
  void ReceiveFile(const ServerFile& file, const CString& localPath,
                   const ResultDelegate& completion, AsyContext* context) override;
  void SaveAs(const CString& id, const CString& path) override;
  CString DownloadWithHandler(const CString& localPath, const CString& url, const CString& query,
                              const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadFile(const CString& url, const CString& localPath,
                       const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadTempFile(const CString& url, const CString& localPath,
                           const CString& userData) override;
  CString DownloadThumbnail(const CString& url, const CString& localPath,
                            const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadUrl(const CString& url, const CString& localPath,
                      const ResultDelegate& completion, AsyContext* context) override;
  CString AddIncomingRecord(const TransferItem& record) override;
  void PingPeer(const CString& peerFullJid, const ResultDelegate& completion,
                AsyContext* context) override;
  CString SendOnlineFile(const LocalFileInfo& file, const CString& peerFullJid) override;
  void CancelTransfer(const CString& id) override;
  void StopTransfer(const CString& id) override;
  void StartTransfer(const CString& id) override;
  void IgnoreOfflineFiles(const std::vector<CString>& fileIds) override;
  CString UploadImage(const CString& localPath, int kind, const ResultDelegate& completion,
                      AsyContext* context) override;
  CString SwitchToOnline(const CString& id) override;

  // ---- ICmnFileService ----
  void ReplaceHost(CString& url) override;
  int AddDownloadToken(CString& url) override;
  void AppendQuery(CString& url, const CString& text) override;
  void DoDigest(const CString& path, const ResultDelegate& completion,
                AsyContext* context) override;
  void QueryUploadedBytes(const CString& url, const ResultDelegate& completion,
                          AsyContext* context) override;
  void ParseFileAnswer(const CString& json, CString& id, CString& downloadUrl) override;
  void RefreshToken() override;
  int32_t MapState(int32_t jobCode) override;

  // The peer-to-peer handler (not owned); its signals are connected here.
  void SetOnlineHandler(IOnlineFileHandler* handler);

  // The file service's port, where download tokens go (tests run it elsewhere).
  void SetFileServicePort(int port) { fileServicePort_ = port; }

  // For tests.
  TransferAuth& Auth() { return auth_; }
  LimitedQueue& Queue() { return queue_; }
  size_t PendingCompletions() const { return requests_.Size(); }

 private:
  enum CompletionKind { kCodeCompletion, kTempCompletion };

  // Engine and worker events.
  void OnWorkerStarted(CString id);
  void OnWorkerProgress(CString id, int64_t position, int64_t total, int32_t speed);
  void OnWorkerFinished(CString id, const FileJobResult& result);
  void OnEngineProgress(CString id, double speed, double fraction, int64_t total);
  void OnStageChanged(CString id, int32_t stage);
  void AfterStageChange(const CString& id, int32_t oldStage);
  void OnUploadDone(const CString& id);
  void OnDownloadDone(const CString& id);
  void OnQueueStart(const CString* id);
  void OnPostedStart(void* argument);

  // Sends.
  void ApplyUpload(const CString& id, const CString& digest);
  void OnDigestDone(AsyContext* context, void* result);
  void OnTempDigestDone(AsyContext* context, void* result);
  void OnApplyAnswer(AsyContext* context, void* result);
  void OnTempUploadAnswer(AsyContext* context, void* result);
  void StartUpload(const CString& id, int64_t offset);
  int64_t QueryUploadedBytesNow(const CString& url);
  void FailTransfer(const CString& id, const CString& why);
  void LogTransferFailure(const TransferItem& record, int httpStatus, const CString& error);
  void ParseUploadAnswer(TransferItem& record, const CString& text);
  void ParseTempUploadAnswer(const CString& text, CString& url, int64_t& size);
  void StartDigest(const CString& id, const CString& path, bool temp);
  void StartQueuedDownload(const CString& id);
  // A worker download of an incoming record, held to the size and digest offered.
  int StartJobDownload(const TransferItem& record, const CString& url);

  // Token.
  void OnTokenJob(int32_t argument, int32_t* result);
  void OnTokenJobDone(AsyContext* context, void* result);
  void OnTokenReady(const CString& token, const std::deque<CString>& waiting);
  int AddTokenToRecordUrl(int append, const TransferItem& record, CString& url);
  // The URL at the file service's own address and port: the only place a token goes.
  void ToFileService(CString& url);

  // Session.
  void OnConnect();
  void OnDisConnect(int reason);
  void OnLimits(AsyContext* context, void* result);
  // After a restart: unfinished server-relayed transfers of the store go on by range;
  // those that cannot are shown as failed.
  void OnResumeJob(int32_t argument, int32_t* result);
  void OnPostedResume(void* argument);
  void ResumeInterrupted();

  // Pushes.
  void OnChatRoomFilePush(const ChatRoomFileInfo* file);
  void OnOfflineCreatedPush(const OfflineFileInfo* file);
  void OnOfflineReceivedPush(const OfflineFileInfo* file);
  void OnOfflineRefusedPush(const OfflineFileInfo* file);
  void OnOfflineDeletedPush(const OfflineFileInfo* file);
  void OnOfflineSentPush(const OfflineFileInfo* file);
  void OnOfflineIgnoredPush(const std::vector<OfflineFileInfo>* files);
  void OnOnlineFileRecord(const ServerFile* file);
  void OnHandlerStage(CString id, int32_t stage);
  void OnHandlerProgress(CString key, CString id, int64_t bytes, int64_t size, int32_t speed);
  void OnHandlerNotice(CString id, CString peer);

  // Queries.
  void OnAllFilesOffline(AsyContext* context, void* result);
  void OnAllFilesChatRoom(AsyContext* context, void* result);
  void FinishAllFiles(AllFilesCollector* collector);
  void OnRoomCount(AsyContext* context, void* result);
  void OnRoomFiles(AsyContext* context, void* result);
  void OnApplySendOffline(AsyContext* context, void* result);
  void OnPingAnswer(AsyContext* context, void* result);
  void OnIgnoredAnswer(AsyContext*, void*) {}
  void OnUploadedBytesDone(void* argument);
  static void RunUploadedBytes(void*, void* argument);

  // Records.
  TransferItem* Find(const CString& id);
  void Fire(const CString& id, int32_t stage);
  void Keep(const CString& id, const ResultDelegate& completion, AsyContext* context,
            CompletionKind kind);
  void Deliver(const CString& id, bool success);
  void DumpFiles();
  CString OwnBareJid() const;
  CString OwnFullJid() const;

  IData_FileTransfer* data_ = nullptr;
  IStorage_FileTransfer* store_ = nullptr;
  IFileTransfer* jobs_ = nullptr;
  ITrans_FileTransfer* trans_ = nullptr;
  IProto_FileTransfer* proto_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* user_ = nullptr;
  IRuvClient* client_ = nullptr;
  ITrdDispatch* dispatch_ = nullptr;

  LimitedQueue queue_{kQueueLimit};
  TransferAuth auth_;
  std::unique_ptr<FileDigest> digest_;
  RequestTable requests_;
  std::map<CString, CompletionKind> kinds_;
  TransferLimits limits_;
  NormalFileHandler normal_;
  IOnlineFileHandler* online_ = nullptr;
  std::unique_ptr<OnlineHandler> ownOnline_;
  bool tokenJobDue_ = false;
  int fileServicePort_ = kFileServicePort;
};
