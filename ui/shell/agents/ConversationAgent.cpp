/*
 * Forwards changes of the frequent contacts and rooms to the common conversations module, and adds
 * some rooms on its own. The conversations module is looked up at each call, so a missing one
 * makes the request do nothing. The group module is remembered instead, because its signals are
 * connected in the constructor and must be disconnected from the same object.
 */
#include "ui/shell/agents/ConversationAgent.h"

#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/group/ICtrl_Group.h"
#include "ui/shell/common/DisplayHelpers.h"

namespace {
ConversationAgent* g_agent = nullptr;

ICtrl_CmnConversation* Conversations() { return GetModule<ICtrl_CmnConversation>(); }

CString BareJid(const CString& jid) {
  // Cuts the resource off, since the user is compared by account: in "li@host/pc" the slash is at
  // 7, which leaves "li@host". A jid without a slash comes back whole.
  const int slash = jid.ReverseFind(u'/');
  return slash < 0 ? jid : jid.Left(slash);
}
}  // namespace

ConversationAgent* ConversationAgent::Instance() {
  if (!g_agent) g_agent = new ConversationAgent;
  return g_agent;
}

ConversationAgent* ConversationAgent::Existing() { return g_agent; }

void ConversationAgent::DestroyInstance() {
  // Deleting disconnects the signals; the null lets a later Instance() start over with a new
  // agent.
  delete g_agent;
  g_agent = nullptr;
}

ConversationAgent::ConversationAgent() {
  groups_ = GetModule<ICtrl_Group>();
  if (groups_) {
    groups_->OnCreateChatRoom.Connect(MakeDelegate(this, &ConversationAgent::OnRoomCreated));
    groups_->OnApplyAdmin.Connect(MakeDelegate(this, &ConversationAgent::OnAdminGranted));
  }
}

ConversationAgent::~ConversationAgent() {
  // The module may have gone before the agent (tests reset the registry).
  if (groups_ && GetModule<ICtrl_Group>() == groups_) {
    groups_->OnCreateChatRoom.Disconnect(MakeDelegate(this, &ConversationAgent::OnRoomCreated));
    groups_->OnApplyAdmin.Disconnect(MakeDelegate(this, &ConversationAgent::OnAdminGranted));
  }
}

void ConversationAgent::AddTopContact(const CString& jid) {
  if (auto* c = Conversations(); c && !jid.IsEmpty()) c->AddTopContact(jid, ResultDelegate());
}

void ConversationAgent::AddTopChatRoom(const CString& roomJid) {
  if (auto* c = Conversations(); c && !roomJid.IsEmpty()) c->AddTopChatRoom(roomJid, ResultDelegate());
}

void ConversationAgent::DeleteTopContact(const CString& jid) {
  if (auto* c = Conversations(); c && !jid.IsEmpty()) c->DeleteTopContact(jid, ResultDelegate());
}

void ConversationAgent::DeleteTopChatRoom(const CString& roomJid) {
  if (auto* c = Conversations(); c && !roomJid.IsEmpty()) c->DeleteTopChatRoom(roomJid, ResultDelegate());
}

void ConversationAgent::OnRoomCreated(CString operatorJid, const GroupInfo* room) {
  // Rooms created by other people raise the same signal, so the operator is checked first.
  if (room && IsMyself(BareJid(operatorJid))) AddTopChatRoom(room->Id);
}

void ConversationAgent::OnAdminGranted(const ChatRoomAdminEvent* event) {
  if (!event || !IsMyself(BareJid(event->Operator))) return;
  // The check spares the server a request for a room that is already frequent.
  if (!IsCommonContact(event->RoomJid)) AddTopChatRoom(event->RoomJid);
}
