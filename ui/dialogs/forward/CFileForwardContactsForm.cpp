/*
 * Runs a modal picker and then sends one stored file message to the ids picked. The choosing page
 * fills its lists from public accounts, top contacts, recent conversations and search. They share
 * the chosen_ set, and RecipientKind derives from the id's text how a recipient is shown and sent
 * to. Confirming swaps that page for a progress panel and sends in a loop on the UI thread,
 * pumping events between recipients. The flags sending_ and sent_ decide which input is accepted
 * in each phase, and alive_ tells deferred or interrupted code whether the form still exists.
 */
#include "ui/dialogs/forward/CFileForwardContactsForm.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/search/ISearch.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {

std::function<void(CFileForwardContactsForm*)> g_forwardShownHook;
// Set by the constructor and cleared by the destructor, so it covers the object's lifetime and not
// just the time its window is up.
CFileForwardContactsForm* g_openForward = nullptr;

ICtrl_Org* ForwardOrg() { return GetModule<ICtrl_Org>(); }

// info is read only after GetPublicAccount has succeeded. A missing module or an unknown account
// counts as not interactive.
bool KnownInteractive(const CString& jid) {
  auto* accounts = GetModule<ICtrl_PublicAccount>();
  PublicAccountInfo info;
  return accounts && accounts->GetPublicAccount(jid, info) && info.IsInteractive;
}

bool SelfInRoom(const CString& roomJid) {
  GroupInfo room;
  return GetGroupRecord(roomJid, room) && IsSelfInGroup(room);
}

}  // namespace

// The one instance is built on first use and handed out by reference, so hooks assigned through it
// are what the send loop and OpenRecipientChat later read.
FileForwardHooks& GetFileForwardHooks() {
  static FileForwardHooks hooks;
  return hooks;
}

// Works on substrings, in order: the room marker wins, then the public account marker, where a '~'
// tells a consult session from the account itself. "wypublic5" gives 2, "wypublic5~9" gives 3.
// Anything else, an empty id included, falls to 0 and is handled as a member, so callers drop
// empty ids first where they can occur.
int CFileForwardContactsForm::RecipientKind(const CString& id) {
  if (id.Find(u"riduzezezozo") >= 0) return 1;
  if (id.Find(u"wypublic") >= 0) return id.Find(u'~') >= 0 ? 3 : 2;
  return 0;
}

int CFileForwardContactsForm::ShowFileForwardContactsForm(HWND parent, const CString& localPath,
                                                          const CString& sessionId, const CString& msgId) {
  // The form lives on the heap until DoModal has returned. Handlers that end the dialog and then
  // still use its members, as OnClick does, rely on this delete coming afterwards.
  auto* form = new CFileForwardContactsForm(parent, localPath, sessionId, msgId);
  const int result = form->DoModal();
  delete form;
  // A negative result is counted with cancel, so a dialog that failed to run also yields 0.
  return result == IDCANCEL || result < 0 ? 0 : 1;
}

CFileForwardContactsForm* CFileForwardContactsForm::Running() { return g_openForward; }

void CFileForwardContactsForm::SetShownHook(std::function<void(CFileForwardContactsForm*)> hook) {
  g_forwardShownHook = std::move(hook);
}

CFileForwardContactsForm::CFileForwardContactsForm(HWND parent, const CString& localPath,
                                                   const CString& sessionId, const CString& msgId)
    : CContactPickerBase(kFormName, kTemplateId, parent), localPath_(localPath), sessionId_(sessionId), msgId_(msgId) {
  g_openForward = this;
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CFileForwardContactsForm::OnLogout));
}

// The liveness flag drops before anything else is torn down, so a pending timer or an interrupted
// send loop sees the form as gone. The logout delegate must match the one connected in the
// constructor, or the session would keep a call into a deleted object.
CFileForwardContactsForm::~CFileForwardContactsForm() {
  *alive_ = false;
  if (g_openForward == this) g_openForward = nullptr;
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CFileForwardContactsForm::OnLogout));
  DestroyWindow();
}

void CFileForwardContactsForm::OnLogout(int) { OnCancel(); }

int CFileForwardContactsForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  bottom_ = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom_, u"BtnConfirm", false);
  edtMsg_ = DuiFindChild(bottom_, u"EdtMsg", false);
  fileInfo_ = DuiFindChild(bottom_, u"StaFileInfo", false);
  content_ = DuiFindChild(back, u"UifContent", false);
  // Must run before the conversation tab and page are looked up: tab_ and pages_ are inherited,
  // and nothing in this class sets them.
  FindPickerElements(content_);
  convTab_ = DuiFindChild(tab_, u"RdbConversation", false);
  convPage_ = DuiFindChild(pages_, u"UifConversation", false);
  convList_ = DuiFindChild(convPage_, u"LisConversation", false);
  sendBackground_ = DuiFindChild(back, u"UifSendBackground", false);
  sendPro_ = DuiFindChild(back, u"UifSendPro", false);
  ISkinObjResBase* sendTitle = DuiFindChild(sendPro_, u"UifTitle", false);
  sendClose_ = DuiFindChild(sendTitle, u"BtnSendClose", false);
  sendConfirm_ = DuiFindChild(sendPro_, u"BtnSendConfirm", true);
  progress_ = DuiFindChild(sendPro_, u"PgbForward", false);
  sendInfo_ = DuiFindChild(sendPro_, u"StaSendFileInfo", false);
  sendOk_ = DuiFindChild(sendPro_, u"StaSendFileOk", false);
  return 0;
}

BOOL CFileForwardContactsForm::OnInitDialog() {
  // Goes first because it sets ownJid_. While that is empty, IsListed accepts the user's own id.
  LoadFileInfo();
  BuildDepartmentTree();
  FillTopContacts();
  FillConversations();
  UpdateCounters();
  UpdateSelectAll();
  SwitchTab();
  SetFormIcons(GetSafeHwnd());
  SetWindowText(u"转发文件");
  // The result text and its button sit inside the send panel but are hidden separately: the panel
  // appears when sending starts, these two only after the last recipient.
  for (ISkinObjResBase* e : {sendBackground_, sendPro_, sendOk_, sendConfirm_}) DuiSetVisible(e, false);
  DuiSetRange(progress_, 0, 100);
  CenterWindow(true);
  if (g_forwardShownHook) {
    const HWND self = GetSafeHwnd();
    std::weak_ptr<bool> alive = alive_;
    // The zero timer delays the hook until the event loop runs again, after this method has
    // returned. The dialog may have gone by then, so the flag is tested before any member is
    // touched.
    QTimer::singleShot(0, [self, alive, this] {
      auto on = alive.lock();
      if (on && *on && g_forwardShownHook && IsWindow(self)) g_forwardShownHook(this);
    });
  }
  return TRUE;
}

void CFileForwardContactsForm::LoadFileInfo() {
  // Set ahead of the early return below, since the own id is needed even when the message can't be
  // read.
  ownJid_ = CurrentLoginInfo().BareJid;
  ImMsg msg;
  auto* store = GetModule<IStorage_Im>();
  if (!store || !store->Get(sessionId_, msgId_, msg)) return;
  // With several file items the last one supplies the name and digest.
  for (const ImMsgItem& item : msg.CItems) {
    if (GetItemValue(kAttrType, item) != kItemFile) continue;
    fileName_ = GetItemValue(kAttrName, item);
    digest_ = GetItemValue(kAttrDigest, item);
  }
  // The file's name is text (DuiSetText never reads markup).
  if (!fileName_.IsEmpty() && !digest_.IsEmpty()) DuiSetText(fileInfo_, fileName_);
}

// --- the lists ---

void CFileForwardContactsForm::AppendItem(ISkinObjResBase* list, const CString& id, int kind) {
  // Ids are unique within a list. Sources may overlap, such as an account that is both interactive
  // and a top contact; the first entry stays and keeps its kind.
  if (DuiFindItem(list, id)) return;
  ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, id));
  if (!item) return;
  DuiSetItemTag(item, kind);
  FillRecipientItem(item, kind);
}

