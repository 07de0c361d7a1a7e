// File and picture messages: the cards' buttons, receiving, opening and saving files,
// cancelling, refusing and restarting transfers, switching a waiting file to the local
// network, and the transfer agent's calls back into the chat.

#include <QDir>
#include <QFileInfo>

#include <filesystem>

#include "core/file/FileChecks.h"
#include "core/file/FileName.h"
#include "core/file/PathSplit.h"
#include "core/file/ShellHelpers.h"
#include "core/module/ModuleRegistry.h"
#include "core/util/UrlHelpers.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "platform/base/UserProgram.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/FileDialog.h"
#include "session/records/SessionRecords.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/chatview/fragments/FileCards.h"
#include "ui/chatview/fragments/FileLists.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/settings/StringResource.h"

// Turns clicks on file cards, the file list and pictures into work for the transfer agent, the
// message store and the page viewer. ConnectChatFileCards installs the callbacks that tie these
// together: cards and lists ask the agent about a transfer by item id, and the agent reports back
// by session id to whichever chat is open. What outlives a transfer is kept as local info per
// message and item, chiefly FullPath and Result, and the cards are redrawn after those values
// change. Receiving goes through StartReceive, whose returned path gives the name shown on the
// card.
std::map<CString, CString> g_TransferSessions;
// Called by ForwardFile with the chat's window, the file's stored path, the session id and the
// message id. While it is empty, forwarding does nothing.
std::function<void(HWND, const CString&, const CString&, const CString&)> g_ShowFileForward;

namespace {

namespace fs = std::filesystem;

// Replaces DefaultOpen for both files and folders when set, so it has to return the codes
// OpenItemFile tells apart: -1, -2 and -3 for failures, and 0 for an opened folder.
ChatFileOpener g_opener;

// The length is passed explicitly, so the conversion doesn't depend on a terminator. The QString
// holds its own copy of the text.
QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// The folders a received file may be opened in: the user's home and the receive folder.
bool InsideUserFolders(const CString& path) {
  // The canonical path has links and ".." resolved, so a link in the home folder that points
  // elsewhere is judged by its target. Qt returns an empty string for a file that does not exist,
  // which counts as outside.
  const QString file = QFileInfo(Q(path)).canonicalFilePath();
  if (file.isEmpty()) return false;
  std::vector<QString> roots = {QDir(QDir::homePath()).canonicalPath()};
  const CString receive = GetSessionGlobals().DefaultFilePath;
  // An empty setting has to be skipped, because QDir takes an empty path as the current working
  // directory and that would become an allowed root.
  if (!receive.IsEmpty()) roots.push_back(QDir(Q(receive)).canonicalPath());
  for (const QString& root : roots) {
    // The slash added to the root keeps siblings out: with root /home/ann, /home/ann/a.txt passes
    // while /home/anna/a.txt does not. A root that could not be resolved, or that is "/" itself,
    // admits nothing.
    if (!root.isEmpty() && root != QStringLiteral("/") && file.startsWith(root + QLatin1Char('/')))
      return true;
  }
  return false;
}

// For a folder request the path is still that of the file, and its parent directory is what gets
// opened. Returns -1 if that directory is gone, -3 if xdg-open could not be started and 0
// otherwise.
int DefaultOpen(const CString& path, bool folder) {
  if (!folder) return OpenWithAssociatedProgram(path);
  const QString dir = QFileInfo(Q(path)).absolutePath();
  if (!QFileInfo(dir).isDir()) return -1;
  return StartUserProgram(QStringLiteral("xdg-open"), {dir}) ? 0 : -3;
}

// Both callers check the path with FileExists and InsideUserFolders before coming here; neither
// check is made in this function, so a new caller has to make them too.
int Open(const CString& path, bool folder) {
  if (g_opener) return g_opener(path, folder);
  return DefaultOpen(path, folder);
}

UIAgent_FileTransfer* Agent() { return UIAgent_FileTransfer::Instance(); }

// Without a store module the result is an empty string, which callers treat the same as a value
// that was never recorded.
CString StoredInfo(const CString& msgId, const CString& itemId, const char16_t* key) {
  CString value;
  if (auto* store = GetModule<IStorage_Im>()) store->GetLocalInfo(msgId, itemId, key, value);
  return value;
}

// Accepts both kinds of separator by cutting after whichever comes last: "/a/b.txt" and
// "C:\a\b.txt" both give "b.txt". Without a separator the whole text is the name, and a path
// ending in one gives an empty name.
CString FileNameOf(const CString& path) {
  const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  return slash < 0 ? path : path.Mid(slash + 1);
}

// The name a received file is shown and saved under: the stored path's, else the item's.
CString ReceiveName(const ImMsg& msg, const CString& itemId) {
  // Once a path is recorded its name wins over the name in the message, because the file may have
  // been saved under another one.
  const CString stored = FileNameOf(StoredInfo(msg.Id, itemId, u"FullPath"));
  if (!stored.IsEmpty()) return stored;
  if (msg.CItems.empty()) return CString();
  const CString& name = GetItemValue(kAttrName, msg.CItems.front());
  // The item's text stands in when it carries no name attribute. Only the first item is consulted
  // here, whatever itemId was asked for.
  return name.IsEmpty() ? GetItemValue(kAttrText, msg.CItems.front()) : name;
}

// The file transfer picks the name the file lands under; the card shows it.
CString StartReceive(const ImMsg& msg, const CString& folder, const CString& name) {
  ICtrl_Im* im = GetModule<ICtrl_Im>();
  // An empty result means no receive was started; both callers then leave the card's name as it
  // is.
  return im ? im->ReceiveFile(msg, folder, name) : CString();
}

}  // namespace

