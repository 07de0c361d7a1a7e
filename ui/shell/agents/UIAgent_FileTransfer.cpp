/*
 * Carries window requests to the file-transfer controller and turns the controller's signals into
 * calls on the hooks that the chat view and the update dialog fill in. A handler fills a
 * TransferItem from the controller or, failing that, from the cache of earlier records, finds the
 * session it belongs to, and calls a hook only when it is set. Chat hooks also need hasChat to
 * confirm an open chat of that session. State changes and refreshes reach a card only after
 * AddPending has bound its transfer id to a message and a session; progress can also find the
 * session from the record itself.
 */
#include "ui/shell/agents/UIAgent_FileTransfer.h"

#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/records/JidParts.h"
#include "session/records/SessionRecords.h"
#include "ui/shell/agents/UIAgentImpl.h"

namespace {

UIAgent_FileTransfer* g_fileTransferAgent = nullptr;

// Values of TransferItem::Type that are told apart here. Type 0 goes to the update dialog's hooks,
// the four below it to the chats.
constexpr int kTypeDownload = 0;
constexpr int kTypeOffline = 1;
constexpr int kTypeChatRoom = 3;
constexpr int kTypeSession = 5;
constexpr int kTypeOnline = 6;

// OnStateChanged drops types outside this list, such as 2 or 4, before they reach the cache.
bool IsChatTransfer(int type) {
  return type == kTypeOffline || type == kTypeChatRoom || type == kTypeSession || type == kTypeOnline;
}

}  // namespace

// Keeps the ids of one reachability test until its answer arrives, because the answer itself
// brings only a result code.
class UIAgent_FileTransfer::PingContext : public AsyContext {
 public:
  CString msgId;
  CString transferId;
  CString sessionId;
  CString peerJid;
};

// The returned pointer must not be kept across a change of modules, since the rebinding below
// deletes the old agent. An agent made while no controller was registered is also replaced here
// once one exists.
UIAgent_FileTransfer* UIAgent_FileTransfer::Instance() {
  // Bound to the controller registered now: one that came after the agent was made (a
  // new set of modules) gets a new agent with the same chat hooks.
  if (g_fileTransferAgent && g_fileTransferAgent->transfers_ != GetModule<ICtrl_FileTransfer>()) {
    // Copied out first because the hooks live inside the agent about to be deleted. The bindings
    // and the cache are not carried over, so the new agent starts with both empty.
    FileTransferChatHooks hooks = g_fileTransferAgent->hooks_;
    delete g_fileTransferAgent;
    g_fileTransferAgent = new UIAgent_FileTransfer;
    g_fileTransferAgent->hooks_ = std::move(hooks);
  }
  if (!g_fileTransferAgent) g_fileTransferAgent = new UIAgent_FileTransfer;
  return g_fileTransferAgent;
}

UIAgent_FileTransfer* UIAgent_FileTransfer::Existing() { return g_fileTransferAgent; }

// The hooks go with the agent: the next Instance() makes one with none set, and they have to be
// filled again.
void UIAgent_FileTransfer::DestroyInstance() {
  delete g_fileTransferAgent;
  g_fileTransferAgent = nullptr;
}

UIAgent_FileTransfer::UIAgent_FileTransfer() {
  transfers_ = GetModule<ICtrl_FileTransfer>();
  // Without a controller the agent still works as an object: requests do nothing or return 0,
  // false or an empty id.
  if (!transfers_) return;
  // Each connection made here has its counterpart in the destructor; a signal added to one must be
  // added to the other, or the controller keeps a delegate to a deleted agent.
  transfers_->OnStateChanged.Connect(MakeDelegate(this, &UIAgent_FileTransfer::OnStateChanged));
  transfers_->OnProgress.Connect(MakeDelegate(this, &UIAgent_FileTransfer::OnProgress));
  transfers_->OnOfflineFilesCreated.Connect(MakeDelegate(this, &UIAgent_FileTransfer::Empty));
  transfers_->OnChatRoomFileCreated.Connect(MakeDelegate(this, &UIAgent_FileTransfer::EmptyOne));
  transfers_->OnOfflineFileReceived.Connect(MakeDelegate(this, &UIAgent_FileTransfer::OnPeerReceived));
  transfers_->OnOfflineFileRefused.Connect(
      MakeDelegate(this, &UIAgent_FileTransfer::OnOfflineFileRefused));
  transfers_->OnOfflineFileDeleted.Connect(MakeDelegate(this, &UIAgent_FileTransfer::EmptyOne));
  transfers_->OnOnlineOfferWithdrawn.Connect(MakeDelegate(this, &UIAgent_FileTransfer::OnFileRefresh));
}

