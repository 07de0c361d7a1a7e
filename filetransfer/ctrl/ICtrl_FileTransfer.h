#pragma once
// The file-transfer controller: the program's only entry point for files (chat
// files and pictures, chat-room files, voice clips, avatars, thumbnails, plain
// downloads, peer-to-peer files).
//
// Every operation is called on the UI thread; every completion and signal arrives
// there. A completion is called once as completion(context, result record) and the
// caller's context is deleted after it. Transfer ids are GUID texts.

#include <cstdint>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "filetransfer/ctrl/FileTransferRecords.h"
#include "platform/base/CString.h"
#include "session/records/ServerFile.h"
#include "session/records/TransferItem.h"

class ICtrl_FileTransfer {
 public:
  virtual ~ICtrl_FileTransfer() = default;

  // 1 and a copy of the record when the id is known, else 0.
  virtual int FindTransfer(const CString& id, TransferItem& out) = 0;
  // The first record (by id) whose FilePath followed by Name is the path; null if none.
  virtual const TransferItem* FindTransferByPath(const CString& path) = 0;
  virtual int IsOnlineTransfer(const CString& id) = 0;
  virtual int ReservedOperation(const CString& text, int value) = 0;
  virtual const TransferLimits& GetLimits() = 0;
  virtual int SetUIState(const CString& id, int value) = 0;
  virtual void SetUserData(const CString& id, const CString& text) = 0;
  // Result: TransferCountResult.
  virtual void QueryChatRoomFileCount(const CString& roomJid, const ResultDelegate& completion,
                                      AsyContext* context) = 0;
  // Result: TransferListResult.
  virtual void GetChatRoomFiles(const CString& roomJid, int startIndex, int maxNumber,
                                const ResultDelegate& completion, AsyContext* context) = 0;
  // Result: TransferListResult.
  virtual void GetAllFiles(const TransferQuery& query, const ResultDelegate& completion,
                           AsyContext* context) = 0;
  virtual int SendFileWithId(const CString& id, const LocalFileInfo& file, const CString& peerJid,
                             int online) = 0;
  // The new id, empty when the send cannot start.
  virtual CString SendFile(const LocalFileInfo& file, const CString& peerJid, int online) = 0;
  virtual CString UploadWithDigest(const CString& digest, int type, const CString& name,
                                   int64_t size, const CString& userData) = 0;
  virtual CString UploadFile(const CString& path, int type, const CString& userData) = 0;
  // Result: the answer code (TransferCodeResult).
  virtual void ApplySendOfflineFile(const CString& digest, const CString& receiverJid,
                                    const CString& name, int64_t size,
                                    const ResultDelegate& completion, AsyContext* context) = 0;
  // Result: UploadTempFileResult.
  virtual CString UploadTempFile(const CString& path, int type, const CString& mimeType,
                                 const ResultDelegate& completion, AsyContext* context) = 0;
  virtual CString ForwardFile(const CString& digest, const CString& peerJid, const CString& name,
                              int64_t size, int type, const CString& localPath) = 0;
  virtual CString SendLocalFile(const CString& path, const CString& peerJid, int type) = 0;
  // Receives the offered file into folder, under a name the controller picks there
  // from file.Name (core/file/FileName.h's rule): never a file already there, never a
  // name another transfer writes to. A file an earlier attempt left a part file of in
  // that folder goes on in it under its own name. The path picked; empty when nothing
  // starts. Result: TransferCodeResult (none for a peer's file).
  virtual CString ReceiveFile(const ServerFile& file, const CString& folder,
                              const ResultDelegate& completion, AsyContext* context) = 0;
  virtual void SaveAs(const CString& id, const CString& path) = 0;
  // Whether a receive is writing to path (or its part file), or keeps a part there to go
  // on from: a file the user asked to replace must not be one of those.
  virtual bool ReceiveTargetInUse(const CString& path) = 0;
  // Result: TransferCodeResult.
  virtual CString DownloadWithHandler(const CString& localPath, const CString& url,
                                      const CString& query, const ResultDelegate& completion,
                                      AsyContext* context) = 0;
  // The same, failing (and leaving no file) when the file has more than maxBytes bytes.
  virtual CString DownloadWithHandlerAtMost(const CString& localPath, const CString& url,
                                            const CString& query, int64_t maxBytes,
                                            const ResultDelegate& completion,
                                            AsyContext* context) = 0;
  // A plain download protected by the download token: the URL (on the current
  // server's host, with the token added) into the local path. Returns the new
  // transfer's id. Result: TransferCodeResult, code 0 when the file is complete.
  virtual CString DownloadFile(const CString& url, const CString& localPath,
                               const ResultDelegate& completion, AsyContext* context) = 0;
  // The same, failing (and leaving no file) when the file has more than maxBytes bytes
  // (0: any size).
  virtual CString DownloadFileAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                                     const ResultDelegate& completion, AsyContext* context) = 0;
  virtual CString DownloadTempFile(const CString& url, const CString& localPath,
                                   const CString& userData) = 0;
  // Result: TransferCodeResult.
  virtual CString DownloadThumbnail(const CString& url, const CString& localPath,
                                    const ResultDelegate& completion, AsyContext* context) = 0;
  // Result: TransferCodeResult.
  virtual CString DownloadUrl(const CString& url, const CString& localPath,
                              const ResultDelegate& completion, AsyContext* context) = 0;
  // The same, failing (and leaving no file) when the file has more than maxBytes bytes
  // (0: any size) or goes stallMs without a byte (0: the engine's own receive time-out);
  // a bounded download is not tried again.
  virtual CString DownloadUrlAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                                    const ResultDelegate& completion, AsyContext* context,
                                    int stallMs = 0) = 0;
  // The id when the record was inserted, empty when one with that id existed.
  virtual CString AddIncomingRecord(const TransferItem& record) = 0;
  // Result: TransferCodeResult (0 when the peer reached this client).
  virtual void PingPeer(const CString& peerFullJid, const ResultDelegate& completion,
                        AsyContext* context) = 0;
  virtual CString SendOnlineFile(const LocalFileInfo& file, const CString& peerFullJid) = 0;
  virtual void CancelTransfer(const CString& id) = 0;
  virtual void StopTransfer(const CString& id) = 0;
  virtual void StartTransfer(const CString& id) = 0;
  virtual void IgnoreOfflineFiles(const std::vector<CString>& fileIds) = 0;
  // kind: 1 picture, 0 voice clip, 2 own contact picture. Result: UploadImageResult.
  virtual CString UploadImage(const CString& localPath, int kind, const ResultDelegate& completion,
                              AsyContext* context) = 0;
  virtual CString SwitchToOnline(const CString& id) = 0;

  Signal<CString, int32_t> OnStateChanged;  // transfer id, stage (8: ended)
  // transfer id, total bytes, bytes per second, fraction done (0 to 1)
  Signal<CString, int64_t, double, double> OnProgress;
  Signal<const std::vector<TransferItem>&> OnOfflineFilesCreated;
  Signal<const TransferItem&> OnChatRoomFileCreated;
  Signal<const TransferItem&> OnOfflineFileReceived;
  Signal<const TransferItem&> OnOfflineFileRefused;
  Signal<const TransferItem&> OnOfflineFileDeleted;
  Signal<const TransferItem&> OnFileNotice;
  Signal<const TransferItem&> OnOfflineFileSentHere;
  Signal<const TransferItem&> OnOfflineFileStatus;
  Signal<CString, const TransferItem&> OnIdChanged;  // previous id, the record under its new id
  Signal<CString, CString> OnOnlineOfferWithdrawn;   // file id, peer JID
};
