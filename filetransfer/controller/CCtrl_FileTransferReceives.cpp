// The controller's receives: offered files (held to what the offer said), plain
// downloads through the transfer engine, and the handlers' downloads and uploads.
#include <filesystem>

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/text/Guid.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/store/IStorage_FileTransfer.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/records/JidParts.h"

namespace {

// A completion that fails before its transfer exists.
void FailAtOnce(const ResultDelegate& completion, AsyContext* context) {
  // The completion runs with a default-constructed result before the caller's own method returns,
  // so it may be called before the empty path or id comes back. The context is deleted here
  // because no record exists that could take it over.
  TransferCodeResult failed;
  if (!completion.IsEmpty()) completion(context, &failed);
  delete context;
}

// Session files are kept as kTypeTemp, one of the three types that ClaimRecordTarget and
// StartJobDownload treat as offered. A kind that falls to the default becomes a plain download,
// without a claimed name and without a size or digest to be held to.
TransferType TypeOf(const ServerFile& file) {
  switch (file.GetKind()) {
    case ServerFile::kOffline: return kTypeOffline;
    case ServerFile::kChatRoom: return kTypeChatRoom;
    case ServerFile::kSession: return kTypeTemp;
    default: return kTypeDownload;
  }
}

}  // namespace

// Id, Direction, Type and the folder are left to the caller. The name set here is the offered one;
// ReceiveFile replaces it later with the name that was really picked.
void CCtrl_FileTransfer::FillFromServerFile(TransferItem& record, const ServerFile& file) {
  record.Name = file.Name;
  record.Url = file.Url;
  record.Digest = file.Digest;
  record.Size = file.Size;
  record.CreateDate = file.CreateTime;
}

// Returns the path picked for the file, or an empty string when the receive is refused. An
// offline, chat-room or session file gets a reserved name, then a record, then a kept completion,
// and only then a place in the download queue.
CString CCtrl_FileTransfer::ReceiveFile(const ServerFile& file, const CString& folderIn,
                                        const ResultDelegate& completion, AsyContext* context) {
  CString folder = folderIn;
  // Paths are built as FilePath + Name with nothing between them, so the folder must end in a
  // slash: "/home/a" becomes "/home/a/". An empty folder stays empty, as a slash would turn it
  // into the root.
  if (!folder.IsEmpty() && folder.Right(1) != u"/") folder += u"/";
  if (file.GetKind() == ServerFile::kOnline) {
    // The online handler is given neither the completion nor the context, so the context ends
    // here.
    delete context;
    if (!online_ || file.Id.IsEmpty()) return CString();
    const CString picked = targets_.Reserve(folder, file.Name, file.Id);
    online_->ReceiveFile(static_cast<const OnlineFile&>(file), picked);
    // Not taken (no such offer standing, or taken before under another name): the
    // name picked is not its.
    const TransferItem* r = Find(file.Id);
    // The record, not the reservation, tells where the file goes. Only an incoming online record
    // under this id counts; otherwise the path is empty and the reserved name is given back below.
    const CString landed = r && r->Type == kTypeOnline && r->Direction == TransferItem::kIncoming
                               ? r->FilePath + r->Name
                               : CString();
    if (landed != picked) targets_.Release(picked, file.Id);
    return landed;
  }
  if (!data_ || file.Id.IsEmpty()) {
    FailAtOnce(completion, context);
    return CString();
  }
  CString target;
  int64_t goesOnFrom = 0;
  if (TransferItem* running = Find(file.Id)) {
    // Already on its way: a second receive would write the same file twice.
    if (IsUnderway(running->Stage)) {
      FailAtOnce(completion, context);
      return CString();
    }
    // Offered again into the same folder: it goes on in the part file its earlier
    // attempt left, under its own name, not beside them under a new one.
    const CString earlier = running->FilePath + running->Name;
    const CString part = PartPath(earlier);
    // Going on needs a part file and no finished file of that name. With a part of 4096 bytes,
    // goesOnFrom becomes 4096, travels in CompleteSize and ends up as the offset of the download
    // job.
    if (running->Direction == TransferItem::kIncoming && running->FilePath == folder &&
        !running->Name.IsEmpty() && PathTaken(part) && !PathTaken(earlier)) {
      target = earlier;
      goesOnFrom = GetFileSize64(part);
      LogPrint(u"FileTransfer: %s goes on in %s at %I64d", file.Id, part, goesOnFrom);
    }
    // The names held by the earlier attempt are freed before a new one is reserved, so that it
    // does not stand in its own way. The old record's path was copied above, since its pointer
    // must not be used after the delete.
    targets_.ReleaseOwner(running->Id);
    data_->Delete(file.Id);
  }
  // The owner is file.Id, the same id under which ClaimRecordTarget asks for the name further
  // down.
  if (target.IsEmpty()) target = targets_.Reserve(folder, file.Name, file.Id);
  TransferItem record;
  record.Id = record.XmppId = file.Id;
  FillFromServerFile(record, file);
  record.Direction = TransferItem::kIncoming;
  // Only session files carry sender and receiver; for other kinds both stay empty. The cast gives
  // null for them instead of failing.
  if (const auto* f = dynamic_cast<const SessionFile*>(&file)) {
    record.Sender = JoinJid({f->From, f->FromRes});
    record.Receiver = JoinJid({f->To, f->ToRes});
    if (file.GetKind() == ServerFile::kChatRoom) record.GroupId = JoinJid({f->FromAs, f->FromAsRes});
  }
  record.Type = TypeOf(file);
  // The folder goes to the first argument and the name to the last. This overwrites the offered
  // name, which may differ from the reserved one.
  SplitDirFile(record.FilePath, target, record.Name);
  record.CompleteSize = goesOnFrom;
  // Called before the record is handed to the data, since it may change the folder, the name and
  // CompleteSize.
  ClaimRecordTarget(record);
  TransferIter it;
  data_->Set(record, it, 1);
  const CString id = record.Id;
  const CString picked = record.FilePath + record.Name;
  // The completion is kept before the start, because a start can fail the transfer at once and
  // FailTransfer then reports through Deliver.
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, kStageCreated);
  // Stored as started: after a restart it goes on from its part file.
  if (TransferItem* r = Find(id); r && store_) store_->Set(*r);
  StartQueuedDownload(id);
  return picked;
}

