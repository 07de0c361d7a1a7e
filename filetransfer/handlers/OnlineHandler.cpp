#include "filetransfer/handlers/OnlineHandler.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/module/AsyContext.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/ICmnFileService.h"
#include "filetransfer/data/IData_FileTransfer.h"
#include "filetransfer/data/TransferCodes.h"
#include "filetransfer/jobs/IFileTransfer.h"
#include "filetransfer/proto/IProto_FileTransfer.h"
#include "filetransfer/server/IHttpServer.h"
#include "filetransfer/window/ITrans_FileTransfer.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "session/proto/IqFormats.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/records/PresenceInfo.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

bool SameJid(const CString& a, const CString& b) {
  const JidParts x = SplitJid(a);
  const JidParts y = SplitJid(b);
  return x.Bare.CompareNoCase(y.Bare.GetString()) == 0 && x.Resource == y.Resource;
}

}  // namespace

OnlineHandler::OnlineHandler() = default;

OnlineHandler::~OnlineHandler() {
  Detach();
  if (http_) {
    http_->OnProgress.Disconnect(MakeDelegate(this, &OnlineHandler::OnServerProgress));
    http_->OnBegin.Disconnect(MakeDelegate(this, &OnlineHandler::OnServerBegin));
    http_->OnResult.Disconnect(MakeDelegate(this, &OnlineHandler::OnServerResult));
  }
}

void OnlineHandler::Detach() {
  if (!session_) return;
  session_->OnDisConnect.Disconnect(MakeDelegate(this, &OnlineHandler::OnDisConnect));
  session_->OnLogout.Disconnect(MakeDelegate(this, &OnlineHandler::OnLogout));
  session_ = nullptr;
}

void OnlineHandler::Init(ICmnFileService* service) {
  service_ = service;
  data_ = GetModule<IData_FileTransfer>();
  trans_ = GetModule<ITrans_FileTransfer>();
  jobs_ = GetModule<IFileTransfer>();
  proto_ = GetModule<IProto_FileTransfer>();
  session_ = GetModule<ICtrl_UserSession>();
  user_ = GetModule<IData_UserSession>();
  client_ = GetModule<IRuvClient>();
  http_ = GetModule<IHttpServer>();
  subscribe_ = GetModule<ICtrl_Subscribe>();

  if (trans_) trans_->OnStateChanged.Connect(MakeDelegate(this, &OnlineHandler::OnEngineState));
  if (jobs_) jobs_->OnFinished.Connect(MakeDelegate(this, &OnlineHandler::OnJobFinished));
  if (proto_) {
    proto_->OnOnlineFileOffered.Connect(MakeDelegate(this, &OnlineHandler::OnOffered));
    proto_->OnOnlineFileCancelled.Connect(MakeDelegate(this, &OnlineHandler::OnPeerCancelled));
  }
  if (session_) {
    session_->OnDisConnect.Connect(MakeDelegate(this, &OnlineHandler::OnDisConnect));
    session_->OnLogout.Connect(MakeDelegate(this, &OnlineHandler::OnLogout));
  }
  if (http_) {
    http_->OnProgress.Connect(MakeDelegate(this, &OnlineHandler::OnServerProgress));
    http_->OnBegin.Connect(MakeDelegate(this, &OnlineHandler::OnServerBegin));
    http_->OnResult.Connect(MakeDelegate(this, &OnlineHandler::OnServerResult));
  }
  if (subscribe_) subscribe_->OnPresence.Connect(MakeDelegate(this, &OnlineHandler::OnPresence));
}

CString OnlineHandler::ServerAddress() { return http_ ? http_->GetAddress() : CString(); }

int OnlineHandler::Holds(const CString& id) {
  return FindOffer(id) != pending_.end() || FindRecord(id) ? 1 : 0;
}

// ---- sending ----

