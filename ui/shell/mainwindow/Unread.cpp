// Messages waiting for the user and the notices they give: the sound, the flashing
// head picture in the tray, the message tip, the tab dot and the badges of the recent
// conversation list.

#include <set>

#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "im/storage/IStorage_Im.h"
#include "org/group/IStorage_Group.h"
#include "platform/audio/AudioBackend.h"
#include "platform/base/TickCount.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

// With the hook unset no chat counts as open, and messages go to the unread list.
bool ChatOpen(const CString& sessionId) {
  const ChatHooks& hooks = GetChatHooks();
  return hooks.isOpen && hooks.isOpen(sessionId);
}

CString OwnBareJid() {
  IData_UserSession* data = GetModule<IData_UserSession>();
  return data ? data->GetLoginInfo().BareJid : CString();
}

// A chat-room message mentioning the user ("@" followed by the user's name).
bool UnreadIsMentioned(const std::vector<ImMsg>& messages) {
  // The user's current display name is used, and the search is for a plain substring of the
  // message text.
  const CString mention = u"@" + GetDisplayName(OwnBareJid());
  for (const ImMsg& m : messages) {
    if (GetSessionKind(m.SessionId) != 1) continue;
    if (m.GetTextOnly().Find(mention) >= 0) return true;
  }
  return false;
}

}  // namespace

// A room set to 1 overrides the global type; any other room value, and sessions that are not
// rooms, use the global one. Type 1 means no sound, tray or tip notice, though the badge and the
// tab dot are still refreshed.
int CDovraDlg::NotifyTypeOf(const CString& sessionId) const {
  if (GetSessionKind(sessionId) == 1) {
    if (auto* rooms = GetModule<IStorage_Group>(); rooms && rooms->GetMsgNotify(sessionId) == 1) return 1;
  }
  return GetSessionGlobals().MsgNotifyType;
}

void CDovraDlg::PlayMessageSound() {
  static zalvo_audio::Sound* effect = nullptr;
  const CString path = GetInstallRoot() + u"/accounts/msg.wav";
  // Without a loaded sound backend the pointer stays null, so the next message tries again.
  if (!effect) {
    zalvo_audio::Backend* sound = zalvo_audio::LoadedBackend();
    if (!sound) return;
    // Lives for the process, like the sound device.
    effect = sound->NewEffect(QString::fromUtf16(path.GetString(), path.GetLength())).release();
  }
  effect->Play();
}

void CDovraDlg::SetTabDot() { DuiSetVisible(Element(u"LgoConversation"), unread_.HasNotifiable() != 0); }

// Entry point for live messages and for the notices made below. It works on a copy because the
// type may be changed to silent.
void CDovraDlg::OnMessageReceived(const ImMsg& arrived) {
  ImMsg msg = arrived;
  const CString own = OwnBareJid();
  // Silent are messages whose direction, seen from the user's own id, is not 1, and those in a
  // session of kind 0 whose sender and receiver are the same.
  if (msg.GetDirection(own) != 1 || (msg.From == msg.To && GetSessionKind(msg.SessionId) == 0)) {
    msg.MsgType = UnreadList::kSilentType;
  }
  // An open chat takes the message directly: it never enters unread_ and gives no sound, badge or
  // tip.
  if (ChatOpen(msg.SessionId)) {
    if (GetChatHooks().show) GetChatHooks().show(msg.SessionId, msg);
    return;
  }
  unread_.Add(msg);
  // The silent message is already in unread_, so TakeUnreadMessages can still hand it over; only
  // the notices are skipped.
  if (msg.MsgType == UnreadList::kSilentType) return;
  switch (NotifyTypeOf(msg.SessionId)) {
    // Type 2 adds the sender to the tray and the tip without showing the tip; type 3 shows the tip
    // at once.
    case 2:
      PlayMessageSound();
      if (tray_) tray_->AddSender(msg.SessionId);
      if (tip_) tip_->AddTipMessage(msg.SessionId);
      // The desktop's notification service shows it too, while the window is away.
      if (tray_ && !IsWindowVisible()) {
        CString name = GetSessionKind(msg.SessionId) == 1 ? GetGroupDisplayName(msg.SessionId)
                                                           : GetDisplayName(msg.SessionId);
        tray_->Notify(name, msg.GetTextOnly());
      }
      break;
    case 3:
      PlayMessageSound();
      if (tip_) tip_->AddTipMessage(msg.SessionId);
      ShowTipInCorner();
      break;
    default:
      break;
  }
  RefreshBadge(msg.SessionId);
  SetTabDot();
}

