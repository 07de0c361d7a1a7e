/*
 * Turns the group module's pushes into window refreshes and into notices written in the room.
 * Refreshes go out at once through hooks, but a notice naming someone the directory does not know
 * is held while that person's card is asked for. Directory signals and a repeating timer then
 * release the held notices, with the room's earlier ones first. A notice's text is composed only
 * when it is written, so it uses the names known by then.
 */
#include "ui/shell/agents/GroupAgent.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "platform/base/TickCount.h"
#include "platform/skin/Dialog.h"
#include "session/proto/ProtoHelpers.h"
#include "session/records/ImMsg.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"

// The room a record request was for.
struct GroupAgent::RoomContext : AsyContext {
  // Keeps its own copy of the jid, as the answer may come after the caller's string is gone.
  explicit RoomContext(CString jid) : roomJid(std::move(jid)) {}
  CString roomJid;
};

namespace {

GroupAgent* g_groupAgent = nullptr;
// Longest wait for a name; read at each use, so a test's change also applies to notices already
// held.
uint32_t g_nameWaitMs = GroupAgent::kNameWaitMs;
// Held notices at most: past it, a notice is written at once.
constexpr size_t kHeldLimit = 200;

CString GroupBareJid(const CString& jid) {
  const int slash = jid.ReverseFind(u'/');
  return slash < 0 ? jid : jid.Left(slash);
}

bool IsUser(const CString& jid) { return IsMyself(GroupBareJid(jid)); }

bool ListsUser(const std::vector<CString>& jids) {
  return std::any_of(jids.begin(), jids.end(), [](const CString& jid) { return IsUser(jid); });
}

// The people a notice names of a list: the first three others (JoinNoticeNames).
std::vector<CString> ShownNames(const std::vector<CString>& jids) {
  // The user is skipped before counting to three, while JoinNoticeNames counts the user too. For
  // user, A, B, C this gives A, B, C although the text shows only the user, A and B: it may wait
  // for one name too many, but misses none that is shown.
  std::vector<CString> shown;
  for (const CString& jid : jids) {
    if (shown.size() >= 3) break;
    if (!IsUser(jid)) shown.push_back(jid);
  }
  return shown;
}

template <typename Hook, typename... Args>
void GroupCall(const Hook& hook, const Args&... args) {
  // An unset hook means the window does not exist, so the call is left out.
  if (hook) hook(args...);
}

}  // namespace

GroupAgent* GroupAgent::Instance() {
  if (!g_groupAgent) g_groupAgent = new GroupAgent;
  return g_groupAgent;
}

GroupAgent* GroupAgent::Existing() { return g_groupAgent; }

void GroupAgent::DestroyInstance() {
  delete g_groupAgent;
  g_groupAgent = nullptr;
}

GroupWindowHooks& GroupAgent::Windows() {
  static GroupWindowHooks hooks;
  return hooks;
}

void GroupAgent::SetNameWaitForTests(uint32_t ms) { g_nameWaitMs = ms; }

GroupAgent::GroupAgent() {
  org_ = GetModule<ICtrl_Org>();
  if (org_) {
    org_->OnMemberUpdated.Connect(MakeDelegate(this, &GroupAgent::OnMemberKnown));
    org_->OnDirectoryUpdated.Connect(MakeDelegate(this, &GroupAgent::OnDirectoryChanged));
  }
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnDataPrepared.Connect(MakeDelegate(this, &GroupAgent::OnDataPrepared));
  groups_ = GetModule<ICtrl_Group>();
  // The directory signals above stay connected without a group module; only the room pushes are
  // missing then.
  if (!groups_) return;
  groups_->OnCreateChatRoom.Connect(MakeDelegate(this, &GroupAgent::OnRoomCreated));
  groups_->OnUpdateChatRoom.Connect(MakeDelegate(this, &GroupAgent::OnRoomChanged));
  groups_->OnRemoveChatRoom.Connect(MakeDelegate(this, &GroupAgent::OnUserRemoved));
  groups_->OnExitChatRoom.Connect(MakeDelegate(this, &GroupAgent::OnMemberLeft));
  groups_->OnDelChatRoom.Connect(MakeDelegate(this, &GroupAgent::OnRoomDissolved));
  groups_->OnApplyAdmin.Connect(MakeDelegate(this, &GroupAgent::OnAdminGranted));
  groups_->OnGiveUpAdmin.Connect(MakeDelegate(this, &GroupAgent::OnAdminGivenUp));
}

