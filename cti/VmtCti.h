#pragma once
// The CTI session: the user's identity on the CTI server, login, keep-alive every
// 30 s, the route and data heads of every packet, the request builders, and the
// dispatch of incoming packets to the attached agents and then to one listener.
// Nothing reconnects by itself: a lost link is reported once (OnLinkLost).
//
// Threads: callers' threads (Login, Logout, requests, agents, listener), the receive
// thread (every listener callback, agents' Process) and the keep-alive thread.
// Requests may be sent from any of them, listener callbacks included.

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Event.h>

#include <atomic>
#include <list>
#include <string>

#include "cti/Telvano.h"
#include "cti/VmtCommunicator.h"
#include "cti/VmtCtiListener.h"
#include "cti/VmtRecords.h"

namespace WY {

class VmtCti;
class VmtCtiAgent;

// Sends the session's keep-alive at a fixed interval while started.
class TELVANO_API VmtCtiHeartBeat : public Poco::Runnable {
 public:
  explicit VmtCtiHeartBeat(VmtCti* session);
  ~VmtCtiHeartBeat() override;
  VmtCtiHeartBeat(const VmtCtiHeartBeat&) = delete;
  VmtCtiHeartBeat& operator=(const VmtCtiHeartBeat&) = delete;

  void Start();
  void Stop();  // wakes the thread and waits for it; not from the keep-alive thread
  void SetInterval(unsigned milliseconds) { _intervalMs = milliseconds; }
  bool IsRunning() const { return !_stopped; }

 private:
  void run() override;

  VmtCti* _session;
  std::atomic<bool> _stopped{true};
  Poco::Thread _thread;
  Poco::Event _wake;
  std::atomic<unsigned> _intervalMs{30000};
  Poco::FastMutex _mutex;
  bool _started = false;  // started and not yet joined
};

constexpr unsigned kVmtMainCodes = 20, kVmtAckSubCodes = 23, kVmtNtySubCodes = 161;

class TELVANO_API VmtCti : public VmtCommunicatorListener {
 public:
  using PacketDecoder = void (VmtCti::*)(const VmtDecodeBuffer&);

  VmtCti();
  ~VmtCti() override;
  VmtCti(const VmtCti&) = delete;
  VmtCti& operator=(const VmtCti&) = delete;

  void RegisterListener(VmtCtiListener* listener) { _listener = listener; }
  void AddAgent(VmtCtiAgent* agent);
  void RemoveAgent(VmtCtiAgent* agent, bool destroy);
  void SetRemoteAddr(const std::string& host, int port);
  // True when the link is up and the login request sent; the result comes in
  // OnLoginAck. False when the connection failed (reported through OnLinkLost).
  // A link already up is ended first and its loss reported (under its own user).
  // A login the server does not answer within connectTimeoutSec (0 or less: 5 s) ends the link,
  // reported through OnLinkLost. False, and nothing changed, from a listener callback.
  bool Login(VmtLoginType type, const char* user, const char* password, int connectTimeoutSec);
  void KeepAlive();
  void Logout(const char* user);
  // For the thread that logs in: the text changes under another thread's Login.
  const std::string& User() const { return _user; }
  const std::string& RemoteIp() const { return _communicator.Host(); }
  // The keep-alive interval (30 s); shortened only by tests.
  void SetKeepAliveInterval(unsigned milliseconds);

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
  void UpdateCallserver(const unsigned short& seq, const UpdateCallserverReq& req);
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
  void SetConfProperty(const unsigned short& seq, const SetConfPropertyReq& req);
  void GetConfProperty(const unsigned short& seq, const GetConfPropertyReq& req);
  void SetConfControlProperty(const unsigned short& seq, const SetConfControlPropertyReq& req);
  void GetConfControlProperty(const unsigned short& seq, const GetConfControlPropertyReq& req);
  void RemoveConfMembers(const unsigned short& seq, const RemoveConfMembersReq& req);
  void ConfMemberBack(const unsigned short& seq, const ConfMemberBackReq& req);
  void SetConfMember(const unsigned short& seq, const SetConfMemberReq& req);
  void SetMailTag(const unsigned short& seq, const SetMailTagReq& req);
  void DeleteMail(const unsigned short& seq, const DeleteMailReq& req);
  void SubscribeMailInfo(const unsigned short& seq, const SubscribeMailInfoReq& req);
  void GetMailList(const unsigned short& seq, const GetMailListReq& req);
  void UpdateAAConfig(const unsigned short& seq, const UpdateAAConfigReq& req);
  void LoginAcd(const unsigned short& seq, const LoginAcdReq& req);
  void GetAcdCall(const unsigned short& seq, const GetAcdCallReq& req);
  void ModifyAcdProperty(const unsigned short& seq, const ModifyAcdPropertyReq& req);
  void GetAcdProperty(const unsigned short& seq, const GetAcdPropertyReq& req);
  void AcdCallCtrl(const unsigned short& seq, const AcdCallCtrlReq& req);
  void ModifyAcdQueue(const unsigned short& seq, const ModifyAcdQueueReq& req);
  void SubscribeUserStatus(const unsigned short& seq, const SubscribeUserStatusReq& req);
  void SubHeartBeat(const unsigned short& seq, const SubHeartBeatReq& req);
  void GetCfgFile(const unsigned short& seq, const GetCfgFileReq& req);
  void GetCfgFileVer(const unsigned short& seq, const GetCfgFileVerReq& req);
  // A notification to the peer named in the record's first field.
  void ChangeV480Pwd(const ChangeV480PwdNty& nty);

