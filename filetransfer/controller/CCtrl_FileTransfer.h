#pragma once
// The file-transfer controller: the program's only entry point for files. It owns
// the download token, the connection queue (five worker transfers at once), the
// digest service, the transfer limits and the transfer handlers, and carries each
// transfer from its request to its end through the protocol layer, the worker jobs
// and the transfer engine. UI thread only.
//
// Its code is in one file a responsibility: CCtrl_FileTransfer.cpp (wiring and
// records), ...Service.cpp (common file services, token, connection), ...Queries.cpp,
// ...Sends.cpp, ...Receives.cpp, ...Stages.cpp (start, stop, cancel, resumption and
// the jobs' and engine's reports) and ...Pushes.cpp.
//
// Every completion is called exactly once: also when a transfer is stopped,
// cancelled, gone on the server, or fails for want of a download token.

#include <map>
#include <memory>
#include <set>

#include "core/containers/LimitedQueue.h"
#include "core/module/IModule.h"
#include "filetransfer/controller/ReceiveTargets.h"
#include "filetransfer/controller/TransferAuth.h"
#include "filetransfer/ctrl/ICmnFileService.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "filetransfer/data/TransferCodes.h"
#include "filetransfer/handlers/NormalFileHandler.h"
#include "filetransfer/handlers/OnlineHandler.h"
#include "filetransfer/jobs/IFileTransfer.h"

class FileDigest;
struct FileDigestResult;
struct LimitsResult;
struct ProtoCodeResult;
struct ProtoCountResult;
struct UploadAnswer;
struct OfflineFileListResult;
struct ChatRoomFileListResult;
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

// What the engine holds a plain download to: its size (0: any) and its longest time
// without a byte (0: the engine's own receive time-out).
struct DownloadBound {
  int64_t maxBytes = 0;
  int stallMs = 0;
};

