// The controller's pushes: the file services' announcements and the peer-to-peer
// handler's reports, each turned into notice records and signals. Nothing is stored.
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"

bool CCtrl_FileTransfer::IsOwnPcJid(const CString& fullJid) const {
  CString bare, resource;
  SplitFullJid(fullJid, bare, resource);
  return resource == kResourcePc && bare == OwnBareJid();
}

void CCtrl_FileTransfer::OnChatRoomFilePush(const ChatRoomFileInfo* file) {
  if (!file || !data_) return;
  // Only this client's own upload is known here already; other users' desktop
  // clients share the resource.
  if (IsOwnPcJid(file->Uploader)) return;
  TransferItem notice;
  data_->FromChatRoomFile(notice, *file);
  OnFileNotice.Fire(notice);
  OnChatRoomFileCreated.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineCreatedPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Receiver = OwnBareJid();
  OnFileNotice.Fire(notice);
  OnOfflineFilesCreated.Fire(std::vector<TransferItem>{notice});
}

void CCtrl_FileTransfer::FireOfflineStatus(const OfflineFileInfo* file,
                                           Signal<const TransferItem&>& signal,
                                           TransferResult result) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  notice.Stage = kStageFinished;
  notice.Result = result;
  signal.Fire(notice);
  OnOfflineFileStatus.Fire(notice);
}

void CCtrl_FileTransfer::OnOfflineReceivedPush(const OfflineFileInfo* file) {
  FireOfflineStatus(file, OnOfflineFileReceived, kResultSuccess);
}

void CCtrl_FileTransfer::OnOfflineRefusedPush(const OfflineFileInfo* file) {
  // Refused by the receiver: cancelled for the sender, refused for the receiver.
  const bool sentByMe = file && BareJidOf(file->Sender) == OwnBareJid();
  FireOfflineStatus(file, OnOfflineFileRefused, sentByMe ? kResultCancelIn : kResultCancelOut);
}

void CCtrl_FileTransfer::OnOfflineDeletedPush(const OfflineFileInfo* file) {
  FireOfflineStatus(file, OnOfflineFileDeleted, kResultGone);
}

void CCtrl_FileTransfer::OnOfflineSentPush(const OfflineFileInfo* file) {
  if (!file || !data_) return;
  TransferItem notice;
  data_->FromOfflineFile(notice, *file);
  CString bare, resource;
  SplitFullJid(notice.Sender, bare, resource);
  if (resource == kResourcePc) {
    notice.Result = kResultSuccess;
    OnOfflineFileSentHere.Fire(notice);
    // This client's own send, told of before the server answered it (the server held
    // the content already): the answer gives the transfer this file's id, and the
    // transfer's message is the file's.
    if (bare == OwnBareJid() && AwaitsFileId(notice)) return;
  }
  OnFileNotice.Fire(notice);
}

bool CCtrl_FileTransfer::AwaitsFileId(const TransferItem& notice) {
  if (notice.Digest.IsEmpty()) return false;
  for (const auto& [id, r] : data_->GetAll()) {
    if (r.Direction == TransferItem::kOutgoing && r.Type == notice.Type && r.XmppId.IsEmpty() &&
        r.Digest == notice.Digest && BareJidOf(r.Receiver) == BareJidOf(notice.Receiver)) {
      return true;
    }
  }
  return false;
}

void CCtrl_FileTransfer::OnOfflineIgnoredPush(const std::vector<OfflineFileInfo>*) {}

void CCtrl_FileTransfer::OnOnlineFileRecord(const ServerFile* file) {
  if (!file) return;
  TransferItem notice;
  FillFromServerFile(notice, *file);
  notice.Id = file->Id;
  notice.Type = kTypeOnline;
  if (const auto* f = dynamic_cast<const SessionFile*>(file)) {
    if (file->GetKind() == ServerFile::kChatRoom) {
      notice.GroupId = JoinJid({f->FromAs, f->FromAsRes});
    } else {
      notice.Sender = JoinJid({f->From, f->FromRes});
    }
    notice.Receiver = JoinJid({f->To, f->ToRes});
  }
  OnFileNotice.Fire(notice);
}

// ---- the peer-to-peer handler's reports ----

void CCtrl_FileTransfer::OnHandlerStage(CString id, int32_t stage) {
  OnStateChanged.Fire(id, stage);
}

void CCtrl_FileTransfer::OnHandlerProgress(CString, CString id, int64_t bytes, int64_t size,
                                           int32_t speed) {
  OnProgress.Fire(id, size, static_cast<double>(speed),
                  size > 0 ? static_cast<double>(bytes) / static_cast<double>(size) : 0.0);
}

void CCtrl_FileTransfer::OnHandlerNotice(CString id, CString peer) {
  OnOnlineOfferWithdrawn.Fire(id, peer);
}
