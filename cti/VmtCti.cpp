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
  _digest = LoginDigest(user, password);
  _user = user ? user : "";
  _communicator.SetConnectTimeout(connectTimeoutSec);
  if (!_communicator.Start()) return false;
  SendLogin(type);
  return true;
}

void VmtCti::SendLogin(VmtLoginType type) {
  LoginReq body;
  std::memset(&body, 0, sizeof(body));
  body.type = type;
  BoundedCopy(body.user, _user.c_str());
  BoundedCopy(body.digest, _digest.c_str());
  SendRequest("AppRouter", 0, 0, 1, &body, sizeof(body));
}

void VmtCti::KeepAlive() { SendLogin(VmtLoginKeepAlive); }

void VmtCti::Logout(const char* user) {
  LogoutReq body;
  std::memset(&body, 0, sizeof(body));
  BoundedCopy(body.user, user);
  SendRequest("AppRouter", 0, 0, 2, &body, sizeof(body));
  _digest.clear();
  _communicator.Stop();
  _heartbeat->Stop();
}

void VmtCti::InitRouteHead(VmtRouteHead& route, const char* destination) {
  std::memset(&route, 0, sizeof(route));
  BoundedCopy(route.source, _user.c_str());
  BoundedCopy(route.destination, destination);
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
  if (VmtCtiListener* l = _listener) l->OnLinkLost(_user.c_str(), text.c_str());
}

void VmtCti::OnRecvdPacket(const VmtDecodeBuffer& packet) {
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
  l->OnLoginAck(_user.c_str(), ack);
  if (ack.result == 0) _heartbeat->Start();
}

}  // namespace WY
