#pragma once
// The file-transfer protocol layer. UI thread, except the HTTP attempts of a peer's
// reachability test, which run on a worker thread of their own.
//
// Pushes are believed only from the server's file service ("wyvfs"), the chat-room
// service or the server itself; online-file requests only from a user of the own
// domain. A reachability test posts only to a plain "http://" address whose host is
// an IP literal and whose path is the peer server's ping path, with the attempts and
// the time-out bounded and at most a few tests at once (the others wait their turn,
// only so many of one user).

#include <atomic>
#include <deque>
#include <memory>

#include "core/module/IModule.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "session/proto/IqFormats.h"
#include "session/proto/StanzaHeader.h"

class IRuvClient;
class ITrdDispatch;
class IData_UserSession;
class TiXmlElement;
struct IqResult;

class CProto_FileTransfer : public IProto_FileTransfer, public ModuleBase<CProto_FileTransfer> {
 public:
  static constexpr int kTimeoutMs = 40000;
  // A list of files answered by the server keeps so many (the first); the rest is left
  // out before it is parsed, whatever page was asked for.
  static constexpr size_t kMaxListedFiles = 2000;
  static constexpr int kPingTimeoutMs = 1000;
  static constexpr int kMaxPingAttempts = 10;
  static constexpr int kMaxPingSeconds = 5;
  static constexpr int kMaxPingsAtOnce = 4;
  // Pings asked for while kMaxPingsAtOnce run wait their turn, this many at most.
  static constexpr int kMaxPingsWaiting = 64;
  // Of them, this many from one user, so that others' pings still find a place.
  static constexpr int kMaxPingsWaitingPerPeer = 16;

  // A peer's reachability test on its way to the worker and back.
  class PingContext : public AsyContext {
   public:
    CString ServerAddr;
    int TimeoutSeconds = 1;
    int Attempts = 1;
    StanzaHeader Header;
    int Reached = 0;
    IqRefusal Refusal = IqRefusal::kRemoteServerTimeout;  // the answer unless reached
    CProto_FileTransfer* Owner = nullptr;
  };

  void Init() override;