GroupAgent::~GroupAgent() {
  // The timer goes first, as its delegate points at this object.
  if (holdTimer_) {
    if (auto* timer = GetModule<ITimer>()) timer->KillTimer(holdTimer_);
  }
  // The pointer is compared with the registry's before it is used, as the module it points to may
  // be gone.
  if (org_ && GetModule<ICtrl_Org>() == org_) {
    org_->OnMemberUpdated.Disconnect(MakeDelegate(this, &GroupAgent::OnMemberKnown));
    org_->OnDirectoryUpdated.Disconnect(MakeDelegate(this, &GroupAgent::OnDirectoryChanged));
  }
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnDataPrepared.Disconnect(MakeDelegate(this, &GroupAgent::OnDataPrepared));
  // The module may have gone before the agent (tests reset the registry).
  if (!groups_ || GetModule<ICtrl_Group>() != groups_) return;
  groups_->OnCreateChatRoom.Disconnect(MakeDelegate(this, &GroupAgent::OnRoomCreated));
  groups_->OnUpdateChatRoom.Disconnect(MakeDelegate(this, &GroupAgent::OnRoomChanged));
  groups_->OnRemoveChatRoom.Disconnect(MakeDelegate(this, &GroupAgent::OnUserRemoved));
  groups_->OnExitChatRoom.Disconnect(MakeDelegate(this, &GroupAgent::OnMemberLeft));
  groups_->OnDelChatRoom.Disconnect(MakeDelegate(this, &GroupAgent::OnRoomDissolved));
  groups_->OnApplyAdmin.Disconnect(MakeDelegate(this, &GroupAgent::OnAdminGranted));
  groups_->OnGiveUpAdmin.Disconnect(MakeDelegate(this, &GroupAgent::OnAdminGivenUp));
}

// --- look-ups ---

int GroupAgent::GetGroup(const CString& roomJid, GroupInfo& out) {
  // Taken afresh: the registry may have been rebuilt since the agent was made.
  auto* groups = GetModule<ICtrl_Group>();
  // 0 here means no request was made; otherwise the value is the group module's own.
  if (!groups || roomJid.IsEmpty()) return 0;
  return groups->GetGroup(roomJid, out, ResultDelegate(this, &GroupAgent::OnGroupLoaded),
                          new RoomContext(roomJid));
}

void GroupAgent::RefreshGroup(const CString& roomJid) {
  auto* groups = GetModule<ICtrl_Group>();
  if (!groups || roomJid.IsEmpty()) return;
  groups->RefreshGroup(roomJid, ResultDelegate(this, &GroupAgent::OnGroupLoaded),
                       new RoomContext(roomJid));
}

void GroupAgent::OnGroupLoaded(RoomContext* room, const GroupResult* result) {
  // A failed load leaves the windows as they are. On success they get only the room's id, not the
  // record, and have to look the room up themselves.
  if (!result || !room || result->Code != 0) return;
  const CString jid = room->roomJid;  // the context goes with the request
  const GroupWindowHooks& w = Windows();
  GroupCall(w.refreshConversationItem, jid);
  GroupCall(w.renameTopRoom, jid);
  GroupCall(w.refreshRoomChat, jid);
  GroupCall(w.reloadWaitingGroupSettings, jid);
  GroupCall(w.renameTipRoom, jid);
}

// --- notice texts ---

CString GroupAgent::NoticeName(const CString& jid) {
  const CString bare = GroupBareJid(jid);
  return IsMyself(bare) ? CString(u"您") : GetDisplayName(bare);
}

CString GroupAgent::JoinNoticeNames(const std::vector<CString>& jids, int count) {
  CString names;
  // Up to three names are written out; the total follows only when the list is longer. Five people
  // A to E with no count give "A、B、C等5个人", while three give "A、B、C". A count of 0 or more replaces
  // the list's size in that total.
  const size_t shown = std::min<size_t>(jids.size(), 3);
  for (size_t i = 0; i < shown; ++i) {
    if (i) names += u"、";
    names += NoticeName(jids[i]);
  }
  if (jids.size() > shown) {
    names += CString::Formatted(u"等%d个人", count < 0 ? static_cast<int>(jids.size()) : count);
  }
  return names;
}