void CDovraDlg::RefreshBadge(const CString& sessionId) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisConversation"), sessionId);
  // A session without a line in the recent list has no badge to update.
  if (!item) return;
  ISkinObjResBase* badge = DuiFindChild(item, u"StaCount", true);
  const int count = unread_.CountOf(sessionId);
  DuiSetText(badge, FormatBadgeCount(count));
  FitBadgeWidth(badge);
  DuiSetVisible(badge, count != 0);
  // Find gives null once the session's messages have been taken, and the reminder is then hidden
  // along with the zero badge.
  UnreadList::Entry* entry = unread_.Find(sessionId);
  if (entry && UnreadIsMentioned(entry->messages)) {
    ShowAtReminder(item);
  } else {
    HideAtReminder(item);
  }
}

void CDovraDlg::RefreshAllBadges() {
  ISkinObjResBase* list = Element(u"LisConversation");
  for (int i = 0; i < DuiGetCount(list); ++i) RefreshBadge(DuiGetItemName(DuiGetItem(list, i)));
}

int CDovraDlg::NewestNotifiable() {
  // Testing before decrementing keeps the unsigned index from wrapping: size 3 visits 2, 1, 0, and
  // size 0 visits nothing and returns -1.
  for (size_t i = unread_.Size(); i-- > 0;) {
    UnreadList::Entry& e = unread_.At(i);
    if (e.Notifiable() && NotifyTypeOf(e.sessionId) != 1) return static_cast<int>(i);
  }
  return -1;
}

// Brings every notice in line with unread_ after a bulk change. The sound is decided first, before
// the loop drops entries, and plays once however many sessions wait.
void CDovraDlg::RefreshNotifications() {
  if (NewestNotifiable() >= 0) PlayMessageSound();
  std::vector<CString> collected;
  for (size_t i = 0; i < unread_.Size();) {
    UnreadList::Entry& e = unread_.At(i);
    if (ChatOpen(e.sessionId)) {
      // The open chat already shows these (live or reloaded): its tab is marked only.
      if (GetChatHooks().markUnread) GetChatHooks().markUnread(e.sessionId, 1);
      // Removed only after the hook has used e.sessionId, as e refers into the list. The index
      // stays put because the next entry moves into this place.
      unread_.RemoveAt(i);
      continue;
    }
    if (NotifyTypeOf(e.sessionId) != 1 && e.Notifiable()) {
      collected.push_back(e.sessionId);
      if (tip_) tip_->SetTipCount(e.sessionId, unread_.CountOf(e.sessionId));
    }
    ++i;
  }
  const int type = GetSessionGlobals().MsgNotifyType;
  // Replaces the tray's senders as a whole, and only under global type 2.
  if (type == 2 && tray_) tray_->SetSenders(collected);
  if (type == 3) ShowTipInCorner();
  StartConversationTimer();
  RefreshAllBadges();
  SetTabDot();
}

// Rebuilds the unread state from the IM controller: takes the deferred messages, reloads the open
// chats they belong to, clears all reminders, then refills unread_ and refreshes the notices.
// Clearing must come before refilling, or old entries and tips would remain.
void CDovraDlg::ShowOfflineMessages() {
  const DWORD start = GetTickCount();
  auto* im = GetModule<ICtrl_Im>();
  std::vector<ImMsg> held;
  if (im) im->TakeDeferredMessages(held);
  const ChatHooks& hooks = GetChatHooks();
  std::set<CString> reloaded;
  for (const ImMsg& m : held) {
    // The set lets each open session reload once: three held messages for one chat give one
    // reload, as the second and third insert report false.
    if (ChatOpen(m.SessionId) && reloaded.insert(m.SessionId).second && hooks.reloadView)
      hooks.reloadView(m.SessionId);
  }
  if (hooks.hideAllReminders) hooks.hideAllReminders();
  if (tip_) tip_->ClearTips();
  if (tray_) tray_->ClearSenders();
  unread_.Clear();
  std::vector<ImMsg> waiting;
  if (im) im->GetUnreadMessages(waiting);
  for (const ImMsg& m : waiting) unread_.Add(m);
  RefreshNotifications();
  LogPrint(u"ShowOfflineMsg Timer = %d", static_cast<int>(GetTickCount() - start));
}