void SetChatFileOpener(ChatFileOpener opener) { g_opener = std::move(opener); }

// Undoes the entry made by RestartTransfer. The agent gets here through the forgetChatTransfer
// hook, and erasing an id that was never entered changes nothing.
void ForgetChatTransfer(const CString& transferId) { g_TransferSessions.erase(transferId); }

// Can be called repeatedly: each group of hooks is filled only while its first member is empty, so
// hooks set earlier stay in place. A new hook added to a group is therefore skipped if that
// group's tested member was already set. The agent's own hooks come last because their check
// returns from the function.
void ConnectChatFileCards() {
  FileCardHooks& cards = GetFileCardHooks();
  if (!cards.getTransfer) {
    cards.getTransfer = [](const CString& id, TransferItem& out) { return Agent()->GetTransfer(id, out) != 0; };
    cards.findOnlineFile = [](const CString& id) { return Agent()->FindOnlineFile(id); };
    cards.localInfo = [](const CString& msgId, const CString& itemId, const CString& key) {
      CString value;
      if (auto* store = GetModule<IStorage_Im>()) store->GetLocalInfo(msgId, itemId, key, value);
      return value;
    };
    cards.setLocalInfo = [](const CString& msgId, const CString& itemId, const CString& key,
                            const CString& value) {
      if (auto* store = GetModule<IStorage_Im>()) store->SetLocalInfo(msgId, itemId, key, value);
    };
    cards.ownBareJid = [] { return CurrentLoginInfo().BareJid; };
  }
  // The conversation's file list shows a transfer's stage as its cards do.
  FileListHooks& list = GetFileListHooks();
  // This test also covers bindItem, while itemFileName has a test of its own and can be supplied
  // separately.
  if (!list.transferStage) {
    list.transferStage = [](const CString& itemId) {
      TransferItem r;
      // -1 stands for "no such transfer", so the list can tell that apart from a real stage.
      return Agent()->GetTransfer(itemId, r) != 0 ? static_cast<int>(r.Stage) : -1;
    };
    list.bindItem = [](const CString& itemId, const CString& messageId, const CString& sessionId) {
      Agent()->AddPending(itemId, messageId, sessionId);
    };
  }
  if (!list.itemFileName) {
    // A received file may have landed under a name of its own (a copy's number).
    list.itemFileName = [](const CString& messageId, const CString& itemId) {
      CString name;
      return GetItemFileName(messageId, itemId, name) ? name : CString();
    };
  }
  MessageHtmlHooks& html = GetMessageHtmlHooks();
  if (!html.fileCard) {
    html.fileCard = [](const ImMsg& message, const ImMsgItem& item) {
      const CString& id = GetItemValue(kAttrId, item);
      // Building a card also registers its item with the agent under the message and session, so a
      // card drawn from history is tied to its chat before any button on it is pressed.
      Agent()->AddPending(id, message.Id, message.SessionId);
      if (GetItemValue(kAttrFileType, item) == kFileTypeOnline) return OnlineFileCardHtml(item, message.Id);
      return OfflineFileCardHtml(item, message.Id, message.GetDirection());
    };
  }
  if (!html.transferLoading) {
    html.transferLoading = [](const CString& transferId) {
      TransferItem r;
      return Agent()->GetTransfer(transferId, r) != 0 && r.Result != 1;
    };
  }
  FileTransferChatHooks& hooks = Agent()->Hooks();
  if (hooks.hasChat) return;
  // These hooks capture no chat pointer. Each looks the module up by session id when it is called,
  // so a report for a chat closed in the meantime is dropped instead of reaching a destroyed
  // object.
  hooks.hasChat = [](const CString& sessionId) { return FindChatModule(sessionId) != nullptr; };
  hooks.updateFileState = [](const CString& sessionId, int state, const CString& msgId, const CString& tid) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->UpdateFileState(state, msgId, tid);
  };
  hooks.updateProgress = [](const CString& sessionId, const CString& tid, const CString& percent) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->Viewer().UpdateProgressWidth(tid, percent);
  };
  hooks.refreshFileMessage = [](const CString& sessionId, const CString& msgId) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->RefreshFileMessage(msgId);
  };
  hooks.replaceMessageElement = [](const CString& sessionId, const CString& msgId, const CString& tid) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->ReplaceFileMessage(msgId, tid);
  };
  hooks.forgetChatTransfer = [](const CString& tid) { ForgetChatTransfer(tid); };
  hooks.pingResult = [](const CString& sessionId, const CString& msgId, const CString& tid, bool reachable) {
    if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->OnToOnlinePingResult(msgId, tid, reachable);
  };
  hooks.showNotice = [](const ImMsg& notice) {
    if (CChatModule_IM* chat = FindChatModule(notice.SessionId)) chat->ShowIM(notice);
  };
}