// Makes sure that an offered file writes only under a name it holds. A held name with no finished
// file is left alone. If a finished file has appeared there, the record moves to a new name and
// takes its part file along. If the name is held by another, the record moves and begins again at
// byte 0.
void CCtrl_FileTransfer::ClaimRecordTarget(TransferItem& r) {
  if (r.Direction != TransferItem::kIncoming || r.FilePath.IsEmpty() || r.Name.IsEmpty()) return;
  // Only offered files are written under a part name and kept by their record.
  if (r.Type != kTypeOffline && r.Type != kTypeChatRoom && r.Type != kTypeTemp) return;
  const CString path = r.FilePath + r.Name;
  const bool held = targets_.Hold(path, r.Id);
  if (held && !PathTaken(path)) return;
  // The new name is reserved while the old one is still held; the old one is released only after
  // the part file has been moved.
  const CString moved = targets_.Reserve(r.FilePath, r.Name, r.Id);
  if (held) {
    // The error_code overloads report through this variable instead of throwing, so a failed
    // rename costs only the bytes already received.
    std::error_code error;
    const std::filesystem::path part(CStringToUtf8(PartPath(path)));
    if (std::filesystem::exists(part, error)) {
      // The new name's part file is not there (the pick passes over those).
      std::filesystem::rename(part, std::filesystem::path(CStringToUtf8(PartPath(moved))), error);
      // The received bytes are not under the new part name, so an offset kept here would leave a
      // hole at the start of the file.
      if (error) r.CompleteSize = 0;
    }
    targets_.Release(path, r.Id);
  } else {
    // The part file beside that name is another transfer's.
    r.CompleteSize = 0;
  }
  LogPrint(u"FileTransfer: %s taken, %s goes to %s", path, r.Id, moved);
  SplitDirFile(r.FilePath, moved, r.Name);
}

// The path is read from the record, so this must be called before the record is deleted. Without a
// record it does nothing.
void CCtrl_FileTransfer::ReleaseRecordTarget(const CString& id) {
  const TransferItem* r = Find(id);
  if (r && r->Direction == TransferItem::kIncoming) targets_.Release(r->FilePath + r->Name, id);
}

