/*
 * Turns directory and presence events into calls on the window hooks, and passes the windows'
 * requests on to the organisation and subscription modules. Each agent looks up its module once,
 * in its constructor, connects its handlers there and disconnects them in its destructor. The
 * handlers keep no record of what changed: they hand on the JID, or a flag, through the one shared
 * hook table. A directory update is broken down into single member changes, so both kinds of event
 * end in the same fan-out.
 */
#include "ui/shell/agents/OrgAgent.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "org/proto/OrgProtoRecords.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "ui/shell/common/DisplayHelpers.h"

namespace {

OrgAgent* g_org = nullptr;
SubscribeAgent* g_subscribe = nullptr;

// An empty std::function throws when called, so the test here is what lets a hook stay unset.
template <typename Hook, typename... Args>
void Call(const Hook& hook, const Args&... args) {
  if (hook) hook(args...);
}

}  // namespace

// The table is built on the first call and returned by reference, so hooks filled in later are
// seen by the next event.
ContactWindowHooks& GetContactWindowHooks() {
  static ContactWindowHooks hooks;
  return hooks;
}

// --- OrgAgent ---

OrgAgent* OrgAgent::Instance() {
  if (!g_org) g_org = new OrgAgent;
  return g_org;
}

OrgAgent* OrgAgent::Existing() { return g_org; }

// Clearing the pointer makes a second call harmless and lets a later Instance() build and connect
// a new agent.
void OrgAgent::DestroyInstance() {
  delete g_org;
  g_org = nullptr;
}

OrgAgent::OrgAgent() {
  org_ = GetModule<ICtrl_Org>();
  proto_ = GetModule<IProto_Org>();
  // Without the module the agent still works as an object: look-ups give null or an empty JID, and
  // requests do nothing.
  if (org_) {
    org_->OnMemberUpdated.Connect(MakeDelegate(this, &OrgAgent::OnMemberChanged));
    org_->OnAvatarUpdated.Connect(MakeDelegate(this, &OrgAgent::OnAvatarStored));
    org_->OnDirectoryUpdated.Connect(MakeDelegate(this, &OrgAgent::OnOrgUpdated));
  }
}

OrgAgent::~OrgAgent() {
  // The module may have gone before the agent (tests reset the registry).
  if (org_ && GetModule<ICtrl_Org>() == org_) {
    org_->OnMemberUpdated.Disconnect(MakeDelegate(this, &OrgAgent::OnMemberChanged));
    org_->OnAvatarUpdated.Disconnect(MakeDelegate(this, &OrgAgent::OnAvatarStored));
    org_->OnDirectoryUpdated.Disconnect(MakeDelegate(this, &OrgAgent::OnOrgUpdated));
  }
}

const OrgMember* OrgAgent::GetMember(const CString& jid) {
  return org_ ? org_->GetMember(jid) : nullptr;
}

const DepartmentNode* OrgAgent::GetDepartment(const CString& id) {
  return org_ ? org_->GetDepartment(id) : nullptr;
}

CString OrgAgent::GetMyJid() { return org_ ? org_->GetMyJid() : CString(); }

void OrgAgent::SaveMemberCard(const OrgMember& member, const CString& picturePath) {
  if (org_) org_->SetVCard(member, picturePath);
}

void OrgAgent::RequestMember(const CString& jid) {
  // The empty delegate means that no result of this request comes back to the agent through a
  // completion.
  if (org_ && !jid.IsEmpty()) org_->RequestVCard(jid, 1, ResultDelegate(), nullptr);
}

void OrgAgent::OnMemberChanged(CString jid) {
  const ContactWindowHooks& w = GetContactWindowHooks();
  Call(w.refreshMember, jid);
  Call(w.refreshTopContacts);
  Call(w.renameTipMember, jid);
  Call(w.refreshSingleChat, jid);
  Call(w.roomsMember, jid);
  Call(w.consultMember, jid);
  Call(w.senderNameInChats, jid);
  // Another person's change refills their contact card and ends here; the user's own goes on to
  // the profile and own-head hooks instead.
  if (!IsMyself(jid)) {
    Call(w.refillContactCard, jid);
    return;
  }
  Call(w.ownRecordChanged);
  Call(w.ownHeadInChats);
}