// The button is recognised by a piece of its id, so the order of the tests matters: "btnopendir"
// contains "btnopen" and "btnsaveas" contains "btnsave", and the longer one has to be tried first.
// An empty item id is ignored because the actions are keyed by it.
void CChatModule_IM::OnFileButton(const CString& button, const CString& msgId, const CString& itemId) {
  if (itemId.IsEmpty()) return;
  if (button.Find(u"btnopendir") >= 0) {
    OpenItemFolder(msgId, itemId);
  } else if (button.Find(u"btnopen") >= 0) {
    OpenItemFile(msgId, itemId);
  } else if (button.Find(u"btnforward") >= 0) {
    ForwardFile(msgId, itemId);
  } else if (button.Find(u"btnresend") >= 0) {
    ResendFile(msgId, itemId);
  } else if (button.Find(u"btnsaveas") >= 0) {
    ReceiveToChosen(msgId, itemId);
  } else if (button.Find(u"btnsave") >= 0) {
    ReceiveToDefault(msgId, itemId);
  } else if (button.Find(u"btnrereceive") >= 0) {
    TransferItem r;
    // A restart needs a transfer the agent still knows, with a target path. Otherwise, for
    // instance when the agent holds no record of it, the file is received afresh from the stored
    // message.
    if (Agent()->GetTransfer(itemId, r) && !r.FilePath.IsEmpty()) {
      RestartTransfer(msgId, itemId);
    } else {
      ReceiveToDefault(msgId, itemId);
    }
  } else if (button.Find(u"btncancel") >= 0) {
    CancelItemTransfer(msgId, itemId);
  } else if (button.Find(u"btnrefuse") >= 0) {
    Agent()->Stop(itemId);
  } else if (button.Find(u"btntoonline") >= 0) {
    // Only asks whether the peer can be reached. The switch itself happens in
    // OnToOnlinePingResult, once the answer comes back through the pingResult hook.
    Agent()->PingPeer(msgId, itemId, sessionId_);
  }
}

