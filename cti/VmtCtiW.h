/*
 * Declares a wrapper that maps its calls one to one onto a session it owns for its whole life. For
 * a request, the caller fills a record from VmtRecords.h, picks a sequence number and calls the
 * matching method, which hands both to the session. The three-party conference works differently:
 * one call creates it, two getters read its account and id, and it lasts until it is released,
 * replaced or the wrapper is destroyed.
 */
#pragma once
// A thin facade over the CTI session that keeps the session's members out of the
// caller's view, takes plain character pointers, and runs the three-party conference.
// Threads: as the session's.

#include "cti/Telvano.h"
#include "cti/VmtRecords.h"

namespace WY {

// Forward declarations are enough because the class holds and passes these types only by pointer.
// Code that implements a listener needs the full definition from elsewhere.
class VmtCti;
class VmtCtiListener;
class TripartiteConfAgent;

class TELVANO_API VmtCtiW {
 public:
  VmtCtiW();
  // Copies share nothing: a copy gets a session of its own and no agent.
  VmtCtiW(const VmtCtiW& other);
  // Has no effect on the target, which keeps its own session, agent and settings.
  VmtCtiW& operator=(const VmtCtiW& other);
  ~VmtCtiW();

  void RegisterListener(VmtCtiListener* listener);
  // A null host is accepted and treated as an empty text.
  void SetRemoteAddr(const char* host, int port);
  bool Login(VmtLoginType type, const char* user, const char* password, int connectTimeoutSec);
  void Logout(const char* user);
  void KeepAlive();

  // The sequence number is 16 bits wide, like the two bytes it has in the frame head, so a caller
  // that counts upward returns to 0 after 65535.
  void GetDbPwd(const unsigned short& seq, const GetDbPwdReq& req);
  void BindPhone(const unsigned short& seq, const BindPhoneReq& req);
  void MakeCall(const unsigned short& seq, const MakeCallReq& req);
  void EndCall(const unsigned short& seq, const EndCallReq& req);
  void ReferCall1(const unsigned short& seq, const ReferCall1Req& req);
  void ReferCall2(const unsigned short& seq, const ReferCall2Req& req);
  void GetCurrentCallStatus(const unsigned short& seq, const CurrentCallStatusReq& req);
  void CallExtFunc(const unsigned short& seq, const CallExtFuncReq& req);
  void HoldCall(const unsigned short& seq, const HoldCallReq& req);
  void SendDtmf(const unsigned short& seq, const SendDtmfReq& req);
  void ChangeUserStatus(const unsigned short& seq, const ChangeUserStatusReq& req);
  void ModifyUserProperty(const unsigned short& seq, const ModifyUserPropertyReq& req);
  void RecordCall(const unsigned short& seq, const RecordCallReq& req);
  void ModifyPassword(const unsigned short& seq, const ModifyPasswordReq& req);
  void SendPhoneMessage(const unsigned short& seq, const SendMessageReq& req);
  void SubscribeCdr(const unsigned short& seq, const SubscribeCdrReq& req);
  void GetUserProperty(const unsigned short& seq, const GetUserPropertyReq& req);
  void GetUserProperty2(const unsigned short& seq, const GetUserProperty2Req& req);
  void MakeConference(const unsigned short& seq, const MakeConferenceReq& req);
  void GetConferenceList(const unsigned short& seq, const ConferenceListReq& req);
  void GetConferenceProperty(const unsigned short& seq, const ConferencePropertyReq& req);
  void ModifyConference(const unsigned short& seq, const ModifyConferenceReq& req);
  void DeleteConference(const unsigned short& seq, const DeleteConferenceReq& req);
  void GetConferenceMembers(const unsigned short& seq, const ConferenceMembersReq& req);
  void AddConferenceMember(const unsigned short& seq, const AddConfMemberReq& req);
  void DeleteConferenceMember(const unsigned short& seq, const DeleteConfMemberReq& req);
  void ModifyConferenceMember(const unsigned short& seq, const ModifyConfMemberReq& req);
  void LoginConference(const unsigned short& seq, const LoginConferenceReq& req);
  void RaiseHand(const unsigned short& seq, const RaiseHandReq& req);
  void ConfCallBack(const unsigned short& seq, const ConfCallBackReq& req);
  void SetMailTag(const unsigned short& seq, const SetMailTagReq& req);
  void DeleteMail(const unsigned short& seq, const DeleteMailReq& req);
  void SubscribeMailInfo(const unsigned short& seq, const SubscribeMailInfoReq& req);
  void GetMailList(const unsigned short& seq, const GetMailListReq& req);
  void LoginAcd(const unsigned short& seq, const LoginAcdReq& req);
  void GetAcdCall(const unsigned short& seq, const GetAcdCallReq& req);
  void ModifyAcdProperty(const unsigned short& seq, const ModifyAcdPropertyReq& req);
  void GetAcdProperty(const unsigned short& seq, const GetAcdPropertyReq& req);
  void AcdCallCtrl(const unsigned short& seq, const AcdCallCtrlReq& req);
  void SubscribeUserStatus(const unsigned short& seq, const SubscribeUserStatusReq& req);
  void SubHeartBeat(const unsigned short& seq, const SubHeartBeatReq& req);
  void GetCfgFile(const unsigned short& seq, const GetCfgFileReq& req);
  void GetCfgFileVer(const unsigned short& seq, const GetCfgFileVerReq& req);
  void ChangeV480Pwd(const ChangeV480PwdNty& nty);

  // Takes the ids of two calls. A conference already held by this object is released first, so
  // ConfSipAcc and ConfId then refer to the new one.
  void CreateTripartiteConf(unsigned int call1, unsigned int call2);
  // Gives an empty text while no conference exists. Ask again after a create or release instead of
  // keeping the pointer.
  const char* ConfSipAcc() const;
  // Gives 0 while no conference exists.
  unsigned int ConfId() const;
  void ReleaseTripartiteConf();

 private:
  // Owned and never null: both constructors create it, nothing reassigns it, and the destructor
  // deletes it.
  VmtCti* _session;
  // Null means no conference. The initializer here also covers the copy constructor, which does
  // not mention the agent.
  TripartiteConfAgent* _agent = nullptr;
};

}  // namespace WY