// Takes a transfer from its record to a running job: claim the name, get the token, take a queue
// place, start the job. It can stop at the token or at the queue, and OnTokenReady calls it again
// from the top, so each step must bear being repeated.
void CCtrl_FileTransfer::StartQueuedDownload(const CString& id) {
  TransferItem* r = Find(id);
  if (!r) return;
  // A restart writes nothing over what came meanwhile.
  if (r->Direction == TransferItem::kIncoming) {
    const CString before = r->FilePath + r->Name;
    ClaimRecordTarget(*r);
    // Stored again only when the claim moved the file; otherwise a restart would look for the part
    // file under the old name.
    if (r->FilePath + r->Name != before && store_) store_->Set(*r);
  }
  CString url;
  // Without a token the id has been put on the waiting list, and no queue place is taken while it
  // waits. The address is built afresh from the record at each start, so an old token is not
  // carried along.
  if (!AddTokenToRecordUrl(1, *r, url)) return;
  if (!queue_.Add(id)) {
    Fire(id, kStageWaiting);
    return;
  }
  if (StartJobDownload(*r, url)) return;
  // The place taken by Add is given back, or a job that never started would go on counting against
  // the limit.
  queue_.Finish(id);
  FailTransfer(id, u"Download not started");
}

// Returns 0 when no job was started, which the caller turns into a failed transfer. CompleteSize
// is the offset to go on from, 0 for a new file.
int CCtrl_FileTransfer::StartJobDownload(const TransferItem& record, const CString& url) {
  if (!jobs_) return 0;
  const CString path = record.FilePath + record.Name;
  // A plain address names no size; offered files are held to theirs.
  if (record.Type != kTypeOffline && record.Type != kTypeChatRoom && record.Type != kTypeTemp)
    return jobs_->Download(record.Id, path, url, record.CompleteSize, FileJobDelegate(), 0);
  OfferedFile offered;
  offered.Size = record.Size;
  offered.Digest = record.Digest;
  return jobs_->DownloadOffered(record.Id, path, url, record.CompleteSize, offered,
                                FileJobDelegate(), 0);
}

// The handler takes the address first and the local path second, the reverse of the order here.
// Both are CString, so the compiler does not notice a swap.
CString CCtrl_FileTransfer::DownloadWithHandler(const CString& localPath, const CString& url,
                                                const CString& query,
                                                const ResultDelegate& completion,
                                                AsyContext* context) {
  return normal_.DownloadUrl(url, localPath, query, completion, context);
}

CString CCtrl_FileTransfer::DownloadWithHandlerAtMost(const CString& localPath, const CString& url,
                                                      const CString& query, int64_t maxBytes,
                                                      const ResultDelegate& completion,
                                                      AsyContext* context) {
  return normal_.DownloadUrl(url, localPath, query, completion, context, maxBytes);
}

// Each call makes a new id, so uploading the same picture twice gives two separate transfers.
CString CCtrl_FileTransfer::UploadImage(const CString& localPath, int kind,
                                        const ResultDelegate& completion, AsyContext* context) {
  return normal_.UploadFile(NewGuidString(), localPath, kind, completion, context);
}

// Hands a download straight to the engine from byte 0, without taking a place in queue_. A refused
// start goes through FailTransfer, so the completion kept under this id is still told.
void CCtrl_FileTransfer::EngineDownload(const CString& id, const CString& localPath,
                                        const CString& url, int queued,
                                        const DownloadBound& bound) {
  if (!trans_ || !trans_->Download(id, localPath, url, 0, queued, bound.maxBytes, bound.stallMs))
    FailTransfer(id, u"Download not started");
}