// The file list's counterpart of OnFileButton, with its own action words matched by substring.
// Here "rerecive" goes straight to a restart, without the fallback to a new receive that the
// card's button has. The spelling has to match what the page sends.
void CChatModule_IM::OnFileManageAction(const CString& action, const CString& msgId, const CString& itemId) {
  if (itemId.IsEmpty()) return;
  if (action.Find(u"open") >= 0) {
    OpenItemFile(msgId, itemId);
  } else if (action.Find(u"download") >= 0) {
    ReceiveToDefault(msgId, itemId);
  } else if (action.Find(u"pause") >= 0) {
    CancelItemTransfer(msgId, itemId);
  } else if (action.Find(u"rerecive") >= 0) {
    RestartTransfer(msgId, itemId);
  } else if (action.Find(u"showdir") >= 0) {
    OpenItemFolder(msgId, itemId);
  } else if (action.Find(u"repost") >= 0) {
    ForwardFile(msgId, itemId);
  } else if (action.Find(u"saveas") >= 0) {
    ReceiveToChosen(msgId, itemId);
  }
}

// Clears the recorded copy when the path is empty or the file has gone, so the card can offer the
// download again. A file outside the user's folders is refused but stays recorded.
void CChatModule_IM::OpenItemFile(const CString& msgId, const CString& itemId) {
  const CString path = StoredInfo(msgId, itemId, u"FullPath");
  if (path.IsEmpty()) {
    ForgetLocalCopy(msgId, itemId);
    return;
  }
  if (!FileExists(path)) {
    Notify(u"文件不存在，请重新下载。");
    ForgetLocalCopy(msgId, itemId);
    return;
  }
  if (!InsideUserFolders(path)) {
    Notify(StringTable::MessageBox::OpenFileFailure);
    return;
  }
  const int result = Open(path, false);
  // The file can still vanish between the check above and the opening, so -1 is handled just like
  // a missing file.
  if (result == -1) {
    Notify(u"文件不存在，请重新下载。");
    ForgetLocalCopy(msgId, itemId);
  } else if (result == -2) {
    Notify(StringTable::MessageBox::WithoutCorrelativeProgram);
  } else if (result == -3) {
    Notify(StringTable::MessageBox::OpenFileFailure);
  }
}

void CChatModule_IM::OpenItemFolder(const CString& msgId, const CString& itemId) {
  const CString path = StoredInfo(msgId, itemId, u"FullPath");
  if (path.IsEmpty()) {
    ForgetLocalCopy(msgId, itemId);
    return;
  }
  // The tests run left to right and stop at the first failure, so Open is reached only for an
  // existing file inside the user's folders. All three failures share one notice.
  if (!FileExists(path) || !InsideUserFolders(path) || Open(path, true) != 0)
    Notify(StringTable::MessageForm::OpenFolderFailure);
}

// The two values are cleared before the redraw because the card is built from them. It is redrawn
// only if the first item is not marked unavailable and has a URL, that is, while there is still
// something to download.
void CChatModule_IM::ForgetLocalCopy(const CString& msgId, const CString& itemId) {
  ImMsg msg;
  if (!store_ || !store_->Get(sessionId_, msgId, msg)) return;
  store_->SetLocalInfo(msgId, itemId, u"Result", CString());
  store_->SetLocalInfo(msgId, itemId, u"FullPath", CString());
  if (msg.CItems.empty()) return;
  const ImMsgItem& first = msg.CItems.front();
  if (GetItemValue(kAttrIsAvailable, first) != u"False" && !GetItemValue(kAttrUrl, first).IsEmpty())
    RedrawFileMessage(0, msg);
}

void CChatModule_IM::ResendFile(const CString& msgId, const CString& itemId) {
  ImMsg msg;
  if (!store_ || !store_->Get(sessionId_, msgId, msg) || msg.CItems.empty()) return;
  const ImMsgItem& first = msg.CItems.front();
  const CString path = StoredInfo(msgId, GetItemValue(kAttrId, first), u"FullPath");
  // An offline file is checked again, since it may have been moved or changed since the first
  // attempt, and then its existing transfer is restarted. An online file is instead sent anew
  // through SendFile, under the same conditions on input, features and group confirmation.
  if (GetItemValue(kAttrFileType, first) != kFileTypeOnline) {
    if (!CheckFileSendable(path, window_)) return;
    Agent()->Restart(itemId);
    return;
  }
  if (inputEnabled_ && (features_ & 4) && ConfirmGroupFile()) SendFile(path);
}