// When the registered controller is no longer the one connected to, transfers_ may point to a
// deleted object, so it is compared but not called.
UIAgent_FileTransfer::~UIAgent_FileTransfer() {
  // The controller may outlive the agent in tests; the program keeps both to the end.
  if (!transfers_ || GetModule<ICtrl_FileTransfer>() != transfers_) return;
  transfers_->OnStateChanged.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::OnStateChanged));
  transfers_->OnProgress.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::OnProgress));
  transfers_->OnOfflineFilesCreated.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::Empty));
  transfers_->OnChatRoomFileCreated.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::EmptyOne));
  transfers_->OnOfflineFileReceived.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::OnPeerReceived));
  transfers_->OnOfflineFileRefused.Disconnect(
      MakeDelegate(this, &UIAgent_FileTransfer::OnOfflineFileRefused));
  transfers_->OnOfflineFileDeleted.Disconnect(MakeDelegate(this, &UIAgent_FileTransfer::EmptyOne));
  transfers_->OnOnlineOfferWithdrawn.Disconnect(
      MakeDelegate(this, &UIAgent_FileTransfer::OnFileRefresh));
}

// An empty id or an absent controller gives 0 and leaves `out` as it was.
int UIAgent_FileTransfer::GetTransfer(const CString& id, TransferItem& out) {
  return transfers_ && !id.IsEmpty() ? transfers_->FindTransfer(id, out) : 0;
}

bool UIAgent_FileTransfer::FindOnlineFile(const CString& id) {
  return transfers_ && !id.IsEmpty() && transfers_->IsOnlineTransfer(id) != 0;
}

void UIAgent_FileTransfer::Cancel(const CString& id) {
  if (transfers_) transfers_->CancelTransfer(id);
}

void UIAgent_FileTransfer::Stop(const CString& id) {
  if (transfers_) transfers_->StopTransfer(id);
}

void UIAgent_FileTransfer::Restart(const CString& id) {
  if (transfers_) transfers_->StartTransfer(id);
}

CString UIAgent_FileTransfer::ToOnline(const CString& id) {
  return transfers_ ? transfers_->SwitchToOnline(id) : CString();
}

CString UIAgent_FileTransfer::SendFile(const CString&, const CString&) { return CString(); }

// No result delegate is passed; the download is followed through the state and progress signals,
// which lead to the dialog's hooks for type 0.
CString UIAgent_FileTransfer::Download(const CString& url, const CString& path, int64_t maxBytes,
                                       int stallMs) {
  // The package's address is the version answer's, as given (no download token).
  return transfers_ ? transfers_->DownloadUrlAtMost(url, path, maxBytes, ResultDelegate(), nullptr,
                                                    stallMs)
                    : CString();
}

void UIAgent_FileTransfer::AddPending(const CString& transferId, const CString& msgId,
                                      const CString& sessionId) {
  if (transferId.IsEmpty()) return;
  // A second call with the same transfer id replaces the earlier message and session.
  pending_[transferId] = Pending{transferId, msgId, sessionId};
}

void UIAgent_FileTransfer::ForEachPending(const CString& sessionId) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // erase returns the following entry, so the iterator moves exactly once in either case.
    it = it->second.sessionId == sessionId ? pending_.erase(it) : std::next(it);
  }
}

// The pointer leads into the map and is valid only until that binding is erased. Callers copy the
// entry before running hooks.
const UIAgent_FileTransfer::Pending* UIAgent_FileTransfer::FindPending(const CString& transferId) const {
  auto it = pending_.find(transferId);
  return it == pending_.end() ? nullptr : &it->second;
}

CString UIAgent_FileTransfer::OwnBareJid() const { return CurrentLoginInfo().BareJid; }

void UIAgent_FileTransfer::PingPeer(const CString& msgId, const CString& transferId,
                                    const CString& sessionId) {
  if (!transfers_ || sessionId.IsEmpty()) return;
  // Find gives -1 when the text is absent, so a session id containing either text at any position
  // is not pinged.
  if (sessionId.Find(u"wypublic") >= 0 || sessionId.Find(u"riduzezezozo") >= 0) return;
  if (BareJidOf(sessionId) == OwnBareJid()) return;
  auto* context = new PingContext;
  context->msgId = msgId;
  context->transferId = transferId;
  context->sessionId = sessionId;
  context->peerJid = sessionId;
  // The ping goes to the bare id with the resource "/uc": a session "ann@host" is asked at
  // "ann@host/uc".
  transfers_->PingPeer(BareJidOf(sessionId) + u"/uc", ResultDelegate(this, &UIAgent_FileTransfer::OnPingResult),
                       context);
}