// The common path of the download methods with a completion. An id comes back even when the start
// has already failed, so the completion may run before the caller knows the id.
CString CCtrl_FileTransfer::PlainDownload(const CString& url, const CString& localPath,
                                          const ResultDelegate& completion, AsyContext* context,
                                          bool withToken, const DownloadBound& bound) {
  if (!data_) {
    FailAtOnce(completion, context);
    return CString();
  }
  const CString id = data_->CreateDownloadRecord(localPath, url, CString())->first;
  // A bound of 0 or less means no limit and is not noted.
  if (bound.maxBytes > 0) bounded_[id] = bound;
  Keep(id, completion, context, kCodeCompletion);
  Fire(id, kStageCreated);
  CString target = url;
  // Without a token only the host is replaced. With one, the address is built again from the
  // record's Url and sent to the file service's host and port.
  if (!withToken) {
    ReplaceHost(target);
  } else if (TransferItem* r = Find(id); !r || !AddTokenToRecordUrl(1, *r, target)) {
    // OnTokenReady picks this bound up when the token comes. Without the entry the download would
    // take the ordinary queue and lose its limit.
    if (bound.maxBytes > 0) waitingBounds_[id] = bound;
    return id;  // without a token it waits for one
  }
  EngineDownload(id, localPath, target, 0, bound);
  return id;
}

CString CCtrl_FileTransfer::DownloadFile(const CString& url, const CString& localPath,
                                         const ResultDelegate& completion, AsyContext* context) {
  return PlainDownload(url, localPath, completion, context, true);
}

CString CCtrl_FileTransfer::DownloadFileAtMost(const CString& url, const CString& localPath,
                                               int64_t maxBytes, const ResultDelegate& completion,
                                               AsyContext* context) {
  return PlainDownload(url, localPath, completion, context, true, {maxBytes, 0});
}

CString CCtrl_FileTransfer::DownloadThumbnail(const CString& url, const CString& localPath,
                                              const ResultDelegate& completion,
                                              AsyContext* context) {
  // The query becomes part of the record's address, so the token is added after it: "/f" ends as
  // "/f?thumbnail=small&token=...". The address given must therefore have no query of its own.
  return PlainDownload(url + u"?thumbnail=small", localPath, completion, context, true);
}

CString CCtrl_FileTransfer::DownloadUrl(const CString& url, const CString& localPath,
                                        const ResultDelegate& completion, AsyContext* context) {
  return PlainDownload(url, localPath, completion, context, false);
}

CString CCtrl_FileTransfer::DownloadUrlAtMost(const CString& url, const CString& localPath,
                                              int64_t maxBytes, const ResultDelegate& completion,
                                              AsyContext* context, int stallMs) {
  return PlainDownload(url, localPath, completion, context, false, {maxBytes, stallMs});
}

// Has no completion: the caller follows the transfer by its id through OnStateChanged.
CString CCtrl_FileTransfer::DownloadTempFile(const CString& url, const CString& localPath,
                                             const CString& userData) {
  if (!data_) return CString();
  const CString id = data_->CreateDownloadRecord(localPath, url, userData)->first;
  TransferItem* r = Find(id);
  if (!r) return id;
  // Set before the event, so that listeners already see a temp file.
  r->Type = kTypeTemp;
  OnStateChanged.Fire(id, r->Stage);
  CString target = url;
  ReplaceHost(target);
  EngineDownload(id, localPath, target, 0);
  return id;
}

// Points an existing record at a new path and downloads it again from byte 0, whatever was
// received before.
void CCtrl_FileTransfer::SaveAs(const CString& id, const CString& path) {
  TransferItem* r = Find(id);
  if (!r) {
    LogPrint(u"FileTransfer: not find Id %s", id);
    DumpFiles();
    return;
  }
  SplitDirFile(r->FilePath, path, r->Name);
  r->Direction = TransferItem::kIncoming;
  Fire(id, kStageCreated);
  // Listeners of the event may have removed the record, so the earlier pointer is not used again.
  r = Find(id);
  if (!r) return;
  CString url = r->Url;
  // Online files keep their address as it is. For others without a token the id waits, and
  // OnTokenReady later starts it with the path set above.
  if (r->Type != kTypeOnline && !AddTokenToRecordUrl(1, *r, url)) return;
  if (trans_) trans_->Download(id, path, url, 0, 1);
}

CString CCtrl_FileTransfer::SendOnlineFile(const LocalFileInfo& file, const CString& peerFullJid) {
  if (!online_) return CString();
  // The bare address and the resource are passed apart: "ann@host/pc" gives "ann@host" and "pc".
  const JidParts peer = SplitJid(peerFullJid);
  return online_->SendFile(CString(), file.Path, file.Digest, file.Size, peer.Bare,
                           peer.Resource);
}