CString OnlineHandler::SendFile(const CString& id, const CString& localPath, const CString& digest,
                                int64_t size, const CString& peerBareJid,
                                const CString& peerResource) {
  if (!http_ || !data_ || localPath.IsEmpty() || peerBareJid.IsEmpty()) return CString();
  OnlineFile file;
  file.Id = id.IsEmpty() ? NewGuidString() : id;
  if (file.Id.IsEmpty() || FindOffer(file.Id) != pending_.end() || FindRecord(file.Id))
    return CString();
  if (size == 0) size = GetFileSize64(localPath);

  PublishedFileInfo info;
  info.Path = localPath;
  info.Digest = digest;
  info.Size = size;
  http_->Publish(info, &file);

  file.To = peerBareJid;
  file.ToRes = peerResource;
  const CString ownJid = user_ ? user_->GetLoginInfo().FullJid : CString();
  const JidParts own = SplitJid(ownJid);
  file.From = own.Bare;
  file.FromRes = own.Resource;

  TransferItem record;
  record.Id = file.Id;
  record.Name = file.Name;
  record.Type = kTypeOnline;
  CString name;
  SplitDirFile(record.FilePath, localPath, name);
  record.CreateDate = file.CreateTime;
  record.Direction = TransferItem::kOutgoing;
  record.Receiver = JoinJid({peerBareJid, peerResource});
  record.Sender = ownJid;
  record.Size = file.Size;
  record.Digest = digest;
  record.Url = file.Url;

  // The file is served only to the peer's address, which its client shows by
  // fetching a ping address only it is told; the offer follows.
  const CString ping = http_->AwaitPeer(file.Id);

  pending_.push_back(file);
  TransferIter it;
  data_->Set(record, it, 0);
  if (TransferItem* r = FindRecord(file.Id)) SetStage(*r, kStageCreated);
  if (proto_)
    proto_->PingHttpServer(record.Receiver, ping, ResultDelegate(this, &OnlineHandler::OnPeerReached),
                           new IdContext(file.Id));
  return file.Id;
}

void OnlineHandler::OnPeerReached(IdContext* context, void*) {
  const CString id = context->Id;
  auto offer = FindOffer(id);
  TransferItem* record = FindRecord(id);
  if (offer == pending_.end() || !record || record->Direction != TransferItem::kOutgoing) return;
  const int peer = http_ ? http_->HasPeer(id) : 0;
  if (peer == 1) {
    if (proto_)
      proto_->SendOnlineFile(*offer, record->Receiver,
                             ResultDelegate(this, &OnlineHandler::OnOfferAnswered),
                             new IdContext(id));
    return;
  }
  // Another address fetched the ping URL as well: the peer is asked once more, at a
  // new URL only it is told, and whoever fetches that one alone is served.
  if (peer < 0 && proto_ && repinged_.insert(std::u16string(id.view())).second) {
    LogPrint(u"Online file %s: its ping URL was fetched from more than one address", id.GetString());
    const CString ping = http_->AwaitPeer(id);
    proto_->PingHttpServer(record->Receiver, ping, ResultDelegate(this, &OnlineHandler::OnPeerReached),
                           new IdContext(id));
    return;
  }
  // Whatever the answer said, this client was not reached: nobody could download.
  LogPrint(u"Online file %s: %s cannot reach this client", id.GetString(),
           record->Receiver.GetString());
  record->Result = kResultFailed;
  EndTransfer(id);
}

void OnlineHandler::OnOfferAnswered(IdContext* context, void* answer) {
  const auto* result = static_cast<const ProtoCodeResult*>(answer);
  if (result && result->Code == 0) return;
  const CString id = context->Id;
  TransferItem* record = FindRecord(id);
  // Ended already (withdrawn, refused, failed): it ends only once.
  if (!record || record->Direction != TransferItem::kOutgoing) return;
  // A peer that is fetching the file has the offer, whatever became of its answer.
  if (record->Stage == kStageTransferring) return;
  // Refused with an error or never answered: nobody is going to fetch the file.
  LogPrint(u"Online file %s: the offer to %s failed", id.GetString(),
           record->Receiver.GetString());
  record->Result = kResultFailed;
  EndTransfer(id);
}

void OnlineHandler::OnServerBegin(CString, CString fileId) {
  TransferItem* record = FindRecord(fileId);
  if (!record || record->Direction != TransferItem::kOutgoing) return;
  SetStage(*record, kStageTransferring);
}

void OnlineHandler::OnServerProgress(CString sessionKey, CString fileId, int64_t sent, int64_t size,
                                     int32_t speed) {
  TransferItem* record = FindRecord(fileId);
  if (!record || record->Direction != TransferItem::kOutgoing) return;
  OnProgress.Fire(sessionKey, fileId, sent, size, speed);
}

void OnlineHandler::OnServerResult(CString sessionKey, CString fileId, int32_t result, int64_t sent,
                                   CString text) {
  TransferItem* record = FindRecord(fileId);
  if (!record || record->Direction != TransferItem::kOutgoing) return;
  record->CompleteSize = sent;
  switch (result) {
    case kSessionComplete:
      record->Result = kResultSuccess;
      break;
    case kSessionStopped:
      record->Result = kResultCancelOut;
      break;
    case kSessionNetwork:
      record->Result = kResultFailed;
      break;
    default:
      record->Result = kResultOther;
      break;
  }
  if (result != kSessionComplete && result != kSessionStopped) {
    LogPrint(u"Online Transfer Fail: Id: %s FileId : %s \n State: %d  CurSize: %I64u  Info: %s",
             sessionKey.GetString(), fileId.GetString(), result, static_cast<uint64_t>(sent),
             text.GetString());
  }
  EndTransfer(fileId);
}