void UIAgent_FileTransfer::OnPingResult(PingContext* ping, const TransferCodeResult* code) {
  if (!ping) return;
  // The chat is looked up now, not when the ping was sent, because it may have closed in between.
  // A missing result counts as unreachable, like any code other than 0.
  if (hooks_.hasChat && hooks_.hasChat(ping->sessionId) && hooks_.pingResult)
    hooks_.pingResult(ping->sessionId, ping->msgId, ping->transferId, code && code->Code == 0);
}

void UIAgent_FileTransfer::FillTransfer(const CString& id, TransferItem& record) {
  GetTransfer(id, record);
  // A record with neither sender nor receiver is taken as not known to the controller, and only
  // then does the cache fill in. Id, Stage, UserData, CompleteSize and Result are not among the
  // fields copied.
  if (!record.Sender.IsEmpty() || !record.Receiver.IsEmpty()) return;
  auto it = cache_.find(id);
  if (it == cache_.end()) return;
  const TransferItem& c = it->second;
  record.Name = c.Name;
  record.Sender = c.Sender;
  record.Receiver = c.Receiver;
  record.GroupId = c.GroupId;
  record.XmppId = c.XmppId;
  record.Type = c.Type;
  record.State = c.State;
  record.DownloadCount = c.DownloadCount;
  record.Size = c.Size;
  record.CreateDate = c.CreateDate;
}

void UIAgent_FileTransfer::UpdateCache(const TransferItem& record) {
  // Stage 8 ends the cached copy; any other stage adds the record or overwrites the one held.
  if (record.Stage == 8) {
    cache_.erase(record.Id);
    return;
  }
  TransferItem::Assign(cache_[record.Id], record);
}

// A binding made by the chat wins over anything derived from the record. Otherwise a type 3 record
// gives its group, and a type 5 record the part of UserData before the first semicolon, so "s1;x"
// gives "s1". For the rest it is the other party: the receiver when the user is the sender, else
// the sender.
CString UIAgent_FileTransfer::SessionOf(const TransferItem& r) const {
  if (const Pending* p = FindPending(r.Id)) return p->sessionId;
  if (r.Type == kTypeChatRoom) return BareJidOf(r.GroupId);
  if (r.Type == kTypeSession) {
    const int semi = r.UserData.Find(u';');
    return semi < 0 ? r.UserData : r.UserData.Left(semi);
  }
  const CString sender = BareJidOf(r.Sender);
  return sender == OwnBareJid() ? BareJidOf(r.Receiver) : sender;
}

void UIAgent_FileTransfer::OnStateChanged(CString id, int32_t state) {
  // These two states leave no trace, not even in the cache. State 1 is cached further down but not
  // shown.
  if (state == 0 || state == 5) return;
  TransferItem record;
  record.Id = id;
  FillTransfer(id, record);
  // Set again because the lookup may have written the record, and UpdateCache uses this id as its
  // key.
  record.Id = id;
  if (record.Type == kTypeDownload) {
    if (hooks_.updateDialogState) hooks_.updateDialogState(id);
    return;
  }
  if (!IsChatTransfer(record.Type)) return;
  // Must come before UpdateCache, which decides by the stage whether to keep or erase the entry.
  record.Stage = state;
  UpdateCache(record);
  if (state == 1) return;
  const Pending* pending = FindPending(id);
  if (!pending || !hooks_.hasChat || !hooks_.hasChat(pending->sessionId)) return;
  // A copy, because a hook that ends in ForEachPending would erase the entry the pointer leads to.
  const Pending entry = *pending;
  // State 7 with Result 1 and 1000 of 1000 bytes skips the card update; with 400 of 1000 the card
  // is told.
  const bool doneQuietly = state == 7 && record.CompleteSize == record.Size && record.Result == 1;
  if (!doneQuietly && hooks_.updateFileState)
    hooks_.updateFileState(entry.sessionId, state, entry.msgId, id);
  if (state == 8 && hooks_.forgetChatTransfer) hooks_.forgetChatTransfer(id);
}

// UserData of a voice clip's download: "message id;local file".
CString UIAgent_FileTransfer::NoteVoiceFile(const CString& id, TransferItem& record) {
  // "m1;/tmp/a" gives message "m1" and file "/tmp/a". The split is at the first semicolon, so
  // later ones stay in the path; without one the whole text is the message id and no file is
  // recorded.
  const int semi = record.UserData.Find(u';');
  const CString msgId = semi < 0 ? record.UserData : record.UserData.Left(semi);
  const CString file = semi < 0 ? CString() : record.UserData.Mid(semi + 1);
  IStorage_Im* messages = GetModule<IStorage_Im>();
  ImMsg msg;
  // The empty result makes OnProgress fall back to SessionOf.
  if (!messages || msgId.IsEmpty() || messages->FindById(msgId, msg) != 1) return CString();
  for (const ImMsgItem& item : msg.CItems) {
    // Only the first voice item gets the path. This runs again on every progress event of the clip
    // and then stores the same value.
    if (GetItemValue(kAttrType, item) != kItemVoice || file.IsEmpty()) continue;
    messages->SetLocalInfo(msgId, GetItemValue(kAttrId, item), u"FullPath", file);
    break;
  }
  // Reads the record afresh, so the session has to be written into it afterwards or it would be
  // overwritten.
  GetTransfer(id, record);
  const CString session = BareJidOf(msg.SessionId);
  if (session.Find(u"riduzezezozo") >= 0) {
    record.GroupId = session;
  } else if (msg.GetDirection() == ImMsg::kSent) {
    record.Receiver = session;
  } else {
    record.Sender = session;
  }
  return session;
}

