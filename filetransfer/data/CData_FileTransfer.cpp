/*
 * Keeps the user's transfer records in a map by id, with a store behind it. Each Create method
 * fills a local record and hands it to Set, which gives it an id if it has none, inserts a copy
 * and hands back the iterator to that copy. The two From methods only translate a file description
 * into a record, so nothing is kept until it goes through Set or SetMany. The map is filled from
 * the store after login and emptied at logout, while the stored rows stay.
 */
#include "filetransfer/data/CData_FileTransfer.h"

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "session/proto/ProtoHelpers.h"
#include "session/records/JidParts.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

void CData_FileTransfer::Init() {
  // A store given through UseStore beforehand is kept. Without a session neither the load job nor
  // the logout handler is set up, so LoadStored and Forget must then be called directly.
  if (!store_) store_ = GetModule<IStorage_FileTransfer>();
  session_ = GetModule<ICtrl_UserSession>();
  if (!session_) return;
  session_->AddJob(1, {kEventDatabasesReady}, MakeDelegate(this, &CData_FileTransfer::OnLoadJob),
                   0);
  session_->OnLogout.Connect(MakeDelegate(this, &CData_FileTransfer::OnLogout));
}

void CData_FileTransfer::OnLoadJob(int32_t, int32_t*) { LoadStored(); }

void CData_FileTransfer::LoadStored() {
  if (!store_) return;
  std::vector<TransferItem> rows;
  store_->GetAll(rows);
  for (const TransferItem& row : rows) records_.emplace(row.Id, row);
}

void CData_FileTransfer::OnLogout(int) { Forget(); }

void CData_FileTransfer::Forget() { records_.clear(); }

CString CData_FileTransfer::OwnBareJid() const {
  if (!ownBareJidForTests_.IsEmpty()) return ownBareJidForTests_;
  IData_UserSession* data = GetModule<IData_UserSession>();
  return data ? data->GetLoginInfo().BareJid : CString();
}

namespace {
// The file's name as the path has it: a name without a dot has no extension to join
// back ("Makefile", not "Makefile."), which the upload then looked for in vain.
CString NameInPath(const CString& path) { return path.Mid(path.ReverseFind(u'/') + 1); }
}  // namespace

void CData_FileTransfer::OwnOutgoing(TransferItem& record) const {
  record.Sender = OwnBareJid();
  record.CreateDate = GetServerNow();
  record.Direction = TransferItem::kOutgoing;
}

void CData_FileTransfer::FillFromLocalPath(TransferItem& record, const CString& path) {
  CString base, extension;
  SplitFilePath(path, record.FilePath, base, extension);
  // The name is what follows the last slash: "/tmp/a.txt" gives "a.txt". Without a slash
  // ReverseFind gives -1, Mid starts at 0 and the whole path is the name.
  record.Name = NameInPath(path);
  record.Size = GetFileSize64(path);
}

TransferIter CData_FileTransfer::CreateForwardRecord(const CString& digest, const CString& peer,
                                                     int type, const CString& name, int64_t size,
                                                     const CString& localPath) {
  TransferItem record;
  OwnOutgoing(record);
  record.Digest = digest;
  record.Name = name;
  record.Size = size;
  // Nothing is read from disk here: name and size are the caller's, and the local path supplies
  // only the folder.
  if (!localPath.IsEmpty()) {
    CString base, extension;
    SplitFilePath(localPath, record.FilePath, base, extension);
  }
  // Types 1 and 3 have a place for the peer, Receiver for a contact and GroupId for a room; with
  // another type neither that field nor Type is set.
  if (type == kTypeOffline) {
    record.Receiver = peer;
    record.Type = kTypeOffline;
  } else if (type == kTypeChatRoom) {
    record.GroupId = peer;
    record.Type = kTypeChatRoom;
  }
  TransferIter it;
  Set(record, it, 0);
  return it;
}

TransferIter CData_FileTransfer::CreateSendRecord(const CString& path, const CString& peer,
                                                  int type) {
  TransferItem record;
  FillFromLocalPath(record, path);
  OwnOutgoing(record);
  if (type == kTypeOffline) {
    record.Receiver = peer;
    record.Type = kTypeOffline;
  } else if (type == kTypeChatRoom) {
    record.GroupId = peer;
    record.Type = kTypeChatRoom;
  }
  TransferIter it;
  Set(record, it, 0);
  return it;
}

TransferIter CData_FileTransfer::CreateUploadRecord(const CString& digest, const CString& mimeType,
                                                    int type, const CString& name, int64_t size,
                                                    const CString& userData) {
  TransferItem record;
  record.Id = NewGuidString();
  OwnOutgoing(record);
  record.Digest = digest;
  record.MimeType = mimeType;
  // The type is taken as given and decides whether Set also writes to the store: a temp file (5)
  // is stored, a chat image (2) lives in the map only.
  record.Type = type;
  record.Name = name;
  record.Size = size;
  record.UserData = userData;
  TransferIter it;
  Set(record, it, 0);
  return it;
}

TransferIter CData_FileTransfer::CreateUploadRecordFromPath(const CString& path,
                                                            const CString& mimeType, int type,
                                                            const CString& userData) {
  TransferItem record;
  FillFromLocalPath(record, path);
  OwnOutgoing(record);
  record.Id = NewGuidString();
  record.MimeType = mimeType;
  record.Type = type;
  record.UserData = userData;
  TransferIter it;
  Set(record, it, 0);
  return it;
}

