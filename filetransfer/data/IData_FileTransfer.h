#pragma once
// The logged-in user's transfer records by transfer id. Records of the stored kinds
// (Types 1, 3 and 5) are mirrored into the transfer store. Iterators stay valid
// until the next change of the map. UI thread.
//
// Types: 0 plain download, 1 offline file, 2 chat image, 3 chat-room file, 4 head
// image, 5 temp file, 6 online (peer-to-peer) file. Stages: 0 announced, 1 created,
// 2 digest, 3 digest failed, 4 waiting, 5 connecting, 6 transferring, 7 ended,
// 8 finished. Results: 0 none, 1 success, 2 failed, 3 cancelled (outgoing), 4
// cancelled or refused (incoming), 5 gone on the server, 7 not http, 8 size mismatch
// or refused upload, 9 other.

#include <cstdint>
#include <map>
#include <vector>

#include "filetransfer/proto/TransferFileInfo.h"
#include "platform/base/CString.h"
#include "session/records/TransferItem.h"

using TransferMap = std::map<CString, TransferItem>;
using TransferIter = TransferMap::iterator;

enum TransferType : int32_t {
  kTypeDownload = 0,
  kTypeOffline = 1,
  kTypeChatImage = 2,
  kTypeChatRoom = 3,
  kTypeHeadImage = 4,
  kTypeTemp = 5,
  kTypeOnline = 6,
};

class IData_FileTransfer {
 public:
  virtual ~IData_FileTransfer() = default;

  virtual TransferIter CreateForwardRecord(const CString& digest, const CString& peer, int type,
                                           const CString& name, int64_t size,
                                           const CString& localPath) = 0;
  virtual TransferIter CreateSendRecord(const CString& path, const CString& peer, int type) = 0;
  virtual TransferIter CreateUploadRecord(const CString& digest, const CString& mimeType, int type,
                                          const CString& name, int64_t size,
                                          const CString& userData) = 0;
  virtual TransferIter CreateUploadRecordFromPath(const CString& path, const CString& mimeType,
                                                  int type, const CString& userData) = 0;
  virtual TransferIter CreateDownloadRecord(const CString& path, const CString& url,
                                            const CString& userData) = 0;
  // Fill a record without storing it.
  virtual void FromOfflineFile(TransferItem& record, const OfflineFileInfo& file) = 0;
  virtual void FromChatRoomFile(TransferItem& record, const ChatRoomFileInfo& file) = 0;
  virtual int Find(const CString& id, TransferIter& out) = 0;
  // 1 inserted, 0 an existing record updated (State, Direction, DownloadCount,
  // Result, and FilePath when updatePath is set).
  virtual int Set(const TransferItem& record, TransferIter& out, int updatePath) = 0;
  // Empty Ids get new ones, written into the list; the whole list is stored.
  virtual void SetMany(std::vector<TransferItem>& records) = 0;
  virtual void Delete(const CString& id) = 0;
  virtual int FindByXmppId(const CString& xmppId, TransferIter& out) = 0;
  virtual const TransferMap& GetAll() = 0;
};
