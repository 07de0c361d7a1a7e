#pragma once
// VmtSipUA over liblinphone. The core lives on the agent's own thread, which runs
// queued operations and iterates the core every 10 ms; every other thread reaches the
// core only through that queue. Dialog records (remote URI, media counters, received
// DTMF) are shared under a lock so that listeners and callers can read them.
//
// SIP socket: UDP, bound to the local address that reaches the outbound proxy (the
// loopback address until an account is active). Before each iteration of the core the
// agent looks at the datagrams waiting there and drops, unread by liblinphone, those
// that come from anywhere but the account's server, its outbound proxy and its further
// peers, that break SipDatagramLimits, or that are the agent's own call requests come
// back to it. belle-sip takes at most one datagram per iteration from that socket, so
// each one is looked at before it is parsed. Over TCP and TLS nothing listens:
// everything comes over the agent's own connection to the proxy (the size limits are
// not applied to that stream). The UDP port is the agent's alone: no other socket
// binds it while the agent has it.
//
// Audio: with ZALVO_SIP_AUDIO_FILE set (a WAV path, or empty for silence) the agent
// plays that file into calls, looped, and uses no sound card; otherwise the sound card.
// Silence is a WAV of zeros ($XDG_STATE_HOME/zalvo/sip/silence.wav), so that RTP
// flows as with any file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sip/SipDatagramGuard.h"
#include "platform/sip/VmtSipUA.h"

struct _LinphoneCore;
struct _LinphoneCall;
struct _LinphoneProxyConfig;
struct _LinphoneAuthInfo;

namespace WY {

class LinphoneUA : public VmtSipUA {
 public:
  LinphoneUA();
  ~LinphoneUA() override;

  void RegisterListener(VmtSipUaListener* listener) override;
  VmtUaCfg* Config() override { return &cfg_; }
  UAStatus Start() override;

  UAStatus AddAccount(int account, const char* server, const char* user,
                      const char* password) override;
  VmtSipAcc* Account(int account) override;
  UAStatus ActiveAccount(int account) override;
  UAStatus DelAccount(int account) override;

  UAStatus MakeCall(int account, const char* number, int* dlgId) override;
  UAStatus AnswerCall(int dlgId) override;
  UAStatus EndCall(int dlgId) override;
  UAStatus HoldCall(int dlgId) override;
  UAStatus UnholdCall(int dlgId) override;
  UAStatus SendDtmf(int dlgId, const char* digits) override;
  UAStatus Mute(int dlgId, bool mute) override;

  std::string RemoteUri(int dlgId) override;
  SipMediaStats MediaStats(int dlgId) override;
  std::string ReceivedDtmf(int dlgId) override;

  // Ends calls, drops the account and stops the thread; a later Start fails.
  void Shutdown();

  // Diagnostics: "address:port" of the SIP UDP socket (empty when none), and how many
  // datagrams were dropped unread.
  std::string SipListenAddress();
  uint64_t DroppedDatagrams() const { return dropped_.load(); }

  // Core callbacks (agent thread).
  void OnCallState(_LinphoneCall* call, int state);
  void OnRegistration(_LinphoneProxyConfig* config, int state);
  void OnDtmf(_LinphoneCall* call, int dtmf);

 private:
  struct Dialog {
    _LinphoneCall* call = nullptr;  // agent thread only; null once released
    std::string remoteUri;
    bool outgoing = false;
    bool ringing = false;
    bool connected = false;
    bool ended = false;
    bool held = false;
    // Holds (true) and resumes asked for while the call was changing, in order: each
    // is made once the call has settled from the one before (agent thread).
    std::deque<bool> wantHolds;
    // A hold or resume the far end refused because its own update crossed ours (both
    // ends changing at once) is asked again, not before this time and a few times only.
    std::chrono::steady_clock::time_point holdNotBefore;
    int holdRetries = 0;
    int lastState = -1;
    SipMediaStats stats;
    std::string dtmf;
  };

  // Runs fn on the agent's thread and waits for it (inline when already there).
  UAStatus Run(const std::function<UAStatus()>& fn);
  void ThreadMain();
  void CreateCore();
  // The path of a WAV of silence in the user's state folder (written when missing);
  // empty when there is no such folder.
  std::string SilenceFile();
  void DestroyCore();
  void ApplyTransports(bool on);
  // Moves the SIP socket to `address` (agent thread).
  void Listen(const std::string& address);
  // Finds the SIP UDP port (made anew when `rebind`) and claims it; a port found
  // taken is given up for another, a few times at most (agent thread).
  void OpenSipPort(bool rebind);
  // Makes the found SIP socket's port the agent's alone; false when another socket
  // shares it already.
  bool ClaimSipPort();
  // Whether another socket is bound to the SIP socket's port and address.
  bool SipPortShared();
  // Finds the SIP UDP socket of the core; false when there is none. Searches at most
  // every 100 ms unless `atOnce`; with `claim` a socket whose port is shared is given up.
  bool LocateSipSocket(bool atOnce = false, bool claim = true);
  // Drops the waiting datagrams that are not to be read, up to the first good one.
  // A new request with the Call-ID of one of the agent's outgoing calls is its own
  // request come back (a server routing the callee's number here): liblinphone takes
  // it for an incoming call on the outgoing call's own session, and aborts once that
  // session ended and the far end's ringing comes. It is dropped unread.
  void ScreenIncoming();
  // Whether `callId` is that of an outgoing call not yet released (agent thread).
  bool IsOwnOutgoingCall(std::string_view callId);
  // Whether `callId` is a call that has ended here (its BYE may still be unanswered).
  bool IsEndedCall(std::string_view callId);
  // The core's iteration, with the screening before it.
  void Iterate();
  int DialogOf(_LinphoneCall* call);  // allocates for a new call
  _LinphoneCall* CallOf(int dlgId);   // agent thread
  void SnapshotStats(int dlgId, _LinphoneCall* call);
  // A hold or resume now, or once the call settles (agent thread).
  UAStatus AskHold(int dlgId, bool hold);
  // The holds and resumes that waited for their calls to settle (agent thread).
  void MakeWantedHolds();
  // After a state change (under dlgMutex_): a refused hold or resume is asked again.
  void AskAgainIfRefused(Dialog& dialog, int state);
  VmtSipUaListener* Listener();

  VmtUaCfg cfg_;
  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool started_ = false;
  std::thread thread_;
  std::thread::id threadId_;

  // Agent thread only.
  _LinphoneCore* core_ = nullptr;
  _LinphoneProxyConfig* proxy_ = nullptr;
  _LinphoneAuthInfo* auth_ = nullptr;
  std::map<_LinphoneCall*, int> ids_;
  SipPeerSet peers_;
  std::string listenAddress_ = "127.0.0.1";
  int sipSocket_ = -1;
  bool portTaken_ = false;  // the SIP socket found shared its port: bind another
  std::chrono::steady_clock::time_point nextSocketSearch_;
  std::vector<char> peekBuffer_;
  std::atomic<uint64_t> dropped_{0};

  // Account settings: written by callers, read on the agent thread under Run.
  std::unique_ptr<VmtSipAcc> account_;
  std::string server_;
  std::string user_;
  std::string password_;

  std::mutex dlgMutex_;
  std::map<int, Dialog> dialogs_;
  int nextId_ = 1;

  std::mutex listenerMutex_;
  VmtSipUaListener* listener_ = nullptr;
};

// The process's liblinphone agent, which VmtSipUA::Instance() hands out once the
// library holding it is loaded (SipModule.cpp).
VmtSipUA* LinphoneUserAgent();

}  // namespace WY