void CFileForwardContactsForm::FillRecipientItem(ISkinObjResBase* item, int kind) {
  const CString id = DuiGetItemName(item);
  const MemberItem m = GetMemberItemElements(item);
  if (kind == 1) {
    DuiSetText(m.name, GetGroupDisplayName(id));
    DuiSetVisible(m.state, false);
    DuiSetVisible(m.describe, false);
    LoadGroupHeadImage(m.head);
    return;
  }
  if (kind == 2 || kind == 3) {
    auto* accounts = GetModule<ICtrl_PublicAccount>();
    PublicAccountInfo info;
    // A consult session is shown with the name and picture of its account, the part before '~':
    // "wypublic5~9" looks up "wypublic5". The item itself keeps the full id, which is what gets
    // sent to.
    const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
    if (accounts && accounts->GetPublicAccount(account, info)) {
      DuiSetText(m.name, GetPublicAccountRecordName(info));
      SetPublicAccountHead(account, m.head);
    } else {
      DuiSetText(m.name, TokenizeAtSign(id));
    }
    DuiSetVisible(m.state, false);
    DuiSetVisible(m.describe, false);
    return;
  }
  // An id the directory doesn't know still gets a row, named by a piece of the id instead of a
  // display name.
  const OrgMember* member = ForwardOrg() ? ForwardOrg()->GetMember(id) : nullptr;
  DuiSetText(m.name, member ? GetDisplayName(id) : TokenizeAtSign(id));
  if (member) {
    const CString title = GetContactTitle(*member);
    DuiSetText(m.describe, title);
  }
  SetHeadImage(m.head, id);
  SetPresenceImage(m.state, id);
  DuiSetVisible(m.select, true);
  // The box is set from the chosen set, so a member picked in one list is already ticked when a
  // row for the same id is built in another.
  DuiSetCheckState(m.select, IsSelected(id) ? 1 : 0);
}

void CFileForwardContactsForm::FillTopContacts() {
  DuiSetRedraw(topList_, false);
  DuiRemoveAllItems(topList_);
  std::vector<PublicAccountInfo> accounts;
  if (auto* pub = GetModule<ICtrl_PublicAccount>()) pub->GetPublicAccounts(accounts);
  for (const PublicAccountInfo& a : accounts) {
    if (a.IsInteractive) AppendItem(topList_, a.Jid, 2);
  }
  std::vector<TopItem> top;
  if (auto* conv = GetModule<ICtrl_CmnConversation>()) conv->GetTopList(top);
  for (const TopItem& entry : top) {
    if (entry.Kind == kTopChatRoom) {
      // Rooms the user no longer belongs to, and below them members missing from the directory,
      // are left out.
      if (SelfInRoom(entry.Id)) AppendItem(topList_, entry.Id, 1);
    } else if (ForwardOrg() && ForwardOrg()->GetMember(entry.Id)) {
      AppendItem(topList_, entry.Id, 0);
    }
  }
  DuiSetRedraw(topList_, true);
  DuiRefresh(topList_);
}

void CFileForwardContactsForm::FillConversations() {
  DuiSetRedraw(convList_, false);
  DuiRemoveAllItems(convList_);
  std::vector<NormalRecord> recent;
  if (auto* last = GetModule<IStorage_LastConv>()) last->LoadRecent(recent);
  for (const NormalRecord& r : recent) {
    const CString& id = r.id;
    if (id.IsEmpty()) continue;
    const int kind = RecipientKind(id);
    if (kind == 1) {
      if (SelfInRoom(id)) AppendItem(convList_, id, 1);
    } else if (kind == 2 || kind == 3) {
      // The interactive check needs the bare account, while the full session id goes into the
      // list.
      const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
      if (KnownInteractive(account)) AppendItem(convList_, id, kind);
    } else if (!GetMemberDepartmentName(id).IsEmpty()) {
      AppendItem(convList_, id, 0);
    }
  }
  DuiSetRedraw(convList_, true);
  DuiRefresh(convList_);
}

// --- choosing ---

void CFileForwardContactsForm::OnChoiceChanged() {
  UpdateCounters();
  UpdateSelectAll();
}

void CFileForwardContactsForm::UpdateCounters() {
  DuiSetText(selectInfo_, CString::Formatted(u"已选联系人：%d", static_cast<int>(chosen_.size())));
  // Depends on sending_ as well as on the choice, so SendToRecipients calls this right after
  // raising the flag.
  DuiSetEnabled(confirm_, !chosen_.empty() && !sending_);
}

void CFileForwardContactsForm::FillSelectedItem(ISkinObjResBase* item, const CString& id) {
  const SelectedItem s = GetSelectedItemElements(item);
  // No kind is passed in here, so it is worked out again from the id; it must agree with the kind
  // the list row was given.
  const int kind = RecipientKind(id);
  if (kind == 1) {
    DuiSetText(s.name, GetGroupDisplayName(id));
    LoadGroupHeadImage(s.head);
    DuiSetVisible(s.describe, false);
  } else if (kind == 2 || kind == 3) {
    const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
    PublicAccountInfo info;
    auto* accounts = GetModule<ICtrl_PublicAccount>();
    if (accounts && accounts->GetPublicAccount(account, info)) {
      DuiSetText(s.name, GetPublicAccountRecordName(info));
      SetPublicAccountHead(account, s.head);
    } else {
      DuiSetText(s.name, TokenizeAtSign(id));
    }
    DuiSetVisible(s.describe, false);
  } else {
    FillSelectedMember(item, id);
  }
}