void CChatModule_IM::ReceiveToDefault(const CString& msgId, const CString& itemId) {
  CString folder = GetSessionGlobals().DefaultFilePath;
  if (folder.IsEmpty()) return;
  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error. The folder has to be there before the receive starts.
  fs::create_directories(fs::path(CStringToUtf8(folder)), error);
  if (error) return;
  ImMsg msg;
  if (!store_ || !store_->Get(sessionId_, msgId, msg)) return;
  const CString path = StartReceive(msg, folder, ReceiveName(msg, itemId));
  if (path.IsEmpty()) return;
  // The name comes from the returned path, not from the one requested, because the transfer may
  // have picked another.
  viewer_.UpdateFileName(itemId, FileNameOf(path));  // a card keeps its size beside the name
}

void CChatModule_IM::ReceiveToChosen(const CString& msgId, const CString& itemId) {
  ImMsg msg;
  if (!store_ || !store_->Get(sessionId_, msgId, msg)) return;
  // The suggested name comes from the message, so it goes through SafeFileName before it is
  // offered in the dialog.
  const CString suggested = SafeFileName(ReceiveName(msg, itemId));
  const int dot = suggested.ReverseFind(u'.');
  // The extension picks the filter: "report.pdf" has its dot at 6 and gives "pdf", listed ahead of
  // the all-files entry. A name without a dot, or ending in one, gets the all-files filter alone.
  const CString ext = dot < 0 ? CString() : suggested.Mid(dot + 1);
  FileDialogRequest request;
  request.save = true;
  request.fileName = suggested;
  request.filter = ext.IsEmpty() ? StringTable::DovraDlg::AllFileStyle
                                 : CString::Formatted(u"%s 文件(*.%s)|*.%s|%s", ext, ext, ext,
                                                      StringTable::DovraDlg::AllFileStyle);
  // The window handle is copied because the chat can be closed while the dialog runs, and this
  // object may be gone with it. After the dialog, IsWindow(self) has to be tested before any
  // member is touched.
  const HWND self = window_;
  const std::vector<CString> chosen = DuiRunFileDialog(window_, request);
  if (!IsWindow(self) || chosen.empty() || chosen.front().IsEmpty()) return;
  const CString path = chosen.front();
  // Another download's target or part file is never the user's to replace.
  auto* transfers = GetModule<ICtrl_FileTransfer>();
  if ((FileExists(path) && IsFileLocked(path)) || (transfers && transfers->ReceiveTargetInUse(path))) {
    Notify(StringTable::QuitNoticeForm::NoticeFileIsUsed);
    return;
  }
  // The dialog asked before a file there is replaced: the user's yes goes for the
  // download too, which otherwise never writes over a file and would pick another name.
  if (FileExists(path)) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(CStringToUtf8(path)), error);
  }
  CString folder, name;
  SplitDirFile(folder, path, name);
  const CString picked = StartReceive(msg, folder, name);
  if (picked.IsEmpty()) return;
  viewer_.UpdateFileName(itemId, FileNameOf(picked));  // a card keeps its size beside the name
}

// Notes which chat asked for the restart before the agent is called, so the entry already exists
// if the agent reports back during the call.
void CChatModule_IM::RestartTransfer(const CString&, const CString& itemId) {
  g_TransferSessions[itemId] = sessionId_;
  Agent()->Restart(itemId);
}

// A transfer the agent knows is really cancelled. Otherwise only the stored Result is toggled:
// empty becomes "FakeCancel", and a second call makes it empty again. Any other Result is a
// recorded outcome and stays untouched, without a redraw.
void CChatModule_IM::CancelItemTransfer(const CString& msgId, const CString& itemId) {
  TransferItem r;
  if (Agent()->GetTransfer(itemId, r)) {
    Agent()->Cancel(itemId);
    return;
  }
  if (!store_) return;
  const CString result = StoredInfo(msgId, itemId, u"Result");
  if (result == u"FakeCancel") {
    store_->SetLocalInfo(msgId, itemId, u"Result", CString());
  } else if (result.IsEmpty()) {
    store_->SetLocalInfo(msgId, itemId, u"Result", u"FakeCancel");
  } else {
    return;
  }
  RefreshFileMessage(msgId);
}

