/*
 * Keeps the stored chat rooms in step with the server and passes changes on to the windows.
 * Commands go straight to the protocol module and change nothing here; the pushes alter the stored
 * record and then fire the matching event. Look-ups answer from the store and ask the server with
 * the stored modification date, and requested_ remembers which rooms were asked for, so that
 * GetGroup does not ask twice. Modules found in Init may be null, so their pointers are tested
 * before use.
 */
#include "org/group/CCtrl_Group.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/IHz2Py.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/IProto_Group.h"
#include "org/group/IStorage_Group.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"

void CCtrl_Group::Init() {
  proto_ = GetModule<IProto_Group>();
  store_ = GetModule<IStorage_Group>();
  pinyin_ = GetModule<IHz2Py>();
  if (proto_) {
    proto_->OnCreateChatRoom.Connect(MakeDelegate(this, &CCtrl_Group::OnCreatePush));
    proto_->OnCreateChatRoomAnswer.Connect(MakeDelegate(this, &CCtrl_Group::OnCreateAnswer));
    proto_->OnUpdateChatRoom.Connect(MakeDelegate(this, &CCtrl_Group::OnUpdatePush));
    proto_->OnRemoveChatRoom.Connect(MakeDelegate(this, &CCtrl_Group::OnRemovePush));
    proto_->OnExitChatRoom.Connect(MakeDelegate(this, &CCtrl_Group::OnExitPush));
    proto_->OnDelChatRoom.Connect(MakeDelegate(this, &CCtrl_Group::OnDelPush));
    proto_->OnApplyAdmin.Connect(MakeDelegate(this, &CCtrl_Group::OnApplyAdminPush));
    proto_->OnGiveUpAdmin.Connect(MakeDelegate(this, &CCtrl_Group::OnGiveUpAdminPush));
  }
  org_ = GetModule<ICtrl_Org>();
  if (org_) org_->OnTenementChanged.Connect(MakeDelegate(this, &CCtrl_Group::OnTenementChanged));
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_Group::OnDisConnect));
}

CString CCtrl_Group::MyJid() const {
  return org_ ? org_->GetMyJid() : CurrentLoginInfo().BareJid;
}

// After this, the next GetGroup for any room asks the server again.
void CCtrl_Group::ClearRequested() { requested_.clear(); }

// Commands.

void CCtrl_Group::CreateChatRoom(const CString& subject, const CString& description,
                                 const std::vector<CString>& invite, bool applyAdmin) {
  if (proto_) proto_->createChatRoom(subject, description, invite, applyAdmin);
}

void CCtrl_Group::UpdateChatRoom(const ChatRoomUpdate& update) {
  if (proto_) proto_->updateChatRoom(update);
}

void CCtrl_Group::ExitChatRoom(const CString& roomJid) {
  if (proto_) proto_->exitChatRoom(roomJid);
}

void CCtrl_Group::DelChatRoom(const CString& roomJid) {
  if (proto_) proto_->delChatRoom(roomJid);
}

void CCtrl_Group::ApplyAdmin(const CString& roomJid) {
  if (proto_) proto_->applyAdmin(roomJid);
}

void CCtrl_Group::GiveUpAdmin(const CString& roomJid) {
  if (proto_) proto_->giveUpAdmin(roomJid);
}

// Look-ups.

int CCtrl_Group::GetGroup(const CString& roomJid, GroupInfo& out, const ResultDelegate& callback,
                          AsyContext* context) {
  // The stored record is returned at once, and the callback follows only if the server has
  // something different. A room not in the store is asked for with stamp 0.
  const int found = store_ ? store_->GetRoom(roomJid, out) : 0;
  const int64_t stamp = found ? out.ModifyDate : 0;
  // No request goes out here, so the callback will not run and the context has to be freed now.
  // The caller works with the stored record alone.
  if (requested_.count(roomJid) || !proto_) {
    delete context;
    return found;
  }
  // Marked before the answer is in, so further look-ups meanwhile do not send the same request.
  requested_.insert(roomJid);
  proto_->getById({{roomJid, stamp}}, ResultDelegate(this, &CCtrl_Group::OnGroupResult),
                  new GroupContext(roomJid, callback, context));
  return found;
}