// ---- receiving ----

void OnlineHandler::OnOffered(const OnlineFile* file, const StanzaHeader* header) {
  if (!file || !header) return;
  // An id already in use here (by another peer or another transfer) is refused, and so
  // is an offer over the number kept untaken: a peer's endless offers would each stay.
  std::optional<IqRefusal> refusal;
  if (file->Id.IsEmpty())
    refusal = IqRefusal::kBadRequest;
  else if (FindOffer(file->Id) != pending_.end() || FindRecord(file->Id))
    refusal = IqRefusal::kConflict;
  else if (!MakeRoomForOffer(file->From))
    refusal = IqRefusal::kResourceConstraint;
  CString reply;
  if (refusal)
    BuildIqError(*header, *refusal, reply);
  else
    BuildIqResult(*header, kNsOnlineFile, CString(), reply);
  if (client_) client_->SendXml(reply);
  if (refusal) return;
  pending_.push_back(*file);
  // The peer's client writes the offer's time as it likes: the file is dated when its
  // offer came, by the server's clock as we know it, as a message would be.
  pending_.back().CreateTime = GetServerNow();
  OnOffer.Fire(&pending_.back());
}

bool OnlineHandler::MakeRoomForOffer(const CString& fromBareJid) {
  // Offers not taken have no record yet (sent ones have theirs from the start).
  std::map<CString, int> bySender;
  int total = 0;
  const auto key = [](CString jid) {
    jid.MakeLower();
    return jid;
  };
  for (const OnlineFile& offer : pending_) {
    if (FindRecord(offer.Id)) continue;
    ++total;
    ++bySender[key(offer.From)];
  }
  const int mine = bySender[key(fromBareJid)];
  if (mine >= kOffersPerPeer) return false;
  if (total < kOffersTotal) return true;
  // The room is full: the sender holding the most gives up its oldest offer, so that
  // one sender's offers (or a few senders') never shut out another's.
  auto most = bySender.begin();
  for (auto it = bySender.begin(); it != bySender.end(); ++it)
    if (it->second > most->second) most = it;
  if (most == bySender.end() || most->second <= mine) return false;
  for (const OnlineFile& offer : pending_) {
    if (FindRecord(offer.Id) || key(offer.From) != most->first) continue;
    LogPrint(u"Online file %s of %s let go for an offer of %s", offer.Id.GetString(),
             offer.From.GetString(), fromBareJid.GetString());
    Stop(CString(offer.Id));  // the sender hears it withdrawn
    return true;
  }
  return false;
}

void OnlineHandler::ReceiveFile(const OnlineFile& file, const CString& localPath) {
  if (!data_ || !jobs_) return;
  // Only an offer still standing can be taken, and only once; its address and
  // parties are those the peer sent.
  auto offer = FindOffer(file.Id);
  if (offer == pending_.end() || FindRecord(file.Id)) return;
  const OnlineFile& standing = *offer;

  TransferItem record;
  record.Id = standing.Id;
  record.XmppId = standing.Id;
  record.Url = standing.Url;
  record.Digest = standing.Digest;
  record.Size = standing.Size;
  record.CreateDate = standing.CreateTime;
  record.Direction = TransferItem::kIncoming;
  record.Sender = JoinJid({standing.From, standing.FromRes});
  record.Receiver = JoinJid({standing.To, standing.ToRes});
  record.Type = kTypeOnline;
  // Two offers of one name taken together never share a file or its part file: the
  // controller holds the path for this transfer until it ends, or picks another name
  // beside it. A part file with bytes already there is not this transfer's (it starts
  // from byte 0 and would write over it): that name is passed over as well.
  const CString target = service_ ? service_->ClaimTarget(localPath, standing.Id) : localPath;
  SplitDirFile(record.FilePath, target, record.Name);
  Download download;
  download.Id = record.Id;
  download.Sender = record.Sender;
  download.Target = target;
  download.Url = record.Url;
  // The peer's body is held to the size (and digest) it offered.
  download.Offered.Size = record.Size;
  download.Offered.Digest = record.Digest;

  TransferIter it;
  data_->Set(record, it, 0);
  if (TransferItem* r = FindRecord(download.Id)) SetStage(*r, kStageCreated);
  if (DownloadsFrom(download.Sender) >= kDownloadsPerPeer) {
    waiting_.push_back(download);
    if (TransferItem* r = FindRecord(download.Id)) SetStage(*r, kStageWaiting);
    return;
  }
  StartDownload(download);
}