// Unlike ShowOfflineMessages, this sends each held message down the live path, so each one can
// sound and raise its own notices.
void CDovraDlg::DeliverHeldMessages() {
  auto* im = GetModule<ICtrl_Im>();
  if (!im) return;
  std::vector<ImMsg> held;
  im->TakeDeferredMessages(held);
  for (const ImMsg& m : held) OnMessageReceived(m);
}

// Appends the session's waiting messages to out. With take false nothing else changes; with take
// true the entry, badge, tip and tray sender go too.
void CDovraDlg::TakeUnreadMessages(const CString& sessionId, std::vector<ImMsg>& out, bool take) {
  UnreadList::Entry* entry = unread_.Find(sessionId);
  if (!entry) return;
  // Copied before Remove, which ends the life of the entry this pointer refers to.
  out.insert(out.end(), entry->messages.begin(), entry->messages.end());
  if (!take) return;
  unread_.Remove(sessionId);
  RefreshBadge(sessionId);
  SetTabDot();
  if (tip_) tip_->RemoveTip(sessionId);
  if (GetSessionGlobals().MsgNotifyType == 2 && tray_) tray_->RemoveSender(sessionId);
}

void CDovraDlg::OnMessagesProcessed(const std::vector<SessionUnread>& list) {
  for (const auto& [sessionId, left] : list) {
    // A session with 3 left, for example, keeps its badge and tip unchanged.
    if (left != 0) continue;  // partly read: the IM controller keeps the rest
    if (ChatOpen(sessionId) && GetChatHooks().markUnread) GetChatHooks().markUnread(sessionId, 0);
    // The messages themselves are not needed; the call is made for its clearing of entry, badge,
    // dot, tip and tray.
    std::vector<ImMsg> dropped;
    TakeUnreadMessages(sessionId, dropped, true);
  }
}

void CDovraDlg::OnSendFailed(const ImMsg& failed) {
  // A message shown failed when the link was lost and then found missing by the
  // archive gets one notice.
  if (!failed.Id.IsEmpty() && !failureNoticed_.insert(failed.Id).second) return;
  ImMsg notice;
  const std::string hex = NewGuidHex();
  // The id is derived from the failed message's, so OnSendConfirmed can work it out again and
  // delete the notice. A failed message without an id gets a random one and cannot be matched
  // later.
  notice.Id = failed.Id.IsEmpty() ? CString(hex) : SendFailureNoticeId(failed.Id);
  notice.MsgType = UnreadList::kSilentType;
  notice.SessionId = failed.SessionId;
  notice.DateTime = GetServerNow();
  ImMsgItem item;
  item[kAttrId] = notice.Id + u"_MsgId";
  item[kAttrType] = kItemError;
  item[kAttrText] = failed.GetTextOnly();
  item[u"ResendId"] = failed.Id;
  item[u"Resend"] = u"false";
  notice.CItems.push_back(item);
  if (auto* store = GetModule<IStorage_Im>()) store->Set(notice);
  OnMessageReceived(notice);
}

// Erasing the id returns 0 when no notice was given, and then nothing is done. Once erased, a
// later failure of the same message may give a new notice.
void CDovraDlg::OnSendConfirmed(const ImMsg& sent) {
  // The server had it after all: its failure notice offers no resend any more.
  if (sent.Id.IsEmpty() || !failureNoticed_.erase(sent.Id)) return;
  if (auto* store = GetModule<IStorage_Im>())
    store->Delete(sent.SessionId, SendFailureNoticeId(sent.Id));
}

// Puts a call's text into the chat of the account with that number, as a silent message that is
// stored first. A number without an account, or an empty text, leaves no trace.
void CDovraDlg::AddCallNotice(const CString& number, const CString& text) {
  const CString jid = FindAccountByNumber(number);
  if (jid.IsEmpty() || text.IsEmpty()) return;
  ImMsg notice;
  notice.Id = CString(NewGuidHex());
  notice.MsgType = UnreadList::kSilentType;
  notice.SessionId = jid;
  notice.DateTime = GetServerNow();
  ImMsgItem item;
  item[kAttrId] = notice.Id + u"_MsgId";
  item[kAttrType] = kItemText;
  item[kAttrText] = text;
  notice.CItems.push_back(item);
  if (auto* store = GetModule<IStorage_Im>()) store->Set(notice);
  OnMessageReceived(notice);
}