CString GroupAgent::JoinedNotice(const CString& operatorJid, const GroupInfo& room) {
  // When someone else made the room, the user is the one invited, and the other members are not
  // mentioned.
  if (!IsUser(operatorJid)) return CString::Formatted(u"%s邀请您加入群组", NoticeName(operatorJid));
  std::vector<CString> others;
  for (const CString& jid : room.Members)
    if (!IsUser(jid)) others.push_back(jid);
  // The user is taken off the total, as off the list: with the user and five others in Members,
  // the notice shows three names and 5 people.
  const int count = static_cast<int>(room.Members.size()) - 1;
  return CString::Formatted(u"%s邀请%s加入了群组", NoticeName(operatorJid),
                            JoinNoticeNames(others, count));
}

std::vector<CString> GroupAgent::ChangeNotices(const ChatRoomUpdateEvent& change) {
  std::vector<CString> out;
  const CString who = NoticeName(change.Operator);
  // The order of these tests is the order of the notices. Which of them appear depends on the
  // change alone and not on any name, and OnRoomChanged relies on that to pick a text by its
  // index.
  if (change.Subject != change.OldSubject)
    out.push_back(CString::Formatted(u"%s修改群组名称为\"%s\"", who, change.Subject));
  if (change.Description != change.OldDescription)
    out.push_back(CString::Formatted(u"%s修改群组签名为\"%s\"", who, change.Description));
  if (!change.InviteUsers.empty())
    out.push_back(CString::Formatted(u"%s邀请%s加入了群组", who, JoinNoticeNames(change.InviteUsers)));
  if (!change.RemoveUsers.empty())
    out.push_back(CString::Formatted(u"%s把%s请出了群组", who, JoinNoticeNames(change.RemoveUsers)));
  return out;
}

// --- notices ---

void GroupAgent::PostRoomNotice(const CString& roomJid, const CString& text, bool recent) {
  // An empty text is dropped here, so a composer can return one to write nothing.
  if (roomJid.IsEmpty() || text.IsEmpty()) return;
  ImMsg notice;
  notice.Id = CString(NewGuidHex());
  notice.MsgType = 3;
  notice.SessionId = roomJid;
  // The time of writing, so a notice that was held carries the moment of its release and not that
  // of the push.
  notice.DateTime = GetServerNow();
  notice.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  // Stored before the window hook is called, so a window that reads the store finds the notice
  // there.
  if (auto* store = GetModule<IStorage_Im>()) store->Set(notice);
  // Of the callers, only OnRoomCreated asks for the recent conversations row; the other notices
  // leave that list alone.
  if (recent) {
    if (auto* lastConv = GetModule<IStorage_LastConv>()) {
      NormalRecord row;
      row.id = roomJid;
      row.endTime = notice.DateTime;
      row.content = text;
      row.idType = CHATGROUP_ID;
      lastConv->SetRecord(row);
    }
  }
  GroupCall(Windows().showMessage, notice);
  if (!recent) return;
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) {
    if (CDialog* main = ui->GetForm(kFormMain)) main->SetTimer(kConversationTimer, 100);
  }
}

// --- notices that name people ---

bool GroupAgent::Unknown(const CString& jid) const {
  const CString bare = GroupBareJid(jid);
  // The user, an empty jid and, without a directory module, everybody count as known, so none of
  // these can hold a notice back.
  return org_ && !bare.IsEmpty() && !IsMyself(bare) && !org_->GetMember(bare);
}

void GroupAgent::PostNamed(const CString& roomJid, std::vector<CString> named,
                           std::function<CString()> compose, bool recent) {
  std::vector<CString> unknown;
  // Only the strangers are kept, by bare jid, since these are what ReleaseHeld checks again.
  for (const CString& jid : named)
    if (Unknown(jid)) unknown.push_back(GroupBareJid(jid));
  // A notice whose names are all known still queues behind an earlier one of its room, or it would
  // overtake it. It is held with an empty list and so waits for the earlier one alone.
  const bool roomWaits = std::any_of(held_.begin(), held_.end(),
                                     [&](const HeldNotice& h) { return h.roomJid == roomJid; });
  ITimer* timer = GetModule<ITimer>();  // without one the wait could not end
  // At the limit the notice is written at once with whatever names there are, even if others of
  // its room still wait.
  if ((unknown.empty() && !roomWaits) || held_.size() >= kHeldLimit || !timer) {
    PostRoomNotice(roomJid, compose(), recent);
    return;
  }
  // Someone outside the directory gets a card asked for (once while notices wait for
  // them); its arrival names them.
  for (const CString& jid : unknown) {
    const bool asked = std::any_of(held_.begin(), held_.end(), [&](const HeldNotice& h) {
      return std::find(h.named.begin(), h.named.end(), jid) != h.named.end();
    });
    // The answer is not taken here: the person's arrival shows in the directory signals, which run
    // ReleaseHeld. org_ cannot be null, as without it nobody is unknown.
    if (!asked) org_->RequestVCard(jid, 1, ResultDelegate(), nullptr);
  }
  held_.push_back({roomJid, std::move(unknown), std::move(compose), recent, GetTickCount()});
  if (!holdTimer_) {
    // Ticks at a quarter of the wait and at least every 1 ms. With a wait of 100 the tick is 25,
    // so a notice nobody names is written about 100 to 125 ms after it was held; with a wait of 2
    // the quarter would be 0 and becomes 1.
    holdTimer_ = timer->SetTimer(std::max<uint32_t>(g_nameWaitMs / 4, 1),
                                 MakeDelegate(this, &GroupAgent::OnHoldTimer),
                                 ITimer::kRepeatForever, nullptr);
  }
}