class CCtrl_FileTransfer : public ICtrl_FileTransfer,
                           public ICmnFileService,
                           public ModuleBase<CCtrl_FileTransfer> {
 public:
  static constexpr int kQueueLimit = 5;
  static constexpr int kMaxRetries = 3;
  // A size-bounded download is fetched once more after a refused token, no more: a
  // store that refuses every token ends it. (A record's RetryCount is 1 on its first try.)
  static constexpr int kBoundedAttempts = 2;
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
    static std::unique_ptr<CbContext> Make(const ResultDelegate& completion,
                                           AsyContext* context);
    // The caller's completion with its context, when it has one.
    void Deliver(void* result) const;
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
  void Uninit() override;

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
  CString ReceiveFile(const ServerFile& file, const CString& folder,
                      const ResultDelegate& completion, AsyContext* context) override;
  void SaveAs(const CString& id, const CString& path) override;
  bool ReceiveTargetInUse(const CString& path) override { return targets_.InUse(path); }
  CString DownloadWithHandler(const CString& localPath, const CString& url, const CString& query,
                              const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadFile(const CString& url, const CString& localPath,
                       const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadWithHandlerAtMost(const CString& localPath, const CString& url, const CString& query,
                                    int64_t maxBytes, const ResultDelegate& completion,
                                    AsyContext* context) override;
  CString DownloadFileAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                             const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadTempFile(const CString& url, const CString& localPath,
                           const CString& userData) override;
  CString DownloadThumbnail(const CString& url, const CString& localPath,
                            const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadUrl(const CString& url, const CString& localPath,
                      const ResultDelegate& completion, AsyContext* context) override;
  CString DownloadUrlAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                            const ResultDelegate& completion, AsyContext* context,
                            int stallMs = 0) override;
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
  void WaitForToken(const CString& id) override;
  int32_t MapState(int32_t jobCode) override;
  CString ClaimTarget(const CString& path, const CString& owner) override;
  void ReleaseTarget(const CString& path, const CString& owner) override;

  // The peer-to-peer handler (not owned); its signals are connected here.
  void SetOnlineHandler(IOnlineFileHandler* handler);

  // The file service's port, where download tokens go (tests run it elsewhere).
  void SetFileServicePort(int port) { fileServicePort_ = port; }

  // For tests.
  TransferAuth& Auth() { return auth_; }
  LimitedQueue& Queue() { return queue_; }
  ReceiveTargets& Targets() { return targets_; }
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
  void OnPostedStart(IdContext* posted);
  void OnPostedBoundedStart(IdContext* posted);
  // An HTTP end's log line, token renewal (401) and "gone" (404).
  void NoteHttpEnd(TransferItem& record, int httpStatus, const CString& text);
  // true when the id belongs to a handler, which then stopped or cancelled it.
  bool HandedToHandler(const CString& id, bool stop);

  // Sends.
  CString BeginSend(const CString& id, const CString& path);
  CString BeginDigestedSend(const CString& id, const CString& digest);
  void ApplyUpload(const CString& id, const CString& digest);
  // The record when the digest is there; a failed digest is reported here (null).
  TransferItem* DigestArrived(const CString& id, const FileDigestResult* digest, bool fire);
  void OnDigestDone(IdContext* context, const FileDigestResult* digest);
  void OnTempDigestDone(IdContext* context, const FileDigestResult* digest);
  // The record when the server accepted the upload; a refusal fails it here (null).
  TransferItem* AnswerArrived(const CString& id, const UploadAnswer* answer, bool needFileId);
  void OnApplyAnswer(IdContext* context, const UploadAnswer* answer);
  void OnTempUploadAnswer(IdContext* context, const UploadAnswer* answer);
  // Queued uploads wait for a connection slot; the others start at once.
  void StartUpload(const CString& id, int64_t offset, bool queued = true);
  // Asks the store how much of the upload it has (off the UI thread), then starts it
  // there, unless it was stopped or cancelled meanwhile.
  void StartUploadAtStoredOffset(const CString& id, const CString& url, bool queued = true);
  class OffsetContext : public AsyContext {
   public:
    OffsetContext(const CString& id, bool queued) : Id(id), Queued(queued) {}
    CString Id;
    bool Queued;
  };
  void OnStoredOffset(OffsetContext* context, const UploadedBytesResult* bytes);
  // The store's uploaded-bytes answer for an upload address (any thread).
  static bool FetchUploadedBytes(const CString& url, int64_t& bytes);
  void FailTransfer(const CString& id, const CString& why);
  void LogTransferFailure(const TransferItem& record, int httpStatus, const CString& error);
  void ParseUploadAnswer(TransferItem& record, const CString& text);
  void ParseTempUploadAnswer(const CString& text, CString& url, int64_t& size);
  void StartDigest(const CString& id, const CString& path, bool temp);
  void StartQueuedDownload(const CString& id);
  // An offered file's target is the record's own before it is written: held for it
  // and no file there; else a new name of its own, its part file moved along.
  void ClaimRecordTarget(TransferItem& record);
  // An incoming transfer's attempt ended: its name is free until it starts again.
  void ReleaseRecordTarget(const CString& id);
  // A worker download of an incoming record, held to the size and digest offered.
  int StartJobDownload(const TransferItem& record, const CString& url);
  // A download through the transfer engine (the token appended, or the server's host).
  CString PlainDownload(const CString& url, const CString& localPath,
                        const ResultDelegate& completion, AsyContext* context, bool withToken,
                        const DownloadBound& bound = {});
  void EngineDownload(const CString& id, const CString& localPath, const CString& url, int queued,
                      const DownloadBound& bound = {});
  static void FillFromServerFile(TransferItem& record, const ServerFile& file);

  // Token.
  void OnTokenJob(int32_t argument, int32_t* result);
  void OnTokenJobDone(AsyContext* context, void* result);
  void OnTokenReady(const CString& token, const std::deque<CString>& waiting);
  int AddTokenToRecordUrl(int append, const TransferItem& record, CString& url);
  // The URL at the file service with the token when one is held; 1 then.
  int AppendToken(CString& url);
  // The URL at the file service's own address and port: the only place a token goes.
  void ToFileService(CString& url);

  // Session.
  void OnConnect();
  void OnDisConnect(int reason);
  void OnLogout(int reason);
  void OnLimits(AsyContext* context, const LimitsResult* limits);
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
  // A status push of an offline file: the signal, then OnOfflineFileStatus.
  void FireOfflineStatus(const OfflineFileInfo* file, Signal<const TransferItem&>& signal,
                         TransferResult result);
  // A full JID of this user on a desktop client.
  bool IsOwnPcJid(const CString& fullJid) const;
  // An outgoing transfer of the notice's file to its receiver still waits for the
  // server's answer (the file's id).
  bool AwaitsFileId(const TransferItem& notice);
  void OnHandlerStage(CString id, int32_t stage);
  void OnHandlerProgress(CString key, CString id, int64_t bytes, int64_t size, int32_t speed);
  void OnHandlerNotice(CString id, CString peer);

  // Queries.
  void OnAllFilesOffline(GetAllFileContext* context, const OfflineFileListResult* list);
  void OnAllFilesChatRoom(GetAllFileContext* context, const ChatRoomFileListResult* list);
  void FinishAllFiles(AllFilesCollector* collector);
  void OnRoomCount(CbContext* cb, const ProtoCountResult* count);
  void OnRoomFiles(CbContext* cb, const ChatRoomFileListResult* files);
  void OnApplySendOffline(CbContext* cb, const UploadAnswer* answer);
  void OnPingAnswer(CbContext* cb, const ProtoCodeResult* answer);
  void OnIgnoredAnswer(AsyContext*, void*) {}
  void OnUploadedBytesDone(QueryOffsetContext* query);
  // On a worker thread: touches only its query.
  void RunUploadedBytes(QueryOffsetContext* query);

  // Records.
  TransferItem* Find(const CString& id);
  void Fire(const CString& id, TransferStage stage);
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
  // Size-bounded downloads waiting for a download token: id -> the bound.
  std::map<CString, DownloadBound> waitingBounds_;
  // Size-bounded plain downloads and their bounds: fetched whole in one go or not at all
  // (no file left); tried again, under the same bound, only after a refused token.
  std::map<CString, DownloadBound> bounded_;
  // Uploads waiting for the store's offset before they start.
  std::set<CString> askingOffset_;
  TransferLimits limits_;
  // The names received files are written under; the handlers' too.
  ReceiveTargets targets_;
  NormalFileHandler normal_;
  IOnlineFileHandler* online_ = nullptr;
  std::unique_ptr<OnlineHandler> ownOnline_;
  bool tokenJobDue_ = false;
  int fileServicePort_ = kFileServicePort;
};
