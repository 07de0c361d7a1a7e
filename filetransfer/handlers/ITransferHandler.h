#pragma once
// A carrier of transfers behind the file-transfer controller: the server-relayed
// handler (pictures, temp files, URL downloads) and the peer-to-peer handler. UI
// thread.

#include <cstdint>

#include "core/module/Signal.h"
#include "platform/base/CString.h"
#include "session/records/ServerFile.h"

class ICmnFileService;

class ITransferHandler {
 public:
  virtual ~ITransferHandler() = default;

  virtual void Cancel(CString id) = 0;
  virtual void Stop(CString id) = 0;
  virtual void Pause(CString id) = 0;

  Signal<const ServerFile*> OnOffer;  // a peer offered a file
  // session key, file id, bytes, size, speed
  Signal<CString, CString, int64_t, int64_t, int32_t> OnProgress;
  Signal<CString, int32_t> OnStage;   // transfer id, stage
  Signal<CString, CString> OnNotice;  // file id, peer JID: an offer withdrawn
};

// What the controller needs of the peer-to-peer handler; the handler is plugged in
// with CCtrl_FileTransfer::SetOnlineHandler.
class IOnlineFileHandler : public ITransferHandler {
 public:
  virtual void Init(ICmnFileService* service) = 0;
  // Called while every module is still there, before any of them ends.
  virtual void Detach() {}
  // Offers a local file to the peer under the id (a new one when empty); the id, or
  // an empty text when the offer cannot start.
  virtual CString SendFile(const CString& id, const CString& localPath, const CString& digest,
                           int64_t size, const CString& peerBareJid,
                           const CString& peerResource) = 0;
  // Accepts an offered file into the local path, or the name the controller's
  // ClaimTarget gives it beside that path.
  virtual void ReceiveFile(const OnlineFile& file, const CString& localPath) = 0;
  // 1 when an offer or transfer with this id is the handler's.
  virtual int Holds(const CString& id) = 0;
  // The embedded HTTP server's base URL (ending with "/"), empty while it is down.
  virtual CString ServerAddress() = 0;
};