  struct DecoderTables;  // fills the two tables at load time
  static PacketDecoder _ackCallBack[kVmtMainCodes][kVmtAckSubCodes];
  static PacketDecoder _ntyCallBack[kVmtMainCodes][kVmtNtySubCodes];

 private:
  std::string CurrentUser() const;
  void InitRouteHead(VmtRouteHead& route, const char* destination);
  void InitDataHead(VmtDataHead& head, unsigned short seq, unsigned char mainCode, unsigned char subCode);
  void SendRequest(const char* destination, unsigned short seq, unsigned char mainCode, unsigned char subCode,
                   const void* body, unsigned length);
  void SendLogin(VmtLoginType type);

  void OnConnected() override;
  void OnDisconnected(int code, const std::string& text) override;
  void OnRecvdPacket(const VmtDecodeBuffer& packet) override;

  void ack_0x00_0x01(const VmtDecodeBuffer& packet);
  void ack_0x00_0x02(const VmtDecodeBuffer& packet);
  void ack_0x00_0x03(const VmtDecodeBuffer& packet);
  void ack_0x01_0x01(const VmtDecodeBuffer& packet);
  void ack_0x01_0x02(const VmtDecodeBuffer& packet);
  void ack_0x01_0x03(const VmtDecodeBuffer& packet);
  void ack_0x01_0x04(const VmtDecodeBuffer& packet);
  void ack_0x01_0x05(const VmtDecodeBuffer& packet);
  void ack_0x01_0x06(const VmtDecodeBuffer& packet);
  void ack_0x01_0x07(const VmtDecodeBuffer& packet);
  void ack_0x01_0x08(const VmtDecodeBuffer& packet);
  void ack_0x01_0x09(const VmtDecodeBuffer& packet);
  void ack_0x01_0x0a(const VmtDecodeBuffer& packet);
  void ack_0x01_0x0b(const VmtDecodeBuffer& packet);
  void ack_0x01_0x14(const VmtDecodeBuffer& packet);
  void ack_0x01_0x16(const VmtDecodeBuffer& packet);
  void ack_0x01_0x0c(const VmtDecodeBuffer& packet);
  void ack_0x01_0x0e(const VmtDecodeBuffer& packet);
  void ack_0x01_0x0f(const VmtDecodeBuffer& packet);
  void ack_0x01_0x10(const VmtDecodeBuffer& packet);
  void ack_0x01_0x13(const VmtDecodeBuffer& packet);
  void ack_0x02_0x01(const VmtDecodeBuffer& packet);
  void ack_0x02_0x02(const VmtDecodeBuffer& packet);
  void ack_0x02_0x03(const VmtDecodeBuffer& packet);
  void ack_0x02_0x04(const VmtDecodeBuffer& packet);
  void ack_0x02_0x05(const VmtDecodeBuffer& packet);
  void ack_0x02_0x06(const VmtDecodeBuffer& packet);
  void ack_0x02_0x07(const VmtDecodeBuffer& packet);
  void ack_0x02_0x08(const VmtDecodeBuffer& packet);
  void ack_0x02_0x09(const VmtDecodeBuffer& packet);
  void ack_0x02_0x0a(const VmtDecodeBuffer& packet);
  void ack_0x02_0x0c(const VmtDecodeBuffer& packet);
  void ack_0x02_0x0d(const VmtDecodeBuffer& packet);
  void ack_0x02_0x0f(const VmtDecodeBuffer& packet);
  void ack_0x02_0x10(const VmtDecodeBuffer& packet);
  void ack_0x02_0x11(const VmtDecodeBuffer& packet);
  void ack_0x02_0x12(const VmtDecodeBuffer& packet);
  void ack_0x02_0x13(const VmtDecodeBuffer& packet);
  void ack_0x02_0x14(const VmtDecodeBuffer& packet);
  void ack_0x02_0x15(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x01(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x02(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x03(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x04(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x05(const VmtDecodeBuffer& packet);
  void ack_0x0a_0x06(const VmtDecodeBuffer& packet);
  void ack_0x03_0x08(const VmtDecodeBuffer& packet);
  void ack_0x03_0x0e(const VmtDecodeBuffer& packet);
  void ack_0x03_0x02(const VmtDecodeBuffer& packet);
  void ack_0x03_0x03(const VmtDecodeBuffer& packet);
  void ack_0x05_0x03(const VmtDecodeBuffer& packet);
  void ack_0x0f_0x01(const VmtDecodeBuffer& packet);
  void ack_0x0f_0x02(const VmtDecodeBuffer& packet);
  void ack_0x10_0x01(const VmtDecodeBuffer& packet);
  void ack_0x10_0x02(const VmtDecodeBuffer& packet);
  void nty_0x00_0x80(const VmtDecodeBuffer& packet);
  void nty_0x02_0x80(const VmtDecodeBuffer& packet);
  void nty_0x02_0x83(const VmtDecodeBuffer& packet);
  void nty_0x01_0x83(const VmtDecodeBuffer& packet);
  void nty_0x01_0x86(const VmtDecodeBuffer& packet);
  void nty_0x01_0x81(const VmtDecodeBuffer& packet);
  void nty_0x01_0x80(const VmtDecodeBuffer& packet);
  void nty_0x0f_0x80(const VmtDecodeBuffer& packet);
  void nty_0x01_0x89(const VmtDecodeBuffer& packet);
  void nty_0x03_0x81(const VmtDecodeBuffer& packet);
  void nty_0x09_0x83(const VmtDecodeBuffer& packet);
  void nty_0x0a_0x80(const VmtDecodeBuffer& packet);
  void nty_0x0a_0x82(const VmtDecodeBuffer& packet);
  void nty_0x0a_0x83(const VmtDecodeBuffer& packet);
  void nty_0x11_0x80(const VmtDecodeBuffer& packet);
  void nty_0x11_0x81(const VmtDecodeBuffer& packet);
  void nty_0x11_0x82(const VmtDecodeBuffer& packet);
  void nty_0x01_0x82(const VmtDecodeBuffer& packet);

  // Login and Logout of callers' threads, one at a time: each ends the link the other
  // opened before it changes the user and digest.
  Poco::Mutex _loginMutex;
  // The user and digest, read as one pair by the keep-alive and every request.
  mutable Poco::FastMutex _credMutex;
  std::string _user = "anonymous";
  std::string _digest;
  std::atomic<VmtCtiListener*> _listener{nullptr};
  VmtCommunicator _communicator;
  VmtCtiHeartBeat* _heartbeat;
  std::list<VmtCtiAgent*> _agents;
  Poco::Mutex _agentMutex;
};

}  // namespace WY