// The size is not known from the arguments and stays at its default. Type 0 is not a stored type,
// so Set keeps this record in memory only and logout drops it.
TransferIter CData_FileTransfer::CreateDownloadRecord(const CString& path, const CString& url,
                                                      const CString& userData) {
  TransferItem record;
  CString base, extension;
  SplitFilePath(path, record.FilePath, base, extension);
  record.Name = NameInPath(path);
  record.Type = kTypeDownload;
  record.Receiver = OwnBareJid();
  record.Url = url;
  record.CreateDate = GetServerNow();
  record.Direction = TransferItem::kIncoming;
  record.UserData = userData;
  TransferIter it;
  Set(record, it, 0);
  return it;
}

void CData_FileTransfer::FromOfflineFile(TransferItem& record, const OfflineFileInfo& file) {
  // An empty file id leaves the record's own id in place, while XmppId takes the file's id even
  // then.
  if (!file.Id.IsEmpty()) record.Id = file.Id;
  record.XmppId = file.Id;
  record.Name = file.Name;
  record.Size = file.Size;
  record.Sender = file.Sender;
  record.Receiver = file.Receiver;
  record.Url = file.Url;
  record.CreateDate = file.CreateTime;
  record.Digest = file.Digest;
  record.Type = kTypeOffline;
  record.State = file.Status;
  CString receiverBare, receiverResource;
  SplitFullJid(file.Receiver, receiverBare, receiverResource);
  // The receiver is checked first: a file addressed to the user is incoming whoever sent it, and
  // the operator counts only when the receiver is somebody else.
  if (receiverBare == OwnBareJid()) {
    record.Direction = TransferItem::kIncoming;
    return;
  }
  // Only the operator's resource matters: none or "uc" gives outgoing, another one such as "phone"
  // gives incoming.
  CString operatorBare, operatorResource;
  SplitFullJid(file.Operator, operatorBare, operatorResource);
  // A file the user sent from another device shows as incoming here.
  record.Direction = operatorResource.IsEmpty() || operatorResource == u"uc"
                         ? TransferItem::kOutgoing
                         : TransferItem::kIncoming;
}

void CData_FileTransfer::FromChatRoomFile(TransferItem& record, const ChatRoomFileInfo& file) {
  record.Id = file.Id;
  record.XmppId = file.Id;
  record.Name = file.Name;
  record.Size = file.Size;
  record.Sender = file.Uploader;
  record.Receiver = OwnBareJid();
  record.Url = file.Url;
  record.Digest = file.Digest;
  record.CreateDate = file.CreateTime;
  record.DownloadCount = file.DownloadCount;
  record.State = file.IsProcessed ? 16 : 1;
  record.GroupId = file.ChatRoom;
  record.Type = kTypeChatRoom;
  record.Direction = TransferItem::kIncoming;
}

int CData_FileTransfer::Find(const CString& id, TransferIter& out) {
  // On a miss this is end(), so the iterator may be dereferenced only after a return of 1.
  out = records_.find(id);
  return out != records_.end() ? 1 : 0;
}

int CData_FileTransfer::Set(const TransferItem& record, TransferIter& out, int updatePath) {
  if (!record.Id.IsEmpty()) {
    auto it = records_.find(record.Id);
    if (it != records_.end()) {
      TransferItem& stored = it->second;
      stored.State = record.State;
      stored.Direction = record.Direction;
      stored.DownloadCount = record.DownloadCount;
      stored.Result = record.Result;
      if (updatePath) stored.FilePath = record.FilePath;
      // The merged record goes to the store, not the argument, so fields that are not copied, such
      // as Name or Url, keep their earlier values there too. The type tested is also the one
      // already held.
      if (IsStoredType(stored.Type) && store_) store_->Set(stored);
      out = it;
      return 0;
    }
  }
  TransferItem copy = record;
  // The argument is const, so a new id goes into the copy; the caller reads it from the iterator.
  if (copy.Id.IsEmpty()) copy.Id = NewGuidString();
  out = records_.emplace(copy.Id, copy).first;
  if (IsStoredType(copy.Type) && store_) store_->Set(copy);
  return 1;
}

void CData_FileTransfer::SetMany(std::vector<TransferItem>& records) {
  for (TransferItem& record : records) {
    // The id is settled before the map and the store see the record, so both use the same key. An
    // id that occurs twice is inserted first and then updated: with states 1 and 6 the map ends at
    // 6.
    if (record.Id.IsEmpty()) record.Id = NewGuidString();
    auto it = records_.find(record.Id);
    if (it == records_.end()) {
      records_.emplace(record.Id, record);
    } else {
      it->second.State = record.State;
      it->second.Direction = record.Direction;
      it->second.DownloadCount = record.DownloadCount;
      it->second.Result = record.Result;
    }
  }
  if (store_) store_->SetMany(records);
}

void CData_FileTransfer::Delete(const CString& id) {
  records_.erase(id);
  if (store_) store_->Delete(id);
}

int CData_FileTransfer::FindByXmppId(const CString& xmppId, TransferIter& out) {
  out = records_.end();
  // The Create methods leave XmppId unset, so an empty search text would match an unrelated
  // record.
  if (xmppId.IsEmpty()) return 0;
  // XmppId is not the map's key, so the records are walked in id order and the lowest id wins
  // among several matches.
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->second.XmppId == xmppId) {
      out = it;
      return 1;
    }
  }
  return 0;
}
