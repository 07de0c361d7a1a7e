#pragma once
// The file-transfer module's XMPP protocol layer: its IQ requests to the file store
// ("wyvfs"), the chat-room service and the privacy service, the online-file requests
// to a peer's full JID, the server's file pushes and the peers' online-file requests.
//
// Every request is (arguments, completion, context): the completion is called once
// on the UI thread with (context, result record) and the context is deleted after
// it. Every result record starts with Code: 0 for an answer of type "result" that
// holds the expected element, -1 otherwise (also on time-out).

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "filetransfer/ctrl/FileTransferRecords.h"
#include "filetransfer/proto/TransferFileInfo.h"
#include "platform/base/CString.h"
#include "session/records/ServerFile.h"

struct StanzaHeader;

struct ProtoCodeResult {
  int32_t Code = -1;
};

struct TokenResult {
  int32_t Code = -1;
  CString Token;
};

// Answer of applyUploadImg, applyUploadTempFile, applySendOfflineFile and
// applySendChatRoomShared.
struct UploadAnswer {
  int32_t Code = -1;
  int32_t NoUpload = 0;  // 1: the store already holds a file with this digest
  CString FileId;
  CString Url;  // the upload address, or the stored file's address with NoUpload
};

struct TranspondResult {
  int32_t Code = -1;
  CString NewId;
  CString SrcId;
  CString Receiver;
};

struct OfflineFileListResult {
  int32_t Code = -1;
  std::vector<OfflineFileInfo> Files;
};

struct ChatRoomFileListResult {
  int32_t Code = -1;
  std::vector<ChatRoomFileInfo> Files;
};

struct ProtoCountResult {
  int32_t Code = -1;
  int32_t Count = 0;
};

struct DownloadedResult {
  int32_t Code = -1;
  CString Id;
  int32_t DownloadCount = 0;
};

struct LimitsResult {
  int32_t Code = -1;
  TransferLimits Limits;
};

// Upload kinds of ApplyUpload (the transfer Types): 4 head image, 2 chat image,
// anything else a temp file.
struct OwnChatRoomQuery {
  Poco::LocalDateTime Start;
  Poco::LocalDateTime End;
  int32_t Ascending = 0;
  int32_t StartIndex = 0;
  int32_t MaxNumber = 1000;
};

// Status flags: 1 active, 2 dead, 4 received, 8 refused.
struct OfflineFilesQuery {
  CString PeerJid;
  Poco::LocalDateTime Start;
  Poco::LocalDateTime End;
  int32_t Ascending = 0;
  int32_t StartIndex = 0;
  int32_t MaxNumber = 1000;
  int32_t StatusFlags = 0;
};

class IProto_FileTransfer {
 public:
  virtual ~IProto_FileTransfer() = default;

  virtual void ApplyDownloadToken(const ResultDelegate& done, AsyContext* context) = 0;
  virtual void ApplyUpload(const CString& name, int type, const CString& mimeType, int64_t size,
                           const CString& digest, const ResultDelegate& done,
                           AsyContext* context) = 0;
  virtual void ApplySendOfflineFile(const CString& name, const CString& receiverJid, int64_t size,
                                    const CString& digest, const ResultDelegate& done,
                                    AsyContext* context) = 0;
  virtual void ReceivedOfflineFile(const CString& fileId, const ResultDelegate& done,
                                   AsyContext* context) = 0;
  virtual void RefuseOfflineFile(const CString& fileId, const ResultDelegate& done,
                                 AsyContext* context) = 0;
  virtual void DelOfflineFile(const CString& fileId, const ResultDelegate& done,
                              AsyContext* context) = 0;
  virtual void IgnoreOfflineFile(const std::vector<CString>& fileIds, const ResultDelegate& done,
                                 AsyContext* context) = 0;
  virtual void TranspondOfflineFile(const CString& srcId, const CString& receiverJid,
                                    const ResultDelegate& done, AsyContext* context) = 0;
  virtual void GetUnProcessedOfflineFiles(const ResultDelegate& done, AsyContext* context) = 0;
  virtual void GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber,
                                 const ResultDelegate& done, AsyContext* context) = 0;
  virtual void GetOwnChatRoomShared(const OwnChatRoomQuery& query, const ResultDelegate& done,
                                    AsyContext* context) = 0;
  // start and end: calendar times in seconds.
  virtual void GetOfflineFilesCount(const CString& peerJid, int64_t start, int64_t end,
                                    const ResultDelegate& done, AsyContext* context) = 0;
  virtual void GetOfflineFile(const std::vector<CString>& fileIds, const ResultDelegate& done,
                              AsyContext* context) = 0;
  virtual void GetOfflineFiles(const OfflineFilesQuery& query, const ResultDelegate& done,
                               AsyContext* context) = 0;
  virtual void ApplySendChatRoomShared(const CString& name, int64_t size, const CString& roomJid,
                                       const CString& digest, const ResultDelegate& done,
                                       AsyContext* context) = 0;
  virtual void DownloadedChatRoomShared(const CString& fileId, const ResultDelegate& done,
                                        AsyContext* context) = 0;
  virtual void GetChatRoomSharedCount(const CString& roomJid, const ResultDelegate& done,
                                      AsyContext* context) = 0;
  virtual void GetSystemProperties(const ResultDelegate& done, AsyContext* context) = 0;
  virtual void SendOnlineFile(const ServerFile& file, const CString& peerFullJid,
                              const ResultDelegate& done, AsyContext* context) = 0;
  virtual void CancelOnlineFile(const CString& peerFullJid, const CString& fileId,
                                const ResultDelegate& done, AsyContext* context) = 0;
  virtual void PingHttpServer(const CString& peerFullJid, const CString& serverAddr,
                              const ResultDelegate& done, AsyContext* context) = 0;

  // Pushes of the file store and the chat-room service; each record lives only
  // during the fire.
  Signal<const ChatRoomFileInfo*> OnChatRoomFileCreated;
  Signal<const OfflineFileInfo*> OnOfflineFileCreated;
  Signal<const OfflineFileInfo*> OnOfflineFileReceived;
  Signal<const OfflineFileInfo*> OnOfflineFileRefused;
  Signal<const OfflineFileInfo*> OnOfflineFileDeleted;
  Signal<const OfflineFileInfo*> OnOfflineFileSent;
  Signal<const std::vector<OfflineFileInfo>*> OnOfflineFilesIgnored;
  // Requests of a peer's client: an offered file (with the request's header, for
  // the reply) and a withdrawn one (file id, the peer's full JID).
  Signal<const OnlineFile*, const StanzaHeader*> OnOnlineFileOffered;
  Signal<CString, CString> OnOnlineFileCancelled;
};