// Asks even if the room is in requested_, and with stamp 0 as for an unknown room, so the stored
// date plays no part. It marks the room too, so a later GetGroup relies on the store.
void CCtrl_Group::RefreshGroup(const CString& roomJid, const ResultDelegate& callback,
                               AsyContext* context) {
  if (!proto_) {
    delete context;
    return;
  }
  requested_.insert(roomJid);
  proto_->getById({{roomJid, 0}}, ResultDelegate(this, &CCtrl_Group::OnGroupResult),
                  new GroupContext(roomJid, callback, context));
}

void CCtrl_Group::OnGroupResult(GroupContext* ctx, const ChatRoomQueryResult* answer) {
  assert(ctx && answer);  // the protocol answers every request with its context and a result
  const ChatRoomQueryResult& result = *answer;
  if (result.Code != 0) {
    // Forgetting the room lets the next GetGroup try again. The callback is not called on failure.
    requested_.erase(ctx->RoomJid);
    return;
  }
  GroupResult out;
  if (!result.Rooms.empty()) {
    out.Room = result.Rooms.front();
    if (store_) store_->SaveRoom(out.Room);
  } else if (!result.Missing.empty()) {
    // The server no longer gives us this room. Its record stays in the store without our own jid,
    // and the callback gets it with Removed set.
    out.Removed = 1;
    if (store_ && store_->GetRoom(result.Missing.front(), out.Room) &&
        out.Room.RemoveMember(MyJid())) {
      store_->SaveRoom(out.Room);
    }
  } else {
    return;  // unchanged: the stored record the caller got is current
  }
  ctx->Callback(ctx->Caller, &out);
}

// Gathers the stored rooms in the context and asks only for those not in requested_, without
// adding to that set. For A, stored and already requested, and B, unknown, the context holds A and
// the request is B with stamp 0.
void CCtrl_Group::GetGroups(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                            AsyContext* context) {
  auto* ctx = new GroupsContext(callback, context);
  std::vector<RoomTimestamp> ask;
  for (const CString& jid : roomJids) {
    GroupInfo room;
    int64_t stamp = 0;
    if (store_ && store_->GetRoom(jid, room)) {
      // Read before the room is moved into the context.
      stamp = room.ModifyDate;
      ctx->Rooms.push_back(std::move(room));
    }
    if (!requested_.count(jid)) ask.push_back({jid, stamp});
  }
  // With no protocol module the callback runs before this returns, with the stored rooms only, and
  // the context is freed here.
  if (!proto_) {
    GroupsResult out{ctx->Rooms};
    ctx->Callback(ctx->Caller, &out);
    delete ctx;
    return;
  }
  proto_->getById(ask, ResultDelegate(this, &CCtrl_Group::OnGroupsResult), ctx);
}

// Merges the answer into the stored rooms by Id: known rooms are replaced, new ones appended. The
// code is not looked at, so the callback runs after a failed request as well, with at least the
// stored rooms.
void CCtrl_Group::OnGroupsResult(GroupsContext* ctx, const ChatRoomQueryResult* answer) {
  assert(ctx && answer);  // the protocol answers every request with its context and a result
  const ChatRoomQueryResult& result = *answer;
  for (const GroupInfo& room : result.Rooms) {
    auto it = std::find_if(ctx->Rooms.begin(), ctx->Rooms.end(),
                           [&](const GroupInfo& r) { return r.Id == room.Id; });
    if (it != ctx->Rooms.end()) {
      *it = room;
    } else {
      ctx->Rooms.push_back(room);
    }
    if (store_) store_->SaveRoom(room);
  }
  const CString me = MyJid();
  for (const CString& jid : result.Missing) {
    auto it = std::find_if(ctx->Rooms.begin(), ctx->Rooms.end(),
                           [&](const GroupInfo& r) { return r.Id == jid; });
    // RemoveMember stands before the store test, so the caller's list loses our jid even without a
    // store. The room itself stays in the list.
    if (it != ctx->Rooms.end() && it->RemoveMember(me) && store_) store_->SaveRoom(*it);
  }
  GroupsResult out{ctx->Rooms};
  ctx->Callback(ctx->Caller, &out);
}

// Pushes: the store first, then the windows.

void CCtrl_Group::OnCreatePush(CString op, const GroupInfo* room) {
  if (store_ && room) store_->SaveRoom(*room);
  OnCreateChatRoom.Fire(op, room);
}