void CChatModule_IM::ForwardFile(const CString& msgId, const CString& itemId) {
  const CString path = StoredInfo(msgId, itemId, u"FullPath");
  if (g_ShowFileForward) g_ShowFileForward(window_, path, sessionId_, msgId);
}

void CChatModule_IM::OnToOnlinePingResult(const CString& msgId, const CString& itemId, bool reachable) {
  if (!reachable) {
    Notify(u"不在同一个局域网中，不能进行在线发送！");
    return;
  }
  ImMsg msg;
  if (!store_ || !store_->Get(sessionId_, msgId, msg) || msg.CItems.empty()) return;
  // Nothing has been changed in the store up to here, so an empty new id leaves the offline
  // message as it was.
  const CString newId = Agent()->ToOnline(itemId);
  if (newId.IsEmpty()) return;
  // The old id is kept because the element on the page and the local info are still filed under
  // it. The message then takes an id built from the new transfer: "42" gives "MsgId42".
  const CString oldId = msg.Id;
  msg.Id = u"MsgId" + newId;
  msg.CItems.front()[kAttrId] = newId;
  msg.CItems.front()[kAttrFileType] = kFileTypeOnline;
  Agent()->AddPending(newId, msg.Id, sessionId_);
  // Must be read before DeleteLocalInfoOfMsg below erases it; it is written back under the new
  // message and item ids so that the file can still be found.
  const CString path = StoredInfo(oldId, itemId, u"FullPath");
  store_->Delete(sessionId_, oldId);
  store_->Set(msg);
  store_->DeleteLocalInfoOfMsg(oldId);
  store_->SetLocalInfo(msg.Id, newId, u"FullPath", path);
  store_->SetLocalInfo(msg.Id, CString(), u"LocalSend", u"True");
  if (tab_ == kTabAll) viewer_.ReplaceElementById(oldId, BuildMessageHtml(msg), false);
}

// The all-messages tab ignores the state number and takes its markup from FileStateMarkup, while
// the file tab needs the number itself. State -1 means "no particular state" and leaves the file
// tab alone.
void CChatModule_IM::UpdateFileState(int state, const CString& msgId, const CString& transferId) {
  if (tab_ == kTabAll) {
    CString markup, stateClass;
    if (FileStateMarkup(msgId, transferId, markup, stateClass) && !markup.IsEmpty())
      viewer_.ChangeFileMsgState(transferId, markup, stateClass);
  } else if (tab_ == kTabFiles && state != -1) {
    // Indexed by state: 0 gives "download", 6 "transfer", 7 "break" and 8 "end". The states
    // between, and numbers outside 0 to 8, give an empty name.
    static const char16_t* const kNames[9] = {u"download", u"", u"", u"", u"", u"", u"transfer", u"break", u"end"};
    viewer_.ChangeFileManageState(transferId, state >= 0 && state <= 8 ? kNames[state] : u"");
  }
}

void CChatModule_IM::RedrawFileMessage(int state, const ImMsg& msg) {
  if (tab_ == kTabAll) {
    const CString html = BuildMessageHtml(msg);
    // Empty markup is not passed on, so the element already on the page stays.
    if (!html.IsEmpty()) viewer_.ReplaceElementById(msg.Id, html, false);
  } else if (tab_ == kTabFiles && state != -1) {
    static const char16_t* const kNames[9] = {u"download", u"", u"", u"", u"", u"", u"transfer", u"break", u"end"};
    viewer_.ChangeFileManageState(msg.Id, state >= 0 && state <= 8 ? kNames[state] : u"");
  }
}

void CChatModule_IM::RefreshFileMessage(const CString& msgId) {
  ImMsg msg;
  // Reads the message again so that the redraw shows its current content. With -1 only the
  // all-messages tab is redrawn; the file tab ignores it.
  if (store_ && store_->Get(sessionId_, msgId, msg)) RedrawFileMessage(-1, msg);
}