// --- search and tabs ---

void CFileForwardContactsForm::RunSearch(const CString& text) {
  auto* search = GetModule<ISearch>();
  if (!search) return;
  // One vector serves the three searches and is cleared between them, so no loop sees hits of the
  // one before.
  std::vector<SearchHit> hits;
  search->SearchPublicAccounts(text, hits, 10, 7, 3);
  for (const SearchHit& hit : hits) {
    if (const PublicAccountInfo* a = hit.PublicAccount()) AppendItem(searchList_, a->Jid, 2);
  }
  hits.clear();
  search->SearchMembers(text, hits, 10, 23, 2);
  for (const SearchHit& hit : hits) {
    if (const OrgMember* m = hit.Member()) AppendItem(searchList_, m->Id(), 0);
  }
  hits.clear();
  search->SearchGroups(text, hits, 10, 7, 1);
  for (const SearchHit& hit : hits) {
    if (const GroupInfo* g = hit.Group()) AppendItem(searchList_, g->Id, 1);
  }
}

void CFileForwardContactsForm::SwitchTab() {
  ISkinObjResBase* show = nullptr;
  if (DuiGetCheckState(topTab_) == 1) {
    show = topPage_;
  } else if (DuiGetCheckState(orgTab_) == 1) {
    show = orgPage_;
  } else {
    // With neither other tab checked, the conversation tab is the fallback and is checked here, so
    // the tab row and the visible page agree.
    if (DuiGetCheckState(convTab_) != 1) DuiSetCheckState(convTab_, 1);
    show = convPage_;
  }
  for (ISkinObjResBase* page : {convPage_, topPage_, orgPage_}) DuiSetVisible(page, page == show);
}

// --- sending ---

void CFileForwardContactsForm::SendToRecipients() {
  // The loop lets waiting messages run between recipients: a second confirmation
  // meanwhile must not start it again.
  if (sending_ || sent_ || chosen_.empty()) return;
  auto* store = GetModule<IStorage_Im>();
  ImMsg stored;
  // The message is read again at send time. The test for empty items is what makes CItems.front()
  // valid in the loop.
  if (!store || !store->Get(sessionId_, msgId_, stored) || stored.CItems.empty()) {
    ShowMessageBox(GetSafeHwnd(), u"读取数据库文件信息出错！", 0);
    OnCancel();
    return;
  }
  // Raised before the first event is pumped. While it is set, Esc, Return, list clicks and the
  // panel's close button do nothing.
  sending_ = true;
  UpdateCounters();
  DuiSetVisible(content_, false);
  DuiSetVisible(bottom_, false);
  DuiSetVisible(sendBackground_, true);
  DuiSetVisible(sendPro_, true);
  DuiSetIntValue(progress_, 0);
  const CString text = DuiGetCaption(edtMsg_);
  // A copy, because handlers run by processEvents could change chosen_ and invalidate the
  // iteration.
  const std::vector<CString> recipients = chosen_;
  const int total = static_cast<int>(recipients.size());
  std::weak_ptr<bool> alive = alive_;
  auto* im = GetModule<ICtrl_Im>();
  int done = 0;
  for (const CString& to : recipients) {
    // Starts from a fresh copy of the stored message; sender, receiver and id are emptied so that
    // the original's identity isn't carried into the new conversation.
    ImMsg file = stored;
    file.SessionId = to;
    file.From.Empty();
    file.To.Empty();
    file.Id.Empty();
    ImMsgItem& item = file.CItems.front();
    item[kAttrLocalPath] = localPath_;
    item[kAttrType] = kItemFile;
    const int kind = RecipientKind(to);
    // Rooms get the chat room type, public accounts and consult sessions the session type, members
    // the offline type.
    item[kAttrFileType] = kind == 1 ? kFileTypeChatRoom : kind != 0 ? kFileTypeSession : kFileTypeOffline;
    // With neither a digest nor a local path, the item gets a new id and the session type,
    // whatever the recipient's kind: a member's offline type set just above is overwritten.
    if (GetItemValue(kAttrDigest, item).IsEmpty() && localPath_.IsEmpty()) {
      item[kAttrId] = NewGuidString();
      item[kAttrFileType] = kFileTypeSession;
    }
    // The file goes out before the note, and the hook below shows them in the same order, so the
    // text follows the file.
    if (im) im->Send(file);
    ImMsg note;
    const bool withText = !text.IsEmpty();
    if (withText) {
      note.SessionId = to;
      ImMsgItem line;
      line[kAttrId] = u"0";
      line[kAttrType] = kItemText;
      line[kAttrText] = text;
      note.CItems.push_back(line);
      if (im) im->Send(note);
    }
    if (const auto& show = GetFileForwardHooks().showInChat) {
      show(file);
      if (withText) show(note);
    }
    ++done;
    // total can't be zero, as an empty choice returned at the top. Three recipients give 33, 66
    // and 100.
    DuiSetIntValue(progress_, done * 100 / total);
    DuiRefresh(progress_);
    DuiSetText(sendInfo_, CString::Formatted(u"文件发送 ( 发送中 :  %d/%d )", done, total));
    // Paint the progress; no input is taken meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The pumped events may have destroyed the form. The flag is reached through a local weak
    // pointer, so this test touches no member, and the loop leaves before using one.
    auto on = alive.lock();
    if (!on || !*on) return;
  }
  sending_ = false;
  // Never reset, so one dialog sends at most once. It also turns Return over to the result page
  // and lets OpenRecipientChat act.
  sent_ = true;
  DuiSetVisible(sendInfo_, false);
  DuiSetVisible(sendOk_, true);
  DuiSetVisible(sendConfirm_, true);
}

