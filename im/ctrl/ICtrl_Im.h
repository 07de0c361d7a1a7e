#pragma once
// The module through which the windows send and receive chat messages. UI thread
// only: every operation is called there and every signal fires there.

#include <utility>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "core/sqlite/CppSQLite3Exception.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// (session id, unread messages left in it)
using SessionUnread = std::pair<CString, int>;

// The id of a conversation's notice that a sent message failed: one per message, so
// the notice can go when the server turns out to have the message after all.
inline CString SendFailureNoticeId(const CString& msgId) { return msgId + u"_SendFailed"; }

// What a StoreFailed code says, for the log and the headless output: 0 is no SQLite
// result but a store that is not open.
inline const char16_t* StoreFailureText(int code) {
  return code == 0 ? u"the store is not open" : CppSQLite3Exception::errorCodeAsString(code);
}

class ICtrl_Im {
 public:
  virtual ~ICtrl_Im() = default;

  // Gives the message its id, sender and time (in place), stores it and sends it.
  virtual void Send(ImMsg& msg) = 0;
  // Ends the holding back of new messages; the out list gets those held, oldest first.
  // Optional: once the data graph that ran the synchronisation has finished and its
  // handlers have run, the controller delivers whatever is still held through
  // MessageReceived itself (what was taken here is not delivered again).
  virtual void TakeDeferredMessages(std::vector<ImMsg>& out) = 0;
  // Exact comparison of session ids.
  virtual int GetUnreadCount(const CString& sessionId) = 0;
  virtual void GetUnreadMessages(std::vector<ImMsg>& out) = 0;
  // The conversation is read here: tells the server and forgets its unread messages.
  virtual void MarkRead(const CString& sessionId) = 0;
  virtual void Receive(const ImMsg& msg) = 0;
  // Writes the conversation's history (the newest 100000 messages) as a web
  // archive. 1 when started; the completion later gets (context, ExportResult:
  // 0, or -1 when the file could not be written) and the context is deleted. 0 when
  // an export is running or the file cannot be created; the context stays the
  // caller's.
  virtual int ExportHistory(const CString& sessionId, const CString& path,
                            const ResultDelegate& completion, AsyContext* context) = 0;
  // Leaves out the pictures not yet written; the file still ends properly.
  virtual void CancelExport() = 0;
  // 1 when the message was sent from here and the server does not have it (asked
  // when no receipt came in time, and after a restart for what an earlier run left
  // unconfirmed), or its uploads failed. A resend clears it.
  virtual int IsSendFailed(const CString& msgId) = 0;
  enum SendState { kSendSettled = 0, kSendWaiting = 1, kSendFailed = 2 };
  // What the user is shown of a message: waiting while a message sent from here waits
  // for the server's word (its receipt, or the archive's answer after none came);
  // failed when the server does not have it (IsSendFailed) or the link was declared
  // dead while it waited (SendInDoubt), until the archive says otherwise; settled else.
  virtual int GetSendState(const CString& msgId) {
    return IsSendFailed(msgId) ? kSendFailed : kSendSettled;
  }
  // Fetches again the pictures of a stored message whose files are not here (their fetch
  // failed or was cut), bounded as the first fetch; MessageUpdated or MediaFailed tells
  // how it ended. 1 when a fetch of the message's pictures runs (one already running is
  // not started again), 0 when there is nothing to fetch.
  virtual int FetchMissingPictures(const ImMsg& msg) = 0;
  // Receives the file of a file message (its first item) into folder, under the name
  // the file transfer picks there from name (the item's when empty): never a file
  // already there nor one another transfer writes. The path picked, which the message
  // keeps; empty when nothing started.
  virtual CString ReceiveFile(const ImMsg& msg, const CString& folder, const CString& name) = 0;

  Signal<const ImMsg&> SendFailed;       // no receipt in time, or an upload failed
  // The link was declared dead while the message waited for the server's word: shown
  // failed; the archive is asked once the connection is back (SendConfirmed or
  // SendFailed then).
  Signal<const ImMsg&> SendInDoubt;
  Signal<const ImMsg&> SendConfirmed;    // the server has a message sent from here
  Signal<const ImMsg&> MessageReceived;  // a new message, once held-back ones are taken
  Signal<const ImMsg&> MessageUpdated;   // a received message's transfers have ended
  Signal<const ImMsg&> MediaFailed;      // not one of them brought its file
  Signal<const std::vector<SessionUnread>&> MessagesProcessed;  // read on another client
  Signal<const CString&, const ImMsg&> MessageReplaced;         // (previous id, message)
  // Received messages could not be stored (the SQLite result code, SQLITE_FULL for a
  // full disk; 0 when the store is not open): they are not announced and are fetched
  // again at the next login.
  // Fires once until a store succeeds again.
  Signal<int> StoreFailed;
};
