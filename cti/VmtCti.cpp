#include "cti/VmtCti.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <cstring>
#include <vector>

#include "cti/VmtCtiAgent.h"
#include "cti/VmtFrame.h"

namespace WY {

namespace {
// The login digest the CTI server expects: the first 15 lowercase hex digits of
// MD5(user "_" password). Weak, but it is what the peer speaks.
std::string LoginDigest(const char* user, const char* password) {
  Poco::MD5Engine md5;
  md5.update(std::string(user ? user : ""));
  md5.update('_');
  md5.update(std::string(password ? password : ""));
  return Poco::DigestEngine::digestToHex(md5.digest()).substr(0, 15);
}

// The session whose loss this thread reports just now. A failed connect reports it on
// the thread that logs in, inside its Login: a listener that logs in again from there
// would otherwise recurse for as long as the connect fails.
thread_local const VmtCti* t_reportingLoss = nullptr;

void FillRouteHead(VmtRouteHead& route, const std::string& source, const char* destination) {
  std::memset(&route, 0, sizeof(route));
  BoundedCopy(route.source, source.c_str());
  BoundedCopy(route.destination, destination);
}
}  // namespace

// ---- keep-alive ---------------------------------------------------------------

VmtCtiHeartBeat::VmtCtiHeartBeat(VmtCti* session) : _session(session), _wake(Poco::Event::EVENT_AUTORESET) {}

VmtCtiHeartBeat::~VmtCtiHeartBeat() {
  Stop();
  if (_started) _thread.join();
}

void VmtCtiHeartBeat::Start() {
  Poco::FastMutex::ScopedLock lock(_mutex);
  if (!_stopped) return;
  // The previous run may have been stopped from its own thread; join it before reuse.
  if (_started) _thread.join();
  _wake.reset();
  _stopped = false;
  _thread.start(*this);
  _started = true;
}

void VmtCtiHeartBeat::Stop() {
  Poco::FastMutex::ScopedLock lock(_mutex);
  if (_stopped) return;
  _stopped = true;
  _wake.set();
  if (Poco::Thread::current() != &_thread) {
    _thread.join();
    _started = false;
  }
}

void VmtCtiHeartBeat::run() {
  for (;;) {
    _wake.tryWait(_intervalMs);
    if (_stopped) return;
    _session->KeepAlive();
  }
}

// ---- session ------------------------------------------------------------------

VmtCti::VmtCti() : _heartbeat(new VmtCtiHeartBeat(this)) { _communicator.RegisterListener(this); }

VmtCti::~VmtCti() {
  _communicator.Stop();
  _heartbeat->Stop();
  delete _heartbeat;
  _heartbeat = nullptr;
  Poco::Mutex::ScopedLock lock(_agentMutex);
  for (VmtCtiAgent* agent : _agents) agent->SetOwner(nullptr);
  _agents.clear();
}

void VmtCti::AddAgent(VmtCtiAgent* agent) {
  if (!agent) return;
  Poco::Mutex::ScopedLock lock(_agentMutex);
  agent->SetOwner(this);
  _agents.push_back(agent);
}

void VmtCti::RemoveAgent(VmtCtiAgent* agent, bool destroy) {
  if (!agent) return;
  {
    Poco::Mutex::ScopedLock lock(_agentMutex);
    _agents.remove(agent);
    agent->SetOwner(nullptr);
  }
  if (destroy) delete agent;
}

void VmtCti::SetRemoteAddr(const std::string& host, int port) {
  _communicator.SetHost(host);
  _communicator.SetPort(port);
}

void VmtCti::SetKeepAliveInterval(unsigned milliseconds) { _heartbeat->SetInterval(milliseconds); }

bool VmtCti::Login(VmtLoginType type, const char* user, const char* password, int connectTimeoutSec) {
  // The receive thread cannot open a link while it still serves one (see Start), and
  // its link's keep-alive must not take up another login's user and digest. Nor does
  // a thread that reports this session's failed connect log in again from there.
  if (_communicator.OnReceiveThread() || t_reportingLoss == this) return false;
  Poco::Mutex::ScopedLock login(_loginMutex);
  // The link up now ends first, and the keep-alive with it: its loss is reported
  // under its own user, and none of its packets carries the new user or digest.
  _communicator.Stop();
  _heartbeat->Stop();
  {
    Poco::FastMutex::ScopedLock lock(_credMutex);
    _digest = LoginDigest(user, password);
    _user = user ? user : "";
  }
  _communicator.SetConnectTimeout(connectTimeoutSec);
  // A server that leaves the login unanswered as long as a connect may take is gone.
  _communicator.ExpectAnswerWithin(_communicator.ConnectTimeout());
  if (!_communicator.Start()) return false;
  SendLogin(type);
  return true;
}

void VmtCti::SendLogin(VmtLoginType type) {
  std::string user, digest;
  {
    Poco::FastMutex::ScopedLock lock(_credMutex);
    user = _user;
    digest = _digest;
  }
  LoginReq body;
  std::memset(&body, 0, sizeof(body));
  body.type = type;
  BoundedCopy(body.user, user.c_str());
  BoundedCopy(body.digest, digest.c_str());
  // The route head from the same copy: one user in the whole packet.
  VmtRouteHead route;
  FillRouteHead(route, user, "AppRouter");
  VmtDataHead head;
  InitDataHead(head, 0, 0, 1);
  _communicator.Send(route, head, reinterpret_cast<const char*>(&body), sizeof(body));
}

void VmtCti::KeepAlive() { SendLogin(VmtLoginKeepAlive); }

void VmtCti::Logout(const char* user) {
  // From a listener callback the receive thread may be the one another Login or
  // Logout waits for: it takes no turn.
  const bool onReceiveThread = _communicator.OnReceiveThread();
  if (!onReceiveThread) _loginMutex.lock();
  // The keep-alive stops first, so the logout request is the last packet the session
  // sends by itself.
  _heartbeat->Stop();
  LogoutReq body;
  std::memset(&body, 0, sizeof(body));
  BoundedCopy(body.user, user);
  SendRequest("AppRouter", 0, 0, 2, &body, sizeof(body));
  _communicator.Stop();
  _heartbeat->Stop();  // one that a login answer on the way started
  {
    Poco::FastMutex::ScopedLock lock(_credMutex);
    _digest.clear();
  }
  if (!onReceiveThread) _loginMutex.unlock();
}

std::string VmtCti::CurrentUser() const {
  Poco::FastMutex::ScopedLock lock(_credMutex);
  return _user;
}

void VmtCti::InitRouteHead(VmtRouteHead& route, const char* destination) {
  FillRouteHead(route, CurrentUser(), destination);
}

void VmtCti::InitDataHead(VmtDataHead& head, unsigned short seq, unsigned char mainCode, unsigned char subCode) {
  head.kind = VmtRequest;
  head.seq = seq;
  head.mainCode = mainCode;
  head.subCode = subCode;
}

void VmtCti::SendRequest(const char* destination, unsigned short seq, unsigned char mainCode,
                         unsigned char subCode, const void* body, unsigned length) {
  VmtRouteHead route;
  InitRouteHead(route, destination);
  VmtDataHead head;
  InitDataHead(head, seq, mainCode, subCode);
  _communicator.Send(route, head, static_cast<const char*>(body), length);
}

void VmtCti::OnConnected() {}

void VmtCti::OnDisconnected(int /*code*/, const std::string& text) {
  _heartbeat->Stop();
  VmtCtiListener* l = _listener;
  if (!l) return;
  const VmtCti* outer = t_reportingLoss;
  t_reportingLoss = this;
  l->OnLinkLost(CurrentUser().c_str(), text.c_str());
  t_reportingLoss = outer;
}

void VmtCti::OnRecvdPacket(const VmtDecodeBuffer& packet) {
  if (packet.Kind() == VmtAck && packet.MainCode() == 0 && packet.SubCode() == 1) _communicator.AnswerCame();
  {
    Poco::Mutex::ScopedLock lock(_agentMutex);
    // A snapshot, so an agent that adds or removes agents does not upset the walk.
    const std::vector<VmtCtiAgent*> agents(_agents.begin(), _agents.end());
    for (VmtCtiAgent* agent : agents) {
      bool listed = false;
      for (VmtCtiAgent* a : _agents) listed = listed || a == agent;
      if (!listed) continue;
      if (agent->Process(packet) == VmtCtiAgentFinished) {
        _agents.remove(agent);
        agent->SetOwner(nullptr);
      }
    }
  }
  if (!_listener) return;
  const unsigned mainCode = packet.MainCode(), subCode = packet.SubCode();
  if (packet.Kind() == VmtAck) {
    if (mainCode < kVmtMainCodes && subCode < kVmtAckSubCodes && _ackCallBack[mainCode][subCode])
      (this->*_ackCallBack[mainCode][subCode])(packet);
  } else if (packet.Kind() == VmtNotify) {
    if (mainCode < kVmtMainCodes && subCode >= 0x80 && _ntyCallBack[mainCode][subCode - 0x80])
      (this->*_ntyCallBack[mainCode][subCode - 0x80])(packet);
  }
}

void VmtCti::ack_0x00_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const auto& ack = *reinterpret_cast<const LoginAck*>(packet.Body());
  l->OnLoginAck(CurrentUser().c_str(), ack);
  if (ack.result == 0) _heartbeat->Start();
}

}  // namespace WY