void CChatModule_IM::ReplaceFileMessage(const CString& msgId, const CString&) { RefreshFileMessage(msgId); }

void CChatModule_IM::OnMessageReplaced(const CString& previousId, const ImMsg& msg) {
  if (msg.SessionId != sessionId_ || tab_ != kTabAll) return;
  // The element is looked up by the previous id, because the page does not know the message's new
  // one until this replacement.
  viewer_.ReplaceElementById(previousId, BuildMessageHtml(msg), false);
}

void CChatModule_IM::OnImageDoubleClick(const ImageClickArgs& args) {
  const CString& local = args.s[3];
  if (local.IsEmpty()) return;
  // The viewer names the picture as it was sent, not by its local (generated) name.
  CString name;
  ImMsg msg;
  if (!args.s[0].IsEmpty() && store_ && store_->Get(sessionId_, args.s[0], msg)) {
    for (const ImMsgItem& item : msg.CItems) {
      // Only the clicked item's name is wanted, as a message can hold several pictures. If the
      // message or item is not found, the name stays empty and the picture is opened all the same.
      if (GetItemValue(kAttrId, item) != args.s[5]) continue;
      const CString& sent = GetItemValue(kAttrName, item);
      if (!sent.IsEmpty()) name = SafeFileName(sent);
      break;
    }
  }
  if (FileExists(local)) {
    if (const auto& open = UIAgentImpl::Windows().openPicture) open(local, name);
    return;
  }
  // Reached when the local file is missing. Fetching the original needs a message id, so a picture
  // without one is left alone.
  if (!args.s[0].IsEmpty())
    UIAgentImpl::Instance()->DownloadOriginalImage(args.s[4], sessionId_, args.s[0], args.s[5], local, name);
}

void CChatModule_IM::OnOriginalImageReady(const CString& msgId, const CString& itemId, const CString& path) {
  if (tab_ == kTabFiles) return;
  ImMsg msg;
  // The path is applied only if the message is still stored in this chat and still holds the item,
  // since either can have changed while the picture was being fetched.
  if (!store_ || !store_->Get(sessionId_, msgId, msg) || !msg.FindItem(itemId)) return;
  viewer_.SetImageSrc(itemId, PathToFileUrl(path));
}

void CChatModule_IM::SaveImageAs(const CString& path) {
  if (path.IsEmpty() || !FileExists(path)) return;
  const int dot = path.ReverseFind(u'.');
  // A dot before the last slash belongs to a folder: in "/a.b/pic" the dot is at 2 and the slash
  // at 4, so the file has no extension and "jpg" is used.
  CString ext = dot < 0 || dot < path.ReverseFind(u'/') ? CString(u"jpg") : path.Mid(dot + 1);
  const Poco::LocalDateTime now;
  FileDialogRequest request;
  request.save = true;
  request.fileName = CString::Formatted(u"Zalvo图片%04d%02d%02d%02d%02d%02d.%s", now.year(), now.month(),
                                        now.day(), now.hour(), now.minute(), now.second(), ext);
  request.filter = CString::Formatted(u"图片文件(*.%s)|*.%s||", ext, ext);
  // As in ReceiveToChosen, the handle is copied so that a chat closed during the dialog is noticed
  // before window_ is used again.
  const HWND self = window_;
  const std::vector<CString> chosen = DuiRunFileDialog(window_, request);
  if (!IsWindow(self) || chosen.empty() || chosen.front().IsEmpty()) return;
  CString target = chosen.front();
  // The picture keeps its type: a name without its extension gets it, and a file of
  // that name the dialog did not ask about is replaced only when the user agrees.
  if (target.Right(ext.GetLength() + 1).CompareNoCase(u"." + ext) != 0) {
    target += u"." + ext;
    if (PathTaken(target) && ShowMessageBox(window_, FileNameOf(target) + u" 已存在，要替换它吗？", 1, 0) != IDOK)
      return;
  }
  std::error_code error;
  // Overwriting is allowed because replacing a file has been agreed to by now, either in the
  // dialog or in the question above. The error_code keeps a failed copy from throwing.
  fs::copy_file(fs::path(CStringToUtf8(path)), fs::path(CStringToUtf8(target)),
                fs::copy_options::overwrite_existing, error);
}
