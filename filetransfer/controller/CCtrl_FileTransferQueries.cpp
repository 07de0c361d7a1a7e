// The controller's queries: chat-room file counts and lists, the user's files on the
// server, the offline-file application, the peer's reachability and ignored files.
// Each carries its caller's completion through the protocol request.
#include <cassert>
#include <memory>

#include "core/module/RequestTable.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"

namespace {

// The files of a list answer that were not uploaded from this very client.
template <typename File, typename Convert>
void Collect(TransferListResult& out, int32_t code, const std::vector<File>& files,
             CString File::*uploader, Convert convert) {
  // The offline and the chat-room list share one result, so a failure of either leaves Code at -1
  // and a later success does not reset it. Files that came with a failed answer are still
  // collected.
  if (code != 0) out.Code = -1;
  for (const File& f : files) {
    TransferItem item;
    // The converter both tests the uploader and fills the item; false drops the file.
    if (convert(f.*uploader, item, f)) out.Items.push_back(std::move(item));
  }
}

// The time range and page of a query, in a protocol query's form.
template <typename Query>
Query PageOf(const TransferQuery& query) {
  // The page goes to each list separately: with MaxNumber 20 both lists are asked for 20, so the
  // merged result can hold 40 items.
  Query out;
  out.Start = query.Start;
  out.End = query.End;
  out.Ascending = query.Ascending;
  out.StartIndex = query.StartIndex;
  out.MaxNumber = query.MaxNumber;
  return out;
}

}  // namespace

// Takes ownership of the caller's context: it is deleted with the CbContext, so the caller must
// not delete it.
std::unique_ptr<CCtrl_FileTransfer::CbContext> CCtrl_FileTransfer::CbContext::Make(
    const ResultDelegate& completion, AsyContext* context) {
  auto cb = std::make_unique<CbContext>();
  cb->Completion = completion;
  cb->Context = context;
  return cb;
}

// The result is borrowed: the handlers here pass the address of a local, so a completion must copy
// what it wants to keep.
void CCtrl_FileTransfer::CbContext::Deliver(void* result) const {
  if (!Completion.IsEmpty()) Completion(Context, result);
}

void CCtrl_FileTransfer::QueryChatRoomFileCount(const CString& roomJid,
                                                const ResultDelegate& completion,
                                                AsyContext* context) {
  auto cb = CbContext::Make(completion, context);
  // Without a protocol layer the answer handler runs at once, before this method returns. The cb
  // stays owned here, so it and the caller's context are freed after the completion has run.
  if (!proto_) return OnRoomCount(cb.get(), nullptr);
  proto_->GetChatRoomSharedCount(roomJid, ResultDelegate(this, &CCtrl_FileTransfer::OnRoomCount),
                                 cb.release());
}

void CCtrl_FileTransfer::OnRoomCount(CbContext* cb, const ProtoCountResult* in) {
  TransferCountResult out;
  // Null stands for a request that could not be made; the result then keeps its default values.
  if (in) {
    out.Code = in->Code;
    out.Count = in->Count;
  }
  cb->Deliver(&out);
}

void CCtrl_FileTransfer::GetChatRoomFiles(const CString& roomJid, int startIndex, int maxNumber,
                                          const ResultDelegate& completion,
                                          AsyContext* context) {
  auto cb = CbContext::Make(completion, context);
  if (!proto_) return OnRoomFiles(cb.get(), nullptr);
  proto_->GetChatRoomShared(roomJid, startIndex, maxNumber,
                            ResultDelegate(this, &CCtrl_FileTransfer::OnRoomFiles), cb.release());
}

// Unlike GetAllFiles, this list keeps the user's own desktop uploads. Without the data layer each
// file still yields an item, left at its defaults.
void CCtrl_FileTransfer::OnRoomFiles(CbContext* cb, const ChatRoomFileListResult* in) {
  TransferListResult out;
  if (in) {
    out.Code = in->Code;
    for (const ChatRoomFileInfo& f : in->Files) {
      TransferItem item;
      if (data_) data_->FromChatRoomFile(item, f);
      out.Items.push_back(std::move(item));
    }
  }
  cb->Deliver(&out);
}

void CCtrl_FileTransfer::GetAllFiles(const TransferQuery& query, const ResultDelegate& completion,
                                     AsyContext* context) {
  // Both requests' contexts point to this one collector and do not own it; FinishAllFiles frees it
  // once both parts are done.
  auto* collector = new AllFilesCollector;
  collector->RequestId = NextRequestId();
  collector->Result.Code = 0;
  if (!requests_.Add(collector->RequestId, context, completion)) {
    delete context;
    delete collector;
    return;
  }
  if (!proto_) {
    collector->Result.Code = -1;
    // Both flags must be set, or FinishAllFiles would return without delivering the -1.
    collector->OfflineDone = collector->ChatRoomDone = true;
    FinishAllFiles(collector);
    return;
  }
  OfflineFilesQuery offline = PageOf<OfflineFilesQuery>(query);
  offline.StatusFlags = query.OnlyUnprocessed ? 1 : 0;
  // Set before the offline request goes out: with OnlyUnprocessed no chat-room request follows, so
  // the offline answer alone must finish the query.
  collector->ChatRoomDone = query.OnlyUnprocessed != 0;
  proto_->GetOfflineFiles(offline, ResultDelegate(this, &CCtrl_FileTransfer::OnAllFilesOffline),
                          new GetAllFileContext(collector));
  // Reads the query, not the collector, which is already freed if the offline answer arrived
  // during the call above.
  if (query.OnlyUnprocessed) return;
  proto_->GetOwnChatRoomShared(PageOf<OwnChatRoomQuery>(query), ResultDelegate(this, &CCtrl_FileTransfer::OnAllFilesChatRoom),
                               new GetAllFileContext(collector));
}