void GroupAgent::ReleaseHeld(bool waitedEnough) {
  std::vector<HeldNotice> still;
  std::vector<CString> blocked;  // rooms with an earlier notice still waiting
  const uint32_t now = GetTickCount();
  // Taken out before the loop because writing a notice calls window hooks, which may lead back to
  // PostNamed and add to held_; walking held_ itself would then break.
  std::vector<HeldNotice> held = std::move(held_);
  held_.clear();
  for (HeldNotice& h : held) {
    // An empty list counts as known, which is the case of a notice held only for its place in the
    // room.
    const bool known = std::none_of(h.named.begin(), h.named.end(),
                                    [this](const CString& j) { return Unknown(j); });
    const bool expired = waitedEnough && now - h.since >= g_nameWaitMs;
    // Keeps each room's order: if the first notice of a room waits for A and the second has all
    // its names, both stay. Once A is known, one pass writes both, while other rooms are not
    // affected.
    const bool behind = std::find(blocked.begin(), blocked.end(), h.roomJid) != blocked.end();
    if ((known || expired) && !behind) {
      // An expired notice is written too, with the name GetDisplayName gives for the person at
      // that time.
      PostRoomNotice(h.roomJid, h.compose(), h.recent);
    } else {
      blocked.push_back(h.roomJid);
      still.push_back(std::move(h));
    }
  }
  // Notices held while these were written go after them.
  still.insert(still.end(), std::make_move_iterator(held_.begin()),
               std::make_move_iterator(held_.end()));
  held_ = std::move(still);
  // With nothing left to wait for the timer stops, and the zero makes the next held notice start a
  // new one.
  if (held_.empty() && holdTimer_) {
    if (auto* timer = GetModule<ITimer>()) timer->KillTimer(holdTimer_);
    holdTimer_ = 0;
  }
}

void GroupAgent::OnMemberKnown(CString) {
  // Whoever became known, all held notices are checked again; false means that age alone releases
  // none of them.
  if (!held_.empty()) ReleaseHeld(false);
}

void GroupAgent::OnDirectoryChanged(const DirectoryUpdate*) {
  if (!held_.empty()) ReleaseHeld(false);
}

void GroupAgent::OnDataPrepared(int, int event) {
  if (!held_.empty() && (event == kDataDirectoryLoaded || event == 1)) ReleaseHeld(false);
}

// The one caller that lets the wait run out; it also writes notices whose names have become known.
void GroupAgent::OnHoldTimer(AsyContext*, const TimerInfo*) { ReleaseHeld(true); }

// --- room pushes ---

void GroupAgent::OnRoomLost(const CString& roomJid) {
  // Shared by the three ways a room is lost: the user leaves, is removed, or the room is
  // dissolved. It touches windows only; the notice is left to the caller.
  const GroupWindowHooks& w = Windows();
  GroupCall(w.refreshConversationItem, roomJid);
  GroupCall(w.removeTopContact, roomJid);
  GroupCall(w.refreshRoomChat, roomJid);
  GroupCall(w.closeGroupSettings, roomJid);
}

void GroupAgent::OnRoomCreated(CString operatorJid, const GroupInfo* room) {
  if (!room) return;
  const GroupWindowHooks& w = Windows();
  if (IsUser(operatorJid)) GroupCall(w.openRoomChat, room->Id);
  GroupCall(w.refreshRoomChat, room->Id);
  GroupCall(w.refreshConversationItem, room->Id);
  // Copied because the text may be composed long after the push, when the caller's record may be
  // gone.
  const GroupInfo copy = *room;
  std::vector<CString> named = ShownNames(copy.Members);
  named.push_back(operatorJid);
  PostNamed(
      copy.Id, std::move(named), [operatorJid, copy] { return JoinedNotice(operatorJid, copy); },
      true);
}

