#pragma once
// The file items of chat messages: their bytes go through the file-transfer
// module, the message carries only the item's attributes. Before a message goes out
// its pictures and voice clips are uploaded (the message waits for them); when a
// message comes in its pictures and voice clips are fetched; transfer notices
// become local facts about the items. UI thread.

#include <map>
#include <set>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"
#include "im/proto/IProto_Im.h"
#include "session/records/ImMsg.h"
#include "session/records/TransferItem.h"

class ICtrl_FileTransfer;
class IStorage_Im;
struct TransferCodeResult;
struct UploadImageResult;

struct PendingFiles {
  int Total = 0;
  int Finished = 0;
  int Succeeded = 0;
  ImMsg Msg;
};

using PendingFilesDelegate = Delegate<PendingFiles&>;

// "MsgId" + the transfer id: the message that shows an offline, online or room file.
CString MsgIdKey(const CString& transferId);
// The file kind's "FileType": 1 "Offline", 3 "ChatRoom", 6 "Online", else empty.
CString FileKindText(int kind);
// The message that shows a transfer.
void BuildFileMessage(const TransferItem& record, ArchivedMessage& out);

class ImMsgFileTransfer {
 public:
  class ItemIdContext : public AsyContext {
   public:
    ItemIdContext(const CString& msgId, const CString& itemId) : MsgId(msgId), ItemId(itemId) {}
    CString MsgId;
    CString ItemId;
  };

  void Setup(ICtrl_FileTransfer* files, IStorage_Im* storage, const PendingFilesDelegate& onSent,
             const PendingFilesDelegate& onItemChanged);

  // 1 when picture or voice uploads started and the message must wait for them.
  int DealMsgFileOut(ImMsg& msg);
  // 1 when downloads of the message's pictures or voice clips are pending.
  int DealMsgFileIn(ImMsg& msg);
  // Fetches again, under the same bound, the pictures of the message whose files are not
  // here (a fetch that failed or was cut). 1 when a fetch of the message's pictures runs
  // (one already running is not doubled).
  int FetchMissingPictures(ImMsg& msg);
  void OnUploadDone(ItemIdContext* context, const UploadImageResult* upload);
  void OnDownloadDone(ItemIdContext* context, const TransferCodeResult* code);
  void OnTransferNotice(CString transferId, int32_t code);
  // Starts receiving the file of the message's first item into folder, offered under
  // name (the item's when empty); the path the file transfer picked, empty when nothing
  // started.
  CString ReceiveFile(const ImMsg& msg, const CString& folder, const CString& name);

  bool HasPending(const CString& msgId) const { return pending_.count(msgId) != 0; }

 private:
  void Complete(const CString& msgId, bool sent);
  // Starts the item's download into a new temporary file; false when there is nothing to fetch.
  bool Fetch(const CString& msgId, ImMsgItem& item, const CString& type);
  // Waits for the message's `count` downloads; 1 when there are any.
  int Track(const ImMsg& msg, int count);

  ICtrl_FileTransfer* files_ = nullptr;
  IStorage_Im* storage_ = nullptr;
  PendingFilesDelegate onSent_;
  PendingFilesDelegate onItemChanged_;
  std::map<CString, PendingFiles> pending_;
  // Pictures fetched again run only so many at once (each is a connection of its own):
  // a chat opened on a long history of missing ones would otherwise start them all.
  static constexpr int kRefetchesAtOnce = 16;
  int refetching_ = 0;
  std::map<CString, int> refetchedOf_;  // message id -> its pictures in refetching_
  // Media folders whose part files an earlier run left were emptied of them (once a
  // run, before its first fetch there).
  std::set<CString> swept_;
};
