/*
 * Forwards calls to a session that each wrapper creates for itself and deletes at the end. It adds
 * two things of its own: a null host becomes an empty text, and one three-party conference agent
 * at a time is created, attached to the session and started. The request methods return nothing,
 * so the call itself tells the caller nothing about the outcome. An agent is tied to the session
 * it was added to, so it is always taken off before that session is deleted.
 */
#include "cti/VmtCtiW.h"

#include "cti/VmtCti.h"
#include "cti/VmtCtiAgent.h"

namespace WY {

VmtCtiW::VmtCtiW() : _session(new VmtCti) {}
// The source is left unnamed because nothing is read from it. A listener, remote address or login
// given to the source has to be given to the copy again.
VmtCtiW::VmtCtiW(const VmtCtiW&) : _session(new VmtCti) {}
// Assignment leaves the target's session and agent as they were. The default operator would copy
// both pointers, and two destructors would then delete the same session.
VmtCtiW& VmtCtiW::operator=(const VmtCtiW&) { return *this; }

VmtCtiW::~VmtCtiW() {
  // This must come before the delete, because releasing the agent calls RemoveAgent on the
  // session.
  ReleaseTripartiteConf();
  delete _session;
}

void VmtCtiW::RegisterListener(VmtCtiListener* listener) { _session->RegisterListener(listener); }
// A null host reaches the session as an empty text. This is the only argument replaced on the way;
// the other text pointers in this class are passed on as given.
void VmtCtiW::SetRemoteAddr(const char* host, int port) { _session->SetRemoteAddr(host ? host : "", port); }
bool VmtCtiW::Login(VmtLoginType type, const char* user, const char* password, int connectTimeoutSec) {
  return _session->Login(type, user, password, connectTimeoutSec);
}
void VmtCtiW::Logout(const char* user) { _session->Logout(user); }
void VmtCtiW::KeepAlive() { _session->KeepAlive(); }

// From here to GetCfgFileVer the methods follow one pattern: the sequence number and the record go
// unchanged to the session method of the same name. No field is checked here, so counts and
// lengths inside a record must be right before the call.
void VmtCtiW::GetDbPwd(const unsigned short& seq, const GetDbPwdReq& req) { _session->GetDbPwd(seq, req); }
void VmtCtiW::BindPhone(const unsigned short& seq, const BindPhoneReq& req) { _session->BindPhone(seq, req); }
void VmtCtiW::MakeCall(const unsigned short& seq, const MakeCallReq& req) { _session->MakeCall(seq, req); }
void VmtCtiW::EndCall(const unsigned short& seq, const EndCallReq& req) { _session->EndCall(seq, req); }
void VmtCtiW::ReferCall1(const unsigned short& seq, const ReferCall1Req& req) { _session->ReferCall1(seq, req); }
// Takes the ids of two calls, where ReferCall1 takes one call id and a target text.
void VmtCtiW::ReferCall2(const unsigned short& seq, const ReferCall2Req& req) { _session->ReferCall2(seq, req); }
void VmtCtiW::GetCurrentCallStatus(const unsigned short& seq, const CurrentCallStatusReq& req) { _session->GetCurrentCallStatus(seq, req); }
void VmtCtiW::CallExtFunc(const unsigned short& seq, const CallExtFuncReq& req) { _session->CallExtFunc(seq, req); }
void VmtCtiW::HoldCall(const unsigned short& seq, const HoldCallReq& req) { _session->HoldCall(seq, req); }
void VmtCtiW::SendDtmf(const unsigned short& seq, const SendDtmfReq& req) { _session->SendDtmf(seq, req); }
void VmtCtiW::ChangeUserStatus(const unsigned short& seq, const ChangeUserStatusReq& req) { _session->ChangeUserStatus(seq, req); }
void VmtCtiW::ModifyUserProperty(const unsigned short& seq, const ModifyUserPropertyReq& req) { _session->ModifyUserProperty(seq, req); }
void VmtCtiW::RecordCall(const unsigned short& seq, const RecordCallReq& req) { _session->RecordCall(seq, req); }
void VmtCtiW::ModifyPassword(const unsigned short& seq, const ModifyPasswordReq& req) { _session->ModifyPassword(seq, req); }
void VmtCtiW::SendPhoneMessage(const unsigned short& seq, const SendMessageReq& req) { _session->SendPhoneMessage(seq, req); }
void VmtCtiW::SubscribeCdr(const unsigned short& seq, const SubscribeCdrReq& req) { _session->SubscribeCdr(seq, req); }
void VmtCtiW::GetUserProperty(const unsigned short& seq, const GetUserPropertyReq& req) { _session->GetUserProperty(seq, req); }
void VmtCtiW::GetUserProperty2(const unsigned short& seq, const GetUserProperty2Req& req) { _session->GetUserProperty2(seq, req); }
void VmtCtiW::MakeConference(const unsigned short& seq, const MakeConferenceReq& req) { _session->MakeConference(seq, req); }
void VmtCtiW::GetConferenceList(const unsigned short& seq, const ConferenceListReq& req) { _session->GetConferenceList(seq, req); }
void VmtCtiW::GetConferenceProperty(const unsigned short& seq, const ConferencePropertyReq& req) { _session->GetConferenceProperty(seq, req); }
void VmtCtiW::ModifyConference(const unsigned short& seq, const ModifyConferenceReq& req) { _session->ModifyConference(seq, req); }
void VmtCtiW::DeleteConference(const unsigned short& seq, const DeleteConferenceReq& req) { _session->DeleteConference(seq, req); }
void VmtCtiW::GetConferenceMembers(const unsigned short& seq, const ConferenceMembersReq& req) { _session->GetConferenceMembers(seq, req); }
void VmtCtiW::AddConferenceMember(const unsigned short& seq, const AddConfMemberReq& req) { _session->AddConferenceMember(seq, req); }
void VmtCtiW::DeleteConferenceMember(const unsigned short& seq, const DeleteConfMemberReq& req) { _session->DeleteConferenceMember(seq, req); }
void VmtCtiW::ModifyConferenceMember(const unsigned short& seq, const ModifyConfMemberReq& req) { _session->ModifyConferenceMember(seq, req); }
void VmtCtiW::LoginConference(const unsigned short& seq, const LoginConferenceReq& req) { _session->LoginConference(seq, req); }
void VmtCtiW::RaiseHand(const unsigned short& seq, const RaiseHandReq& req) { _session->RaiseHand(seq, req); }
void VmtCtiW::ConfCallBack(const unsigned short& seq, const ConfCallBackReq& req) { _session->ConfCallBack(seq, req); }
void VmtCtiW::SetMailTag(const unsigned short& seq, const SetMailTagReq& req) { _session->SetMailTag(seq, req); }
void VmtCtiW::DeleteMail(const unsigned short& seq, const DeleteMailReq& req) { _session->DeleteMail(seq, req); }
void VmtCtiW::SubscribeMailInfo(const unsigned short& seq, const SubscribeMailInfoReq& req) { _session->SubscribeMailInfo(seq, req); }
void VmtCtiW::GetMailList(const unsigned short& seq, const GetMailListReq& req) { _session->GetMailList(seq, req); }
void VmtCtiW::LoginAcd(const unsigned short& seq, const LoginAcdReq& req) { _session->LoginAcd(seq, req); }
void VmtCtiW::GetAcdCall(const unsigned short& seq, const GetAcdCallReq& req) { _session->GetAcdCall(seq, req); }
void VmtCtiW::ModifyAcdProperty(const unsigned short& seq, const ModifyAcdPropertyReq& req) { _session->ModifyAcdProperty(seq, req); }
void VmtCtiW::GetAcdProperty(const unsigned short& seq, const GetAcdPropertyReq& req) { _session->GetAcdProperty(seq, req); }
void VmtCtiW::AcdCallCtrl(const unsigned short& seq, const AcdCallCtrlReq& req) { _session->AcdCallCtrl(seq, req); }
// The record holds a pointer to the caller's data rather than the data itself, so that memory must
// be valid at least for the duration of this call.
void VmtCtiW::SubscribeUserStatus(const unsigned short& seq, const SubscribeUserStatusReq& req) { _session->SubscribeUserStatus(seq, req); }
void VmtCtiW::SubHeartBeat(const unsigned short& seq, const SubHeartBeatReq& req) { _session->SubHeartBeat(seq, req); }
void VmtCtiW::GetCfgFile(const unsigned short& seq, const GetCfgFileReq& req) { _session->GetCfgFile(seq, req); }
void VmtCtiW::GetCfgFileVer(const unsigned short& seq, const GetCfgFileVerReq& req) { _session->GetCfgFileVer(seq, req); }
// There is no sequence number because this record is a notification, not a request.
void VmtCtiW::ChangeV480Pwd(const ChangeV480PwdNty& nty) { _session->ChangeV480Pwd(nty); }

void VmtCtiW::CreateTripartiteConf(unsigned int call1, unsigned int call2) {
  // Dropping the old agent first keeps at most one alive. Without it a second call would overwrite
  // the pointer and leave the first agent attached to the session.
  ReleaseTripartiteConf();
  _agent = new TripartiteConfAgent;
  // The agent is attached before Start, so the session already knows it when it begins work on the
  // two calls.
  _session->AddAgent(_agent);
  _agent->Start(call1, call2);
}

// Without an agent the result is an empty text, not null, so it can be printed or compared
// directly.
const char* VmtCtiW::ConfSipAcc() const { return _agent ? _agent->ConfSipAcc() : ""; }
unsigned int VmtCtiW::ConfId() const { return _agent ? _agent->ConfId() : 0; }

void VmtCtiW::ReleaseTripartiteConf() {
  // With no agent this does nothing, which lets the destructor and CreateTripartiteConf call it
  // unconditionally.
  if (!_agent) return;
  // The agent is handed over with the call and not deleted here. Clearing the pointer afterwards
  // makes a repeated release harmless and returns the getters to their defaults.
  _session->RemoveAgent(_agent, true);
  _agent = nullptr;
}

}  // namespace WY
