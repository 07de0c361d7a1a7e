#include "ui/shell/agents/GroupAgent.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/group/ICtrl_Group.h"
#include "platform/skin/Dialog.h"
#include "session/proto/ProtoHelpers.h"
#include "session/records/ImMsg.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"

// The room a record request was for.
struct GroupAgent::RoomContext : AsyContext {
  explicit RoomContext(CString jid) : roomJid(std::move(jid)) {}
  CString roomJid;
};

namespace {

GroupAgent* g_groupAgent = nullptr;

CString GroupBareJid(const CString& jid) {
  const int slash = jid.ReverseFind(u'/');
  return slash < 0 ? jid : jid.Left(slash);
}

bool IsUser(const CString& jid) { return IsMyself(GroupBareJid(jid)); }

bool ListsUser(const std::vector<CString>& jids) {
  return std::any_of(jids.begin(), jids.end(), [](const CString& jid) { return IsUser(jid); });
}

template <typename Hook, typename... Args>
void GroupCall(const Hook& hook, const Args&... args) {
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

GroupAgent::GroupAgent() {
  groups_ = GetModule<ICtrl_Group>();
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
  if (!IsUser(operatorJid)) return CString::Formatted(u"%s邀请您加入群组", NoticeName(operatorJid));
  std::vector<CString> others;
  for (const CString& jid : room.Members)
    if (!IsUser(jid)) others.push_back(jid);
  const int count = static_cast<int>(room.Members.size()) - 1;
  return CString::Formatted(u"%s邀请%s加入了群组", NoticeName(operatorJid),
                            JoinNoticeNames(others, count));
}

std::vector<CString> GroupAgent::ChangeNotices(const ChatRoomUpdateEvent& change) {
  std::vector<CString> out;
  const CString who = NoticeName(change.Operator);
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
  if (roomJid.IsEmpty() || text.IsEmpty()) return;
  ImMsg notice;
  notice.Id = CString(NewGuidHex());
  notice.MsgType = 3;
  notice.SessionId = roomJid;
  notice.DateTime = GetServerNow();
  notice.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  if (auto* store = GetModule<IStorage_Im>()) store->Set(notice);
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

// --- room pushes ---

void GroupAgent::OnRoomLost(const CString& roomJid) {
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
  PostRoomNotice(room->Id, JoinedNotice(operatorJid, *room), true);
}

void GroupAgent::OnRoomChanged(ChatRoomUpdateEvent* change) {
  if (!change) return;
  const CString room = change->RoomJid;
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
  for (const CString& text : ChangeNotices(*change)) PostRoomNotice(room, text, false);
}

void GroupAgent::OnMemberLeft(const ChatRoomEvent* event) {
  if (!event) return;
  if (IsUser(event->Operator)) {
    OnRoomLost(event->RoomJid);
  } else {
    GroupCall(Windows().refreshRoomChat, event->RoomJid);
  }
  PostRoomNotice(event->RoomJid, CString::Formatted(u"%s退出了群组", NoticeName(event->Operator)),
                 false);
}

void GroupAgent::OnRoomDissolved(const ChatRoomEvent* event) {
  if (!event) return;
  OnRoomLost(event->RoomJid);
  PostRoomNotice(event->RoomJid, CString::Formatted(u"%s解散了群组", NoticeName(event->Operator)),
                 false);
}

void GroupAgent::OnUserRemoved(CString operatorJid, CString roomJid) {
  OnRoomLost(roomJid);
  PostRoomNotice(roomJid, CString::Formatted(u"您被%s请出了群组", NoticeName(operatorJid)), false);
}

void GroupAgent::OnAdminGranted(const ChatRoomAdminEvent* event) {
  if (!event) return;
  GroupCall(Windows().refreshGroupSettings, event->RoomJid);
  GroupCall(Windows().refreshRoomChat, event->RoomJid);
  PostRoomNotice(event->RoomJid,
                 CString::Formatted(u"%s获取了管理员权限", NoticeName(event->Operator)), false);
}

void GroupAgent::OnAdminGivenUp(const ChatRoomAdminEvent* event) {
  if (!event) return;
  GroupCall(Windows().refreshGroupSettings, event->RoomJid);
  GroupCall(Windows().refreshRoomChat, event->RoomJid);
  PostRoomNotice(event->RoomJid,
                 CString::Formatted(u"%s放弃了管理员权限", NoticeName(event->Operator)), false);
}