void CCtrl_Group::OnUpdatePush(ChatRoomUpdateEvent* event) {
  GroupInfo room;
  if (store_ && store_->GetRoom(event->RoomJid, room)) {
    // The old values are copied into the event before the record is overwritten, so the windows
    // can tell what changed. For a room not in the store they stay as they came.
    event->OldSubject = room.Subject;
    event->OldDescription = room.Desc;
    event->OldCanInvite = room.CanInvite;
    event->OldCanExit = room.CanExit;
    // Cleared first, so that without the pinyin module no spelling of the old subject remains.
    room.PyFull.clear();
    room.PyHead.clear();
    if (pinyin_) pinyin_->TextToPinyin(event->Subject.GetString(), room.PyFull, room.PyHead, 0);
    room.Subject = event->Subject;
    room.Desc = event->Description;
    room.ModifyDate = event->ModifyDate;
    room.CanInvite = event->CanInvite;
    room.CanExit = event->CanExit;
    // The lists come from outside at any length: each is looked up in a set, once.
    if (!event->RemoveUsers.empty()) {
      const std::set<CString> gone(event->RemoveUsers.begin(), event->RemoveUsers.end());
      // Has to come before the members are erased: afterwards HasMember would not find the admin,
      // and AdminId would keep naming someone who has left.
      if (gone.count(room.AdminId) && room.HasMember(room.AdminId)) room.AdminId.Empty();
      std::erase_if(room.Members, [&](const CString& jid) { return gone.count(jid) != 0; });
    }
    // A member invited again stays listed once.
    std::set<CString> listed(room.Members.begin(), room.Members.end());
    // The set was built after the removals, so a jid in both lists ends up as a member at the end.
    // Members A, B, C with B removed and B, D, D invited give A, C, B, D.
    for (const CString& jid : event->InviteUsers) {
      if (listed.insert(jid).second) room.Members.push_back(jid);
    }
    store_->SaveRoom(room);
  }
  OnUpdateChatRoom.Fire(event);
}

// The room stays in the store and only our own jid goes. The push brings no date, so ModifyDate is
// kept, and nothing is saved if we were not listed.
void CCtrl_Group::OnRemovePush(CString op, CString roomJid) {
  GroupInfo room;
  if (store_ && store_->GetRoom(roomJid, room) && room.RemoveMember(MyJid())) {
    store_->SaveRoom(room);
  }
  OnRemoveChatRoom.Fire(op, roomJid);
}

void CCtrl_Group::OnExitPush(const ChatRoomEvent* event) {
  GroupInfo room;
  if (store_ && store_->GetRoom(event->RoomJid, room)) {
    LogPrint(u"Group Exit: %s  admin: %s", event->Operator, room.AdminId);
    room.ModifyDate = event->ModifyDate;
    // When the admin leaves, the room has no admin until a later push names one.
    if (event->Operator == room.AdminId) room.AdminId.Empty();
    room.RemoveMember(event->Operator);
    store_->SaveRoom(room);
  }
  OnExitChatRoom.Fire(event);
}

// Drops only our own jid; the record and the other members stay. It is saved even if we were not
// listed, because the date has changed.
void CCtrl_Group::OnDelPush(const ChatRoomEvent* event) {
  GroupInfo room;
  if (store_ && store_->GetRoom(event->RoomJid, room)) {
    room.ModifyDate = event->ModifyDate;
    room.RemoveMember(MyJid());
    store_->SaveRoom(room);
  }
  OnDelChatRoom.Fire(event);
}

void CCtrl_Group::OnApplyAdminPush(const ChatRoomAdminEvent* event) {
  GroupInfo room;
  if (store_ && store_->GetRoom(event->RoomJid, room)) {
    // Replaces any earlier admin, whose membership is not touched.
    room.AdminId = event->Operator;
    room.ModifyDate = event->ModifyDate;
    room.CanInvite = event->CanInvite;
    room.CanExit = event->CanExit;
    store_->SaveRoom(room);
  }
  OnApplyAdmin.Fire(event);
}

void CCtrl_Group::OnGiveUpAdminPush(const ChatRoomAdminEvent* event) {
  GroupInfo room;
  if (store_ && store_->GetRoom(event->RoomJid, room)) {
    // Emptied whoever the operator is; the member list stays as it was.
    room.AdminId.Empty();
    room.ModifyDate = event->ModifyDate;
    room.CanInvite = event->CanInvite;
    room.CanExit = event->CanExit;
    store_->SaveRoom(room);
  }
  OnGiveUpAdmin.Fire(event);
}