  void ApplyDownloadToken(const ResultDelegate& done, AsyContext* context) override;
  void ApplyUpload(const CString& name, int type, const CString& mimeType, int64_t size,
                   const CString& digest, const ResultDelegate& done,
                   AsyContext* context) override;
  void ApplySendOfflineFile(const CString& name, const CString& receiverJid, int64_t size,
                            const CString& digest, const ResultDelegate& done,
                            AsyContext* context) override;
  void ReceivedOfflineFile(const CString& fileId, const ResultDelegate& done,
                           AsyContext* context) override;
  void RefuseOfflineFile(const CString& fileId, const ResultDelegate& done,
                         AsyContext* context) override;
  void DelOfflineFile(const CString& fileId, const ResultDelegate& done,
                      AsyContext* context) override;
  void IgnoreOfflineFile(const std::vector<CString>& fileIds, const ResultDelegate& done,
                         AsyContext* context) override;
  void TranspondOfflineFile(const CString& srcId, const CString& receiverJid,
                            const ResultDelegate& done, AsyContext* context) override;
  void GetUnProcessedOfflineFiles(const ResultDelegate& done, AsyContext* context) override;
  void GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber,
                         const ResultDelegate& done, AsyContext* context) override;
  void GetOwnChatRoomShared(const OwnChatRoomQuery& query, const ResultDelegate& done,
                            AsyContext* context) override;
  void GetOfflineFilesCount(const CString& peerJid, int64_t start, int64_t end,
                            const ResultDelegate& done, AsyContext* context) override;
  void GetOfflineFile(const std::vector<CString>& fileIds, const ResultDelegate& done,
                      AsyContext* context) override;
  void GetOfflineFiles(const OfflineFilesQuery& query, const ResultDelegate& done,
                       AsyContext* context) override;
  void ApplySendChatRoomShared(const CString& name, int64_t size, const CString& roomJid,
                               const CString& digest, const ResultDelegate& done,
                               AsyContext* context) override;
  void DownloadedChatRoomShared(const CString& fileId, const ResultDelegate& done,
                                AsyContext* context) override;
  void GetChatRoomSharedCount(const CString& roomJid, const ResultDelegate& done,
                              AsyContext* context) override;
  void GetSystemProperties(const ResultDelegate& done, AsyContext* context) override;
  void SendOnlineFile(const ServerFile& file, const CString& peerFullJid,
                      const ResultDelegate& done, AsyContext* context) override;
  void CancelOnlineFile(const CString& peerFullJid, const CString& fileId,
                        const ResultDelegate& done, AsyContext* context) override;
  void PingHttpServer(const CString& peerFullJid, const CString& serverAddr,
                      const ResultDelegate& done, AsyContext* context) override;

  // Inbound paths (public for tests).
  void OnMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);
  void OnIqRequest(const StanzaHeader* header, const std::string* xml, int* handled);

  // Whether a peer's ping address may be tried (see above).
  static bool IsAllowedPingAddress(const CString& url);
  // Parsers of answer payloads (public for tests).
  static void ReadOfflineFiles(const TiXmlElement* list, std::vector<OfflineFileInfo>& out);
  static void ReadChatRoomFiles(const TiXmlElement* list, const CString& roomJid,
                                std::vector<ChatRoomFileInfo>& out);
  static void ReadUploadAnswer(const TiXmlElement* answer, const char* storedChild,
                               UploadAnswer& out);
  static void ReadLimits(const TiXmlElement* answer, TransferLimits& out);

  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }
  // The time-out every instance made afterwards starts with (a shortened one for test
  // runs of the program; kTimeoutMs otherwise).
  static void SetDefaultRequestTimeout(int ms) { defaultTimeoutMs_ = ms; }
  void SetPingTimeout(int ms) { pingTimeoutMs_ = ms; }
  size_t PendingRequests() const { return requests_.Size(); }
  int PingsRunning() const { return pingsRunning_.load(); }
  size_t PingsWaiting() const { return pingsWaiting_.size(); }

 private:
  // Kinds of answer parsing.
  enum Answer {
    kCodeOnly,
    kToken,
    kUpload,
    kUploadChatRoom,
    kTranspond,
    kOfflineList,
    kChatRoomList,
    kOwnChatRoomList,
    kCount,
    kDownloaded,
    kLimits,
  };
  class RequestContext : public AsyContext {
   public:
    RequestContext(int32_t id, Answer kind, const char* path)
        : AsyContext(id), Kind(kind), Path(path) {}
    Answer Kind;
    const char* Path;
  };

  CString Domain() const;
  void Send(const CString& service, const CString& ns, const CString& payload, Answer kind,
            const char* path, const ResultDelegate& done, AsyContext* context);
  void SendToPeer(const CString& peerFullJid, const CString& request, int timeoutMs,
                  const ResultDelegate& done, AsyContext* context);
  void OnAnswer(RequestContext* context, const IqResult* answer);
  void Fail(int32_t id, Answer kind);
  void OnPingRequest(const StanzaHeader& header, const TiXmlElement* request);
  // Whether a ping of this peer (full JID) may wait for its turn.
  bool RoomToWait(const CString& fromJid) const;
  void StartPing(PingContext* ping);
  void RunPing(PingContext* ping);
  void PingDone(PingContext* done);

  IRuvClient* client_ = nullptr;
  ITrdDispatch* dispatch_ = nullptr;
  IData_UserSession* session_ = nullptr;
  RequestTable requests_;
  static inline std::atomic<int> defaultTimeoutMs_{kTimeoutMs};
  int timeoutMs_ = defaultTimeoutMs_.load();
  int pingTimeoutMs_ = kPingTimeoutMs;
  std::atomic<int> pingsRunning_{0};
  std::deque<std::unique_ptr<PingContext>> pingsWaiting_;  // UI thread
};
