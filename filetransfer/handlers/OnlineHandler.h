#pragma once
// Peer-to-peer ("online") transfers. The sender publishes the file on its embedded
// HTTP server and offers it to the peer's full JID; the receiver, once the user
// accepts, downloads it with a worker job. Either side can withdraw. Each transfer is
// a Type 6 record in the in-memory transfer records from the send or the acceptance
// until its end. UI thread only.
//
// Requests of a peer are taken only from the peer of that transfer, and a file is
// served only while its transfer lasts. At most kDownloadsPerPeer files are fetched
// from one peer at once: the others accepted wait (kStageWaiting) and start in turn,
// never holding a connection the peer's server would have to keep waiting. Offers
// not yet taken are kept up to kOffersPerPeer from one peer and kOffersTotal in all;
// with all places taken, the sender holding the most lets its oldest go for another's.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/module/AsyContext.h"
#include "filetransfer/handlers/ITransferHandler.h"
#include "filetransfer/jobs/IFileTransfer.h"

class ICmnFileService;
class IData_FileTransfer;
class ITrans_FileTransfer;
class IFileTransfer;
class IProto_FileTransfer;
class ICtrl_UserSession;
class IData_UserSession;
class IRuvClient;
class IHttpServer;
class ICtrl_Subscribe;
struct FileJobResult;
struct StanzaHeader;
struct TransferItem;

class OnlineHandler : public IOnlineFileHandler {
 public:
  // Under the number of connections a peer's server gives one address (four here),
  // so that its pings still get through while files come.
  static constexpr int kDownloadsPerPeer = 3;
  // Offers received and not yet taken: so many kept from one peer (user), so many in
  // all; one over its peer's bound is refused as an offer under an id in use is.
  static constexpr int kOffersPerPeer = 32;
  static constexpr int kOffersTotal = 128;

  OnlineHandler();
  ~OnlineHandler() override;

  // Takes the modules and subscribes to their signals.
  void Init(ICmnFileService* service) override;
  // Lets go of the session's signals while the session is still there.
  void Detach() override;

  void Cancel(CString id) override;
  void Stop(CString id) override;
  void Pause(CString id) override;

  CString SendFile(const CString& id, const CString& localPath, const CString& digest, int64_t size,
                   const CString& peerBareJid, const CString& peerResource) override;
  void ReceiveFile(const OnlineFile& file, const CString& localPath) override;
  int Holds(const CString& id) override;
  CString ServerAddress() override;

  size_t PendingCount() const { return pending_.size(); }
  size_t WaitingDownloads() const { return waiting_.size(); }

 private:
  class IdContext : public AsyContext {
   public:
    explicit IdContext(const CString& id) : Id(id) {}
    CString Id;
  };
  using OfferIter = std::vector<OnlineFile>::iterator;
  // An accepted file's download, running or waiting for its turn.
  struct Download {
    CString Id;
    CString Sender;  // full JID
    CString Target;
    CString Url;
    OfferedFile Offered;
  };

  // Server and peer events.
  void OnServerBegin(CString sessionKey, CString fileId);
  void OnServerProgress(CString sessionKey, CString fileId, int64_t sent, int64_t size,
                        int32_t speed);
  void OnServerResult(CString sessionKey, CString fileId, int32_t result, int64_t sent,
                      CString text);
  void OnPeerReached(IdContext* context, void* answer);
  // The peer's answer to the offer (a ProtoCodeResult), or its time-out.
  void OnOfferAnswered(IdContext* context, void* answer);
  void OnJobFinished(CString id, const FileJobResult& result);
  void OnEngineState(CString id, int32_t state);
  void OnOffered(const OnlineFile* file, const StanzaHeader* header);
  void OnPeerCancelled(CString fileId, CString peerFullJid);
  void OnPresence(CString bareJid, CString resource, CString show);
  void OnDisConnect(int code);
  void OnLogout(int);

  OfferIter FindOffer(const CString& id);
  // Whether one more offer of this peer (a bare JID) is kept under the bounds; with
  // all places taken, one is freed when another sender holds more than this one would.
  bool MakeRoomForOffer(const CString& fromBareJid);
  // The online record of the id, or null.
  TransferItem* FindRecord(const CString& id);
  // The controller lets go of the name a download of id held.
  void ReleaseTarget(const CString& path, const CString& id);
  // The other party of an offer, as a full JID.
  CString OfferPeer(const OnlineFile& offer) const;
  void SetStage(TransferItem& record, int32_t stage);
  // Stage 7, Stage 8, the record and the offer go; an outgoing file stops being served.
  void EndTransfer(const CString& id);
  // The end of a transfer the peer withdrew or left: Result, stop the local side, end.
  void EndByPeer(TransferItem& record, int32_t outgoingResult, int32_t incomingResult);
  // A download that failed here withdraws the offer at its sender.
  void TellSenderFailed(const TransferItem& record);
  int DownloadsFrom(const CString& sender) const;
  void StartDownload(const Download& download);
  // Starts the waiting downloads whose peer has a turn free.
  void StartWaiting();

  ICmnFileService* service_ = nullptr;
  IData_FileTransfer* data_ = nullptr;
  ITrans_FileTransfer* trans_ = nullptr;
  IFileTransfer* jobs_ = nullptr;
  IProto_FileTransfer* proto_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* user_ = nullptr;
  IRuvClient* client_ = nullptr;
  IHttpServer* http_ = nullptr;
  ICtrl_Subscribe* subscribe_ = nullptr;

  std::vector<OnlineFile> pending_;  // in arrival order
  std::set<std::u16string> repinged_;  // sent files whose peer was asked a second time
  std::vector<Download> running_;
  std::vector<Download> waiting_;  // in acceptance order
};