void OrgAgent::OnAvatarStored(CString jid) {
  const ContactWindowHooks& w = GetContactWindowHooks();
  // The directory's entry shows the head as well.
  Call(w.refreshMember, jid);
  Call(w.searchHead, jid);
  Call(w.topContactHead, jid);
  Call(w.tipHead, jid);
  Call(w.contactCardHead, jid);
  Call(w.singleChatHead, jid);
  Call(w.roomsHead, jid);
  Call(w.consultHead, jid);
  if (IsMyself(jid)) {
    Call(w.ownHead);
    Call(w.ownProfileHead);
    Call(w.ownHeadInChats);
  } else {
    Call(w.publicChatHead, jid);
  }
}

void OrgAgent::OnOrgUpdated(const DirectoryUpdate* update) {
  if (!update) return;
  const ContactWindowHooks& w = GetContactWindowHooks();
  // Reported before the success test, so that a failed update is reported too; nothing else is
  // refreshed after a failure.
  Call(w.reportOrgUpdate, update->Succeeded != 0);
  if (!update->Succeeded) return;
  // Members that came or went change the directory's lists as well.
  if (update->DepartmentsChanged || !update->UpdatedMembers.empty() || !update->RemovedMembers.empty())
    Call(w.reloadOrgTree);
  // Removed members take the same path as updated ones. The top contacts are rebuilt for each JID:
  // three updated and two removed make five rebuilds.
  for (const CString& jid : update->UpdatedMembers) OnMemberChanged(jid);
  for (const CString& jid : update->RemovedMembers) OnMemberChanged(jid);
  if (update->TenementChanged) Call(w.reloadTenantViews);
  if (update->VoiceGatewayChanged) Call(w.reloadOwnAccount);
}

void OrgAgent::OnMemberStates(AsyContext*, const ChatAvailabilityResult* result) {
  // A failed request leaves every chat input as it was.
  if (!result || result->Code != 0) return;
  const ContactWindowHooks& w = GetContactWindowHooks();
  for (const ChatAvailability& user : result->Users) Call(w.enableSingleChatInput, user.Jid, user.IsAvailable);
}

// --- SubscribeAgent ---

SubscribeAgent* SubscribeAgent::Instance() {
  if (!g_subscribe) g_subscribe = new SubscribeAgent;
  return g_subscribe;
}

SubscribeAgent* SubscribeAgent::Existing() { return g_subscribe; }

void SubscribeAgent::DestroyInstance() {
  delete g_subscribe;
  g_subscribe = nullptr;
}

SubscribeAgent::SubscribeAgent() {
  subscribe_ = GetModule<ICtrl_Subscribe>();
  if (subscribe_) subscribe_->OnPresence.Connect(MakeDelegate(this, &SubscribeAgent::OnPresence));
}

SubscribeAgent::~SubscribeAgent() {
  // Compares the registered module with the stored pointer before using it, since the module may
  // already be gone.
  if (subscribe_ && GetModule<ICtrl_Subscribe>() == subscribe_)
    subscribe_->OnPresence.Disconnect(MakeDelegate(this, &SubscribeAgent::OnPresence));
}

void SubscribeAgent::SendPresence(const CString& show) {
  if (subscribe_) subscribe_->SendOwnPresence(show);
}

// Only the JID is passed on, so a presence hook has to get the new state elsewhere.
void SubscribeAgent::OnPresence(CString jid, CString, CString) { OnPresenceChanged(jid); }

void SubscribeAgent::OnPresenceChanged(CString jid) {
  const ContactWindowHooks& w = GetContactWindowHooks();
  Call(w.memberPresence, jid);
  Call(w.topContactPresence, jid);
  Call(w.singleChatPresence, jid);
  Call(w.roomsPresence, jid);
  Call(w.consultPresence, jid);
  Call(w.contactCardPresence, jid);
  Call(w.callPresence, jid);
}