void CDovraDlg::IgnoreAllUnread() {
  if (tip_) tip_->ClearTips();
  if (tray_) tray_->ClearSenders();
  auto* im = GetModule<ICtrl_Im>();
  for (size_t i = 0; i < unread_.Size();) {
    UnreadList::Entry& e = unread_.At(i);
    // Only sessions that could raise a notice are marked read and dropped; muted or silent-only
    // ones stay in the list.
    if (NotifyTypeOf(e.sessionId) != 1 && e.Notifiable()) {
      if (im) im->MarkRead(e.sessionId);
      unread_.RemoveAt(i);
      continue;
    }
    ++i;
  }
  RefreshAllBadges();
  SetTabDot();
}

void CDovraDlg::OnTipCommand(WPARAM command, LPARAM argument) {
  switch (command) {
    case 0: {
      auto* key = reinterpret_cast<CString*>(argument);
      if (!key) return;
      // The sender passes ownership of the string, so it is copied and freed here before the
      // session opens.
      const CString sessionId = *key;
      delete key;
      OpenSession(sessionId);
      return;
    }
    case 1: {
      if (tip_) tip_->ClearTips();
      if (tray_) tray_->ClearSenders();
      std::vector<CString> open;
      for (size_t i = 0; i < unread_.Size(); ++i) {
        UnreadList::Entry& e = unread_.At(i);
        // The ids are collected first, so that the walk over unread_ does not depend on what
        // OpenSession does to the list.
        if (NotifyTypeOf(e.sessionId) != 1 && e.Notifiable()) open.push_back(e.sessionId);
      }
      for (const CString& s : open) OpenSession(s);
      RefreshAllBadges();
      SetTabDot();
      return;
    }
    case 2:
      IgnoreAllUnread();
      return;
    default:
      return;
  }
}

// Places the tip by the tray icon. Nothing happens when there is no tip to show or it is already
// visible, so a shown tip is not moved.
void CDovraDlg::ShowTipAtTray() {
  if (!tip_ || tip_->NewestTipKey().IsEmpty() || tip_->IsWindowVisible()) return;
  // The zeros remain when there is no tray, and r == 0 then selects the bottom right corner below.
  int l = 0, t = 0, r = 0, b = 0;
  if (tray_) tray_->GetIconRect(l, t, r, b);
  const RECT area = GetWorkArea();
  const RECT tip = tip_->GetWindowRect();
  const int w = tip.Width(), h = tip.Height();
  int x, y;
  if (area.top != 0) {
    // Centred on the icon: an icon from 1800 to 1824 and a tip 200 wide give x = 1812 - 100 =
    // 1712.
    x = (l + r) / 2 - w / 2;
    y = area.top;
  } else if (area.left != 0 || r == 0) {
    x = area.right - w;
    y = area.bottom - h;
  } else {
    x = (l + r) / 2 - w / 2;
    y = area.bottom - h;
  }
  tip_->MoveWindow(x, y, w, h, false);
  tip_->SetTopMost(true);
  tip_->ShowWindow(SW_SHOWNOACTIVATE);
  // Started only for the tip at the tray; ShowTipInCorner sets no timer.
  SetTimer(kTipAtTrayTimer, 100);
}

void CDovraDlg::ShowTipInCorner() {
  if (!tip_ || tip_->NewestTipKey().IsEmpty() || tip_->IsWindowVisible()) return;
  const RECT area = GetWorkArea();
  const RECT tip = tip_->GetWindowRect();
  const int w = tip.Width(), h = tip.Height();
  // Beside a taskbar on the left the tip sits in the bottom left corner.
  const RECT screen = GetScreenRect();
  // On a 1920 x 1080 screen, a work area starting at left 60 with full height gives x = 60. With
  // the bar at the bottom, left is 0 and x is 1920 - w.
  const bool taskbarLeft = area.top == 0 && area.bottom == screen.bottom && area.left != 0;
  const int x = taskbarLeft ? area.left : area.right - w;
  // A work area that starts below the screen's top, say at 40, puts the tip at y = 40; otherwise
  // it rests on the area's bottom edge.
  const int y = area.top != 0 ? area.top : area.bottom - h;
  tip_->MoveWindow(x, y, w, h, false);
  tip_->SetTopMost(true);
  tip_->ShowWindow(SW_SHOWNOACTIVATE);
}