void GroupAgent::OnRoomChanged(ChatRoomUpdateEvent* change) {
  if (!change) return;
  const CString room = change->RoomJid;
  // The user's own removal can come inside a general change, so the settings window and the
  // frequent entry are dealt with here as well.
  const bool userRemoved = ListsUser(change->RemoveUsers);
  const GroupWindowHooks& w = Windows();
  if (change->Subject != change->OldSubject || userRemoved) {
    GroupCall(w.refreshConversationItem, room);
    GroupCall(w.refreshTopContacts);
  }
  GroupCall(w.refreshRoomChat, room);
  if (userRemoved) {
    GroupCall(w.closeGroupSettings, room);
    GroupCall(w.removeTopContact, room);
  }
  // One list serves every notice of the change, so an unknown invited person also holds back the
  // notice of a new room name that came with it.
  std::vector<CString> named = ShownNames(change->InviteUsers);
  const std::vector<CString> removed = ShownNames(change->RemoveUsers);
  named.insert(named.end(), removed.begin(), removed.end());
  named.push_back(change->Operator);
  const ChatRoomUpdateEvent copy = *change;
  // Each notice of the change on its own, in order.
  const size_t count = ChangeNotices(copy).size();
  // A new name together with invited people gives a count of 2: i = 0 composes the name notice and
  // i = 1 the invitation. Each is composed anew when written, to pick up names learned meanwhile.
  for (size_t i = 0; i < count; ++i)
    PostNamed(
        room, named,
        [copy, i] {
          const std::vector<CString> texts = ChangeNotices(copy);
          return i < texts.size() ? texts[i] : CString();
        },
        false);
}

void GroupAgent::OnMemberLeft(const ChatRoomEvent* event) {
  if (!event) return;
  // Only the user's own leaving takes the room away; when another member leaves, the chat is just
  // refreshed.
  if (IsUser(event->Operator)) {
    OnRoomLost(event->RoomJid);
  } else {
    GroupCall(Windows().refreshRoomChat, event->RoomJid);
  }
  const CString who = event->Operator;
  PostNamed(
      event->RoomJid, {who}, [who] { return CString::Formatted(u"%s退出了群组", NoticeName(who)); },
      false);
}

void GroupAgent::OnRoomDissolved(const ChatRoomEvent* event) {
  if (!event) return;
  OnRoomLost(event->RoomJid);
  // Copied out of the event, as the composer may run after the event is gone.
  const CString who = event->Operator;
  PostNamed(
      event->RoomJid, {who}, [who] { return CString::Formatted(u"%s解散了群组", NoticeName(who)); },
      false);
}

void GroupAgent::OnUserRemoved(CString operatorJid, CString roomJid) {
  // This push concerns the user's own removal, so there is no check of who was removed, and only
  // the operator's name can be waited for.
  OnRoomLost(roomJid);
  PostNamed(
      roomJid, {operatorJid},
      [operatorJid] { return CString::Formatted(u"您被%s请出了群组", NoticeName(operatorJid)); },
      false);
}

void GroupAgent::OnAdminGranted(const ChatRoomAdminEvent* event) {
  if (!event) return;
  // Rights change nothing about membership, so the windows stay open and are only refreshed.
  GroupCall(Windows().refreshGroupSettings, event->RoomJid);
  GroupCall(Windows().refreshRoomChat, event->RoomJid);
  const CString who = event->Operator;
  PostNamed(
      event->RoomJid, {who},
      [who] { return CString::Formatted(u"%s获取了管理员权限", NoticeName(who)); }, false);
}

void GroupAgent::OnAdminGivenUp(const ChatRoomAdminEvent* event) {
  if (!event) return;
  GroupCall(Windows().refreshGroupSettings, event->RoomJid);
  GroupCall(Windows().refreshRoomChat, event->RoomJid);
  // The name is waited for as with the other notices, while the two refreshes above have already
  // been made.
  const CString who = event->Operator;
  PostNamed(
      event->RoomJid, {who},
      [who] { return CString::Formatted(u"%s放弃了管理员权限", NoticeName(who)); }, false);
}