void CFileForwardContactsForm::OpenRecipientChat() {
  // A chat opens only after a completed send to exactly one recipient; with several there is no
  // single chat to go to.
  if (!sent_ || chosen_.size() != 1) return;
  const CString& to = chosen_.front();
  const int kind = RecipientKind(to);
  WindowOpeners& open = GetWindowOpeners();
  if (kind == 0 && open.singleChat) open.singleChat(to);
  if (kind == 1 && open.roomChat) open.roomChat(to);
  if ((kind == 2 || kind == 3) && GetFileForwardHooks().openOtherChat) GetFileForwardHooks().openOtherChat(to, kind);
}

// --- messages ---

void CFileForwardContactsForm::OnClick(ISkinObjResBase* element) {
  // Without this, a null element would match the first field whose lookup had found nothing.
  if (!element) return;
  if (element == close_) {
    OnCancel();
  } else if (element == confirm_) {
    // OnEnterKey calls this method directly, so the button's disabled state has to be checked
    // here.
    if (DuiIsEnabled(confirm_)) SendToRecipients();
  } else if (element == sendClose_) {
    if (sending_) return;
    // The dialog is ended before the chat window opens; chosen_ is still readable because the form
    // is deleted only after DoModal returns.
    OnCancel();
    OpenRecipientChat();
  } else if (element == sendConfirm_) {
    EndDialog(IDOK);
    OpenRecipientChat();
  } else if (element == searchClose_) {
    CloseSearch();
  } else if (element == selectAll_) {
    OnSelectAll();
  } else if (element == convTab_ || element == topTab_ || element == orgTab_) {
    SwitchTab();
  }
}

void CFileForwardContactsForm::OnListNotify(const DUINotify* notify) {
  if (!notify || sending_) return;
  ISkinObjResBase* list = notify->pList;
  if (list == members_ || list == topList_ || list == searchList_ || list == convList_) {
    if (notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->childName == u"CkbSelect") {
      ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(list, notify->iItem);
      // When the toggle is refused the search stays open; after a successful pick from the results
      // it closes.
      if (!item || !ToggleMemberLine(item)) return;
      if (list == searchList_) CloseSearch();
      return;
    }
  }
  OnPickerListNotify(notify);
}

BOOL CFileForwardContactsForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    if (!sending_) OnCancel();
    // Esc is consumed during a send too, so it can't reach other handling that might close the
    // dialog.
    return TRUE;
  }
  return FALSE;  // Return goes on to OnEnterKey
}

// Return is the 确定 of the page on screen: on the choosing page it sends (only while
// that button is enabled), on the result page it closes as its 确定 does. In the search
// box it stays the search's: the search runs as the user types, and a name typed there
// is not yet a choice.
void CFileForwardContactsForm::OnEnterKey() {
  if (sending_) return;
  // Tested before the search box's focus, since that question matters only on the choosing page.
  if (sent_) {
    OnClick(sendConfirm_);
    return;
  }
  if (DuiHasFocus(search_)) return;
  OnClick(confirm_);
}
