#pragma once
// The SIP user agent: one account, calls, hold, mute and DTMF, with events to one
// listener. The operations may be called from any thread (the call module calls them
// on the UI thread) and return once the agent's own thread has run them; listener
// operations run on the agent's thread and must not block it for long.

#include <cstdint>
#include <string>
#include <vector>

namespace WY {

using UAStatus = int;  // 0 success

enum TransportType : int { kTransportTcp = 0, kTransportUdp = 1, kTransportTls = 2 };

class VmtSipUaListener {
 public:
  virtual ~VmtSipUaListener() = default;
  // 200 registered; any other SIP status failed.
  virtual void OnRegisterAck(int sipCode) {}
  virtual void OnIncomingCall(int dlgId) {}
  virtual void OnCallout(int dlgId) {}
  virtual void OnCalleeRinging(int dlgId) {}
  virtual void OnCalleeRejected(int dlgId) {}
  virtual void OnCallConnected(int dlgId) {}
  // holdFlag 0: the call runs again.
  virtual void OnHolding(int dlgId, int holdFlag) {}
  virtual void OnCallEnded(int dlgId) {}
  virtual void OnPlayFileEnded(int value) {}
  virtual void OnRemoteVideo(int value) {}
  // request: the incoming INVITE's request line and headers as text.
  virtual void OnIncomingCallEx(int dlgId, const char* request, int unused) {}
};

// Settings taken by Start; later changes wait for the next run.
class VmtUaCfg {
 public:
  void EnableICE(bool ice, bool hostCandidates) {
    ice_ = ice;
    iceHost_ = hostCandidates;
  }
  void SetTransportType(int type) { transport_ = type; }
  void AddStunServer(const char* host) { stun_ = host ? host : ""; }
  // Seconds without RTP after which a call ends; 0: the stack's own (30 s).
  void SetNoRtpTimeout(int seconds) { noRtpTimeout_ = seconds; }
  // The installation's instance UUID ("xxxxxxxx-xxxx-..."), sent as +sip.instance so
  // that a registration replaces the installation's own earlier binding; empty: a new
  // one each run.
  void SetInstanceId(const std::string& uuid) { instanceId_ = uuid; }

  bool Ice() const { return ice_; }
  bool IceHostCandidates() const { return iceHost_; }
  int Transport() const { return transport_; }
  const std::string& StunServer() const { return stun_; }
  int NoRtpTimeout() const { return noRtpTimeout_; }
  const std::string& InstanceId() const { return instanceId_; }

 private:
  bool ice_ = false;
  bool iceHost_ = true;
  int transport_ = kTransportUdp;
  std::string stun_;
  int noRtpTimeout_ = 0;
  std::string instanceId_;
};

// Account settings; applied by VmtSipUA::ActiveAccount.
class VmtSipAcc {
 public:
  void RemoveAllOutboundProxy() { proxy_.clear(); }
  // "sip:host[:port]" (the scheme in any letter case).
  void AddOutboundProxy(const char* uri) { proxy_ = uri ? uri : ""; }
  void SetRegExpires(int seconds) { expires_ = seconds; }
  // Further addresses ("host[:port]", 5060 when none) whose SIP messages are taken
  // besides the server's and the outbound proxy's: the other SBC, other SIP servers.
  // Datagrams from any other address are dropped unread.
  void RemoveAllPeers() { peers_.clear(); }
  void AddPeer(const char* address) {
    if (address && *address) peers_.push_back(address);
  }

  const std::string& OutboundProxy() const { return proxy_; }
  int RegExpires() const { return expires_; }
  const std::vector<std::string>& Peers() const { return peers_; }

 private:
  std::string proxy_;
  std::vector<std::string> peers_;
  int expires_ = 3600;
};

// Media counters of one call (live while it runs, the last figures after it ended).
struct SipMediaStats {
  uint64_t rtpSent = 0;
  uint64_t rtpReceived = 0;
};

class VmtSipUA {
 public:
  // The process's user agent.
  static VmtSipUA* Instance();
  virtual ~VmtSipUA() = default;

  virtual void RegisterListener(VmtSipUaListener* listener) = 0;
  virtual VmtUaCfg* Config() = 0;
  // At most once per run.
  virtual UAStatus Start() = 0;

  virtual UAStatus AddAccount(int account, const char* server, const char* user,
                              const char* password) = 0;
  // Null when the account was not added.
  virtual VmtSipAcc* Account(int account) = 0;
  // Starts registration; the outcome arrives as OnRegisterAck.
  virtual UAStatus ActiveAccount(int account) = 0;
  virtual UAStatus DelAccount(int account) = 0;

  // number: a user part (dialled at the account's server) or a SIP URI, UTF-8.
  virtual UAStatus MakeCall(int account, const char* number, int* dlgId) = 0;
  virtual UAStatus AnswerCall(int dlgId) = 0;
  virtual UAStatus EndCall(int dlgId) = 0;
  virtual UAStatus HoldCall(int dlgId) = 0;
  virtual UAStatus UnholdCall(int dlgId) = 0;
  virtual UAStatus SendDtmf(int dlgId, const char* digits) = 0;
  virtual UAStatus Mute(int dlgId, bool mute) = 0;

  // The dialog's remote SIP URI ("sip:user@host"); empty for an unknown dialog.
  virtual std::string RemoteUri(int dlgId) = 0;
  // Diagnostics for tests and the headless program.
  virtual SipMediaStats MediaStats(int dlgId) = 0;
  virtual std::string ReceivedDtmf(int dlgId) = 0;
};

// A dialog of the process's user agent.
class VmtSipDlg {
 public:
  explicit VmtSipDlg(int dlgId, VmtSipUA* ua = VmtSipUA::Instance()) : id_(dlgId), ua_(ua) {}
  std::string RemotePhoneCode() const { return ua_ ? ua_->RemoteUri(id_) : std::string(); }
  int Id() const { return id_; }

 private:
  int id_;
  VmtSipUA* ua_;
};

}  // namespace WY
