#pragma once
// The one place where the windows meet the file-transfer controller: the windows'
// requests go down through it, and the controller's events come up through it to the
// open chat (its cards' state areas and progress bars) and into the history as notices.
// No window includes the controller. Created on first use, kept until exit. UI thread
// only: the controller fires its signals there.

#include <functional>
#include <map>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"
#include "session/records/TransferItem.h"

class ICtrl_FileTransfer;
struct TransferCodeResult;

// The chat view's side, filled by it; an unset hook is a chat that does not exist.
struct FileTransferChatHooks {
  // True while a chat of the session is open.
  std::function<bool(const CString& sessionId)> hasChat;
  // The card's state area (CChatModule_IM::UpdateFileState).
  std::function<void(const CString& sessionId, int state, const CString& msgId, const CString& transferId)>
      updateFileState;
  // The card's progress bar, percent as text.
  std::function<void(const CString& sessionId, const CString& transferId, const CString& percent)>
      updateProgress;
  // The whole card drawn again from the store (CChatModule_IM::RefreshFileMessage).
  std::function<void(const CString& sessionId, const CString& msgId)> refreshFileMessage;
  // The message's element replaced (CChatModule_IM::ReplaceMessageElement).
  std::function<void(const CString& sessionId, const CString& msgId, const CString& transferId)>
      replaceMessageElement;
  // The chat is done with the transfer (ForgetChatTransfer).
  std::function<void(const CString& transferId)> forgetChatTransfer;
  // The answer of a reachability test (CChatModule_IM::OnToOnlinePingResult).
  std::function<void(const CString& sessionId, const CString& msgId, const CString& transferId,
                     bool reachable)>
      pingResult;
  // A notice stored in the history: shown in the open chat of its session.
  std::function<void(const ImMsg& notice)> showNotice;
  // The main window shows the notice and refreshes its conversation list.
  std::function<void(const ImMsg& notice)> mainWindowNotice;
  // The update dialog's side (plain downloads, type 0): filled by the dialog.
  std::function<void(const CString& transferId)> updateDialogState;
  std::function<void(const CString& transferId, double fraction)> updateDialogProgress;
};

class UIAgent_FileTransfer {
 public:
  struct Pending {
    CString transferId;
    CString msgId;
    CString sessionId;
  };

  static UIAgent_FileTransfer* Instance();
  static UIAgent_FileTransfer* Existing();
  // Tests: the agent goes with the modules it connected to.
  static void DestroyInstance();
  ~UIAgent_FileTransfer();

  FileTransferChatHooks& Hooks() { return hooks_; }

  // --- forwarders ---
  int GetTransfer(const CString& id, TransferItem& out);
  bool FindOnlineFile(const CString& id);
  void Cancel(const CString& id);   // cancel a running transfer
  void Stop(const CString& id);     // stop or refuse
  void Restart(const CString& id);  // start a stopped transfer again
  // The new transfer id of the peer-to-peer transfer, empty when it could not be switched.
  CString ToOnline(const CString& id);
  // Starts nothing: files dropped on a chat are sent by the chat as messages.
  CString SendFile(const CString& path, const CString& sessionId);
  // A plain download (the update installer): the new transfer id.
  // maxBytes above 0: a longer file fails at that size and leaves no file; stallMs above
  // 0: so does one that goes that long without a byte.
  CString Download(const CString& url, const CString& path, int64_t maxBytes = 0, int stallMs = 0);

  // --- the chat view's bindings ---
  void AddPending(const CString& transferId, const CString& msgId, const CString& sessionId);
  // Forgets every binding of the session (its chat closes).
  void ForEachPending(const CString& sessionId);
  const Pending* FindPending(const CString& transferId) const;
  size_t PendingCount() const { return pending_.size(); }

  // Tests whether the peer's client can be reached: a one-to-one session of another user
  // only; the answer goes to the chat of the session.
  void PingPeer(const CString& msgId, const CString& transferId, const CString& sessionId);

  // --- the controller's events (public for tests) ---
  void OnStateChanged(CString id, int32_t state);
  void OnProgress(CString id, int64_t total, double speed, double ratio);
  void OnPeerReceived(const TransferItem& record);
  void OnOfflineFileRefused(const TransferItem& record);
  void OnFileRefresh(CString fileId, CString peer);

 private:
  UIAgent_FileTransfer();
  class PingContext;
  void FillTransfer(const CString& id, TransferItem& record);
  void UpdateCache(const TransferItem& record);
  void OnPingResult(PingContext* ping, const TransferCodeResult* code);
  CString SessionOf(const TransferItem& record) const;
  // A voice clip's download: its message learns the local file; the conversation.
  CString NoteVoiceFile(const CString& id, TransferItem& record);
  CString OwnBareJid() const;
  void Empty(const std::vector<TransferItem>&) {}
  void EmptyOne(const TransferItem&) {}

  ICtrl_FileTransfer* transfers_ = nullptr;
  FileTransferChatHooks hooks_;
  std::map<CString, TransferItem> cache_;
  std::map<CString, Pending> pending_;
};