void UIAgent_FileTransfer::OnProgress(CString id, int64_t, double, double ratio) {
  TransferItem record;
  CString voiceSession;
  // The controller must know the transfer for the voice path; a cached record would not do, as it
  // has no UserData.
  if (GetTransfer(id, record) && record.Type == kTypeSession && !record.UserData.IsEmpty()) {
    voiceSession = NoteVoiceFile(id, record);
  } else {
    FillTransfer(id, record);
  }
  record.Id = id;
  if (record.Type == kTypeDownload) {
    if (hooks_.updateDialogProgress) hooks_.updateDialogProgress(id, ratio);
    return;
  }
  const CString session = voiceSession.IsEmpty() ? SessionOf(record) : voiceSession;
  if (session.IsEmpty() || !hooks_.hasChat || !hooks_.hasChat(session)) return;
  // Limited only for the chat; the dialog above gets the ratio as reported. The cast cuts off the
  // fraction: 0.578 shows as "57", and 1.2 becomes "100".
  if (ratio < 0) ratio = 0;
  if (ratio > 1) ratio = 1;
  if (hooks_.updateProgress)
    hooks_.updateProgress(session, id, CString::Formatted(u"%d", static_cast<int>(ratio * 100)));
}

void UIAgent_FileTransfer::OnPeerReceived(const TransferItem& record) {
  // Only files the user sent as offline files produce a notice.
  if (record.Type != kTypeOffline || record.Direction != TransferItem::kOutgoing) return;
  ImMsg notice;
  // A fresh id for each receipt, so that one notice does not share its key with another in the
  // history.
  notice.Id = Utf8ToCString(NewGuidHex());
  notice.MsgType = 3;
  notice.SessionId = BareJidOf(record.GetSessionJid());
  notice.DateTime = GetServerNow();
  ImMsgItem item;
  item[kAttrId] = u"0";
  item[kAttrType] = kItemText;
  item[kAttrText] = CString::Formatted(u"对方已成功接收文件\"%s\"", record.Name);
  notice.CItems.push_back(item);
  // Stored before the hooks run, so a window that reads the history on being told finds the notice
  // there. A missing storage module skips its own step only.
  if (auto* messages = GetModule<IStorage_Im>()) messages->Set(notice);
  if (auto* recent = GetModule<IStorage_LastConv>()) {
    // The row repeats the notice's session, time and text, which keeps the conversation list in
    // step with the history.
    NormalRecord row;
    row.id = notice.SessionId;
    row.endTime = notice.DateTime;
    row.content = item[kAttrText];
    row.idType = 3;
    recent->SetRecord(row);
  }
  if (hooks_.showNotice) hooks_.showNotice(notice);
  if (hooks_.mainWindowNotice) hooks_.mainWindowNotice(notice);
  // The main window refreshes its conversation list (its timer 20023).
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnEvent(6);
}

void UIAgent_FileTransfer::OnOfflineFileRefused(const TransferItem& record) {
  // Refusals of files the user sent are ignored here.
  if (BareJidOf(record.Sender) == OwnBareJid()) return;
  // Done before the chat check, so the record is kept even when no chat of the session is open.
  UpdateCache(record);
  const CString session = SessionOf(record);
  if (!hooks_.hasChat || !hooks_.hasChat(session)) return;
  const Pending* pending = FindPending(record.Id);
  // Without a binding the message id is built from the transfer id: "42" gives "MsgId42".
  const CString msgId = pending ? pending->msgId : u"MsgId" + record.Id;
  if (hooks_.replaceMessageElement) hooks_.replaceMessageElement(session, msgId, record.Id);
}

void UIAgent_FileTransfer::OnFileRefresh(CString fileId, CString) {
  // A file no chat has bound is ignored, as there is no message to draw again.
  const Pending* pending = FindPending(fileId);
  if (!pending || !hooks_.hasChat || !hooks_.hasChat(pending->sessionId)) return;
  const Pending entry = *pending;
  if (hooks_.refreshFileMessage) hooks_.refreshFileMessage(entry.sessionId, entry.msgId);
}