int OnlineHandler::DownloadsFrom(const CString& sender) const {
  return static_cast<int>(std::count_if(running_.begin(), running_.end(), [&](const Download& d) {
    return SameJid(d.Sender, sender);
  }));
}

void OnlineHandler::StartDownload(const Download& download) {
  if (!jobs_->DownloadOffered(download.Id, download.Target, download.Url, 0, download.Offered,
                              FileJobDelegate(), 0)) {
    if (TransferItem* r = FindRecord(download.Id)) {
      r->Result = kResultOther;
      TellSenderFailed(*r);
    }
    EndTransfer(download.Id);
    return;
  }
  running_.push_back(download);
}

void OnlineHandler::StartWaiting() {
  // A download that cannot start ends, and this runs again inside: the list is looked
  // through afresh each time.
  for (;;) {
    auto next = std::find_if(waiting_.begin(), waiting_.end(), [&](const Download& d) {
      return DownloadsFrom(d.Sender) < kDownloadsPerPeer;
    });
    if (next == waiting_.end()) return;
    const Download download = *next;
    waiting_.erase(next);
    if (!FindRecord(download.Id)) continue;
    StartDownload(download);
  }
}

void OnlineHandler::OnJobFinished(CString id, const FileJobResult& result) {
  // Only the end of a download running here counts: the job of a withdrawn one ends
  // later, when its id may have been offered and taken again (and wait its turn).
  const auto running =
      std::find_if(running_.begin(), running_.end(), [&](const Download& d) { return d.Id == id; });
  if (running == running_.end()) return;
  TransferItem* record = FindRecord(id);
  if (!record || record->Direction != TransferItem::kIncoming) {
    // A download whose record went another way still gives its turn on.
    running_.erase(running);
    StartWaiting();
    return;
  }
  record->Result = service_ ? service_->MapState(result.Code)
                            : (result.Code == kJobComplete ? kResultSuccess : kResultOther);
  record->CompleteSize = result.Bytes;
  if (record->Result != kResultSuccess) TellSenderFailed(*record);
  EndTransfer(id);
}

void OnlineHandler::TellSenderFailed(const TransferItem& record) {
  // Nothing else tells the sender, which would go on offering and serving the file.
  if (proto_) proto_->CancelOnlineFile(record.Sender, record.Id, ResultDelegate(), nullptr);
}

void OnlineHandler::OnEngineState(CString id, int32_t state) {
  TransferItem* record = FindRecord(id);
  if (!record) return;
  if (state != kStageEnded) {
    SetStage(*record, state);
    return;
  }
  TransQueryResult answer;
  if (trans_ && trans_->Query(id, answer)) {
    record->Result = answer.Result;
    record->CompleteSize = answer.Bytes;
  }
  EndTransfer(id);
}

// ---- withdrawing ----

void OnlineHandler::Cancel(CString id) { Stop(id); }

void OnlineHandler::Pause(CString) {}

void OnlineHandler::Stop(CString id) {
  auto offer = FindOffer(id);
  if (offer == pending_.end()) return;
  const CString offerPeer = OfferPeer(*offer);
  pending_.erase(offer);
  TransferItem* record = FindRecord(id);
  if (!record) {
    OnNotice.Fire(id, offerPeer);
    if (proto_) proto_->CancelOnlineFile(offerPeer, id, ResultDelegate(), nullptr);
    return;
  }
  CString peer;
  if (record->Direction == TransferItem::kOutgoing) {
    record->Result = kResultCancelOut;
    peer = record->Receiver;
    if (http_) http_->Unpublish(id);
  } else {
    record->Result = kResultCancelIn;
    peer = record->Sender;
    if (jobs_) jobs_->Cancel(id);
  }
  if (proto_) proto_->CancelOnlineFile(peer, id, ResultDelegate(), nullptr);
  EndTransfer(id);
}

void OnlineHandler::OnPeerCancelled(CString fileId, CString peerFullJid) {
  auto offer = FindOffer(fileId);
  if (offer == pending_.end()) return;
  // Only the other party of this transfer may withdraw it.
  if (!SameJid(OfferPeer(*offer), peerFullJid)) {
    LogPrint(u"Online file %s: cancel from %s ignored", fileId.GetString(),
             peerFullJid.GetString());
    return;
  }
  const CString offerPeer = OfferPeer(*offer);
  pending_.erase(offer);
  TransferItem* record = FindRecord(fileId);
  if (!record) {
    OnNotice.Fire(fileId, offerPeer);
    return;
  }
  EndByPeer(*record, kResultCancelIn, kResultCancelOut);
}