void CCtrl_FileTransfer::OnAllFilesOffline(GetAllFileContext* context,
                                           const OfflineFileListResult* list) {
  AllFilesCollector* collector = context->Collector;
  Collect(collector->Result, list->Code, list->Files, &OfflineFileInfo::Operator,
          [this](const CString& who, TransferItem& item, const OfflineFileInfo& f) {
            if (IsOwnPcJid(who)) return false;  // known here already
            if (data_) data_->FromOfflineFile(item, f);
            return true;
          });
  // Set only after the files are merged, since FinishAllFiles may deliver and free the collector,
  // which must not be touched afterwards.
  collector->OfflineDone = true;
  FinishAllFiles(collector);
}

// The counterpart of OnAllFilesOffline. The two answers may come in either order, and the merged
// items stand in the order of arrival.
void CCtrl_FileTransfer::OnAllFilesChatRoom(GetAllFileContext* context,
                                            const ChatRoomFileListResult* list) {
  AllFilesCollector* collector = context->Collector;
  Collect(collector->Result, list->Code, list->Files, &ChatRoomFileInfo::Uploader,
          [this](const CString& who, TransferItem& item, const ChatRoomFileInfo& f) {
            if (IsOwnPcJid(who)) return false;
            if (data_) data_->FromChatRoomFile(item, f);
            return true;
          });
  collector->ChatRoomDone = true;
  FinishAllFiles(collector);
}

// Called after each part: the first of two answers finds the other flag false and returns, the
// second delivers. The collector is freed after Fire returns, so the result lives only as long as
// the completion's call.
void CCtrl_FileTransfer::FinishAllFiles(AllFilesCollector* collector) {
  assert(collector);
  if (!collector->OfflineDone || !collector->ChatRoomDone) return;
  std::unique_ptr<AllFilesCollector> owned(collector);
  requests_.Fire(collector->RequestId, &collector->Result);
}

void CCtrl_FileTransfer::ApplySendOfflineFile(const CString& digest, const CString& receiverJid,
                                              const CString& name, int64_t size,
                                              const ResultDelegate& completion,
                                              AsyContext* context) {
  auto cb = CbContext::Make(completion, context);
  if (!proto_) {
    // OnApplySendOffline reads its answer without a null test, so a default-built one is passed;
    // its default Code is what the caller gets.
    UploadAnswer failed;
    return OnApplySendOffline(cb.get(), &failed);
  }
  proto_->ApplySendOfflineFile(name, receiverJid, size, digest,
                               ResultDelegate(this, &CCtrl_FileTransfer::OnApplySendOffline),
                               cb.release());
}

void CCtrl_FileTransfer::OnApplySendOffline(CbContext* cb, const UploadAnswer* answer) {
  TransferCodeResult out;
  out.Code = answer->Code;
  cb->Deliver(&out);
}

void CCtrl_FileTransfer::PingPeer(const CString& peerFullJid, const ResultDelegate& completion,
                                  AsyContext* context) {
  auto cb = CbContext::Make(completion, context);
  // The peer is asked to reach this client's own HTTP server, so with no peer-to-peer handler or
  // an empty server address no ping is sent and a default answer is delivered.
  const CString base = online_ ? online_->ServerAddress() : CString();
  if (!proto_ || base.IsEmpty()) {
    ProtoCodeResult failed;
    return OnPingAnswer(cb.get(), &failed);
  }
  // "ping/" is joined to the address as it stands; no separator is added.
  proto_->PingHttpServer(peerFullJid, base + u"ping/",
                         ResultDelegate(this, &CCtrl_FileTransfer::OnPingAnswer), cb.release());
}

void CCtrl_FileTransfer::OnPingAnswer(CbContext* cb, const ProtoCodeResult* answer) {
  TransferCodeResult out;
  out.Code = answer->Code;
  cb->Deliver(&out);
}

// The caller gets no result: the answer goes to a handler that does nothing, and without a
// protocol layer no request is made.
void CCtrl_FileTransfer::IgnoreOfflineFiles(const std::vector<CString>& fileIds) {
  if (proto_)
    proto_->IgnoreOfflineFile(fileIds, ResultDelegate(this, &CCtrl_FileTransfer::OnIgnoredAnswer),
                              nullptr);
}