void OnlineHandler::OnPresence(CString bareJid, CString resource, CString show) {
  if (resource != kResourcePc || show != kShowUnavailable) return;
  std::vector<OnlineFile> gone;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const bool withPeer = it->From.CompareNoCase(bareJid.GetString()) == 0 ||
                          it->To.CompareNoCase(bareJid.GetString()) == 0;
    if (withPeer) {
      gone.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const OnlineFile& offer : gone) {
    TransferItem* record = FindRecord(offer.Id);
    if (!record) {
      OnNotice.Fire(offer.Id, bareJid);
      continue;
    }
    EndByPeer(*record, kResultCancelOut, kResultCancelOut);
  }
}

void OnlineHandler::OnDisConnect(int) {
  if (!data_ || !http_) return;
  for (const auto& [id, record] : data_->GetAll()) {
    if (record.Type == kTypeOnline && record.Direction == TransferItem::kOutgoing)
      http_->Unpublish(id);
  }
}

void OnlineHandler::OnLogout(int) {
  // The records are forgotten at a logout: so are their offers and downloads, or a
  // later offer under one of their ids would be refused, taken from the old address,
  // or ended by the end of the old download.
  pending_.clear();
  repinged_.clear();
  for (const Download& download : running_) {
    if (jobs_) jobs_->Cancel(download.Id);
    ReleaseTarget(download.Target, download.Id);
  }
  for (const Download& download : waiting_) ReleaseTarget(download.Target, download.Id);
  running_.clear();
  waiting_.clear();
}

// ---- records ----

void OnlineHandler::ReleaseTarget(const CString& path, const CString& id) {
  if (service_) service_->ReleaseTarget(path, id);
}

OnlineHandler::OfferIter OnlineHandler::FindOffer(const CString& id) {
  return std::find_if(pending_.begin(), pending_.end(),
                      [&](const OnlineFile& f) { return f.Id == id; });
}

TransferItem* OnlineHandler::FindRecord(const CString& id) {
  if (!data_ || id.IsEmpty()) return nullptr;
  TransferIter it;
  if (!data_->Find(id, it) || it->second.Type != kTypeOnline) return nullptr;
  return &it->second;
}

CString OnlineHandler::OfferPeer(const OnlineFile& offer) const {
  const CString own = user_ ? user_->GetLoginInfo().BareJid : CString();
  const bool mine = !own.IsEmpty() && offer.From.CompareNoCase(own.GetString()) == 0;
  return mine ? JoinJid({offer.To, offer.ToRes}) : JoinJid({offer.From, offer.FromRes});
}

void OnlineHandler::SetStage(TransferItem& record, int32_t stage) {
  assert(stage >= kStageAnnounced && stage <= kStageFinished);
  // Only peer-to-peer records are this handler's.
  assert(record.Type == kTypeOnline);
  record.Stage = stage;
  const CString id = record.Id;
  OnStage.Fire(id, stage);
}

void OnlineHandler::EndByPeer(TransferItem& record, int32_t outgoingResult,
                              int32_t incomingResult) {
  const CString id = record.Id;
  if (record.Direction == TransferItem::kOutgoing) {
    record.Result = outgoingResult;
    if (http_) http_->Unpublish(id);
  } else {
    record.Result = incomingResult;
    if (jobs_) jobs_->Cancel(id);
  }
  EndTransfer(id);
}

void OnlineHandler::EndTransfer(const CString& id) {
  TransferItem* record = FindRecord(id);
  if (!record) return;
  // A file is served only while its transfer lasts.
  if (record->Direction == TransferItem::kOutgoing && http_) http_->Unpublish(id);
  if (record->Direction == TransferItem::kIncoming)
    ReleaseTarget(record->FilePath + record->Name, id);
  SetStage(*record, kStageEnded);
  if (TransferItem* r = FindRecord(id)) SetStage(*r, kStageFinished);
  if (data_) data_->Delete(id);
  auto offer = FindOffer(id);
  if (offer != pending_.end()) pending_.erase(offer);
  repinged_.erase(std::u16string(id.view()));
  // Its turn, or its place in the line, goes to the next.
  auto byId = [&](const Download& d) { return d.Id == id; };
  const bool ran = std::erase_if(running_, byId) > 0;
  std::erase_if(waiting_, byId);
  if (ran) StartWaiting();
}
