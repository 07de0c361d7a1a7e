// The agent's SIP socket: where it listens, that its port stays its own, and the
// datagrams dropped before liblinphone reads them.
#include <linphone/core.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sip/LinphoneUA.h"
#include "platform/sip/LinphoneUAParts.h"

namespace WY {

namespace {

// The UDP socket's IPv4 address, when `fd` is one.
bool UdpAddressOf(int fd, sockaddr_in& out) {
  int type = 0;
  socklen_t typeLength = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
    return false;
  socklen_t length = sizeof(out);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&out), &length) != 0) return false;
  return out.sin_family == AF_INET;
}

}  // namespace

std::string LocalAddressTowards(const std::string& address) {
  std::string host;
  uint16_t port = 0;
  if (!SipPeerSet::Split(address, host, port)) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  sockaddr_in to = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  to.sin_port = htons(port);
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return {};
  std::string out;
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text))) out = text;
  }
  close(probe);
  return out;
}

void LinphoneUA::ApplyTransports(bool on) {
  LinphoneTransports* transports = linphone_factory_create_transports(linphone_factory_get());
  linphone_transports_set_udp_port(transports, 0);
  linphone_transports_set_tcp_port(transports, 0);
  linphone_transports_set_tls_port(transports, 0);
  if (on) {
    // Over TCP and TLS nothing listens: requests come over the connection to the
    // proxy, which no one else can write into.
    switch (cfg_.Transport()) {
      case kTransportTcp:
        linphone_transports_set_tcp_port(transports, LC_SIP_TRANSPORT_DONTBIND);
        break;
      case kTransportTls:
        linphone_transports_set_tls_port(transports, LC_SIP_TRANSPORT_DONTBIND);
        break;
      default:
        linphone_transports_set_udp_port(transports, LC_SIP_TRANSPORT_RANDOM);
        break;
    }
  }
  linphone_core_set_transports(core_, transports);
  linphone_transports_unref(transports);
  sipSocket_ = -1;
}

void LinphoneUA::Listen(const std::string& address) {
  if (address.empty() || address == listenAddress_) return;
  listenAddress_ = address;
  linphone_config_set_string(linphone_core_get_config(core_), "sip", "bind_address",
                             address.c_str());
  // The listening points are made again only when the transports change.
  OpenSipPort(true);
}

void LinphoneUA::OpenSipPort(bool rebind) {
  if (cfg_.Transport() == kTransportTcp || cfg_.Transport() == kTransportTls) return;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (rebind || attempt > 0) {
      if (SipLog()) std::fprintf(stderr, "sip: binding a SIP port\n");
      ApplyTransports(false);
      ApplyTransports(true);
    }
    if (LocateSipSocket(true)) break;
  }
  portTaken_ = false;
  // Every port tried was shared: keep the last one screened rather than none.
  if (sipSocket_ < 0) LocateSipSocket(true, false);
}

bool LinphoneUA::ClaimSipPort() {
  // belle-sip binds the port liblinphone picks at random with SO_REUSEADDR. With it, a
  // socket of another program (another agent on the host picking the same port) can
  // bind the port too, and then receives what is sent here: a call's own INVITE came
  // back to its caller as the callee's. The option is taken off once bound, so that no
  // later socket binds the port; a port that another socket had already is given up.
  const int off = 0;
  return setsockopt(sipSocket_, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off)) == 0 &&
         !SipPortShared();
}

bool LinphoneUA::SipPortShared() {
  sockaddr_in own{};
  struct stat info {};
  if (!UdpAddressOf(sipSocket_, own) || fstat(sipSocket_, &info) != 0) return false;
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (!table) return false;
  bool shared = false;
  char line[512];
  std::fgets(line, sizeof(line), table);  // the column names
  while (!shared && std::fgets(line, sizeof(line), table)) {
    // "sl: local_address rem_address st queues tr:when retrnsmt uid timeout inode ..."
    unsigned address = 0, port = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*d: %8X:%4X %*s %*s %*s %*s %*s %*s %*s %lu", &address, &port,
                    &inode) != 3)
      continue;
    // The table shows the address as the kernel holds it (network order) in hex.
    const bool sameAddress =
        address == own.sin_addr.s_addr || address == 0 || own.sin_addr.s_addr == 0;
    shared = port == ntohs(own.sin_port) && sameAddress && inode != info.st_ino;
  }
  std::fclose(table);
  return shared;
}

std::string LinphoneUA::SipListenAddress() {
  std::string out;
  Run([&]() -> UAStatus {
    if (!LocateSipSocket()) return -1;
    sockaddr_in address{};
    if (!UdpAddressOf(sipSocket_, address)) return -1;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    out = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return 0;
  });
  return out;
}

bool LinphoneUA::LocateSipSocket(bool atOnce, bool claim) {
  if (!core_) return false;
  if (atOnce) nextSocketSearch_ = {};
  LinphoneTransports* used = linphone_core_get_transports_used(core_);
  const int port = used ? linphone_transports_get_udp_port(used) : 0;
  if (used) linphone_transports_unref(used);
  if (port <= 0) {
    sipSocket_ = -1;
    return false;
  }
  sockaddr_in want{};
  want.sin_family = AF_INET;
  want.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, listenAddress_.c_str(), &want.sin_addr) != 1) return false;
  auto matches = [&](int fd) {
    sockaddr_in address{};
    return UdpAddressOf(fd, address) && address.sin_port == want.sin_port &&
           address.sin_addr.s_addr == want.sin_addr.s_addr;
  };
  if (sipSocket_ >= 0 && matches(sipSocket_)) return true;
  sipSocket_ = -1;
  // liblinphone does not hand its socket out: look for it among the process's
  // descriptors, at most every 100 ms while it is not there.
  const auto now = std::chrono::steady_clock::now();
  if (now < nextSocketSearch_) return false;
  nextSocketSearch_ = now + std::chrono::milliseconds(100);
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end || fd == dirfd(dir)) continue;
    if (matches(static_cast<int>(fd))) {
      sipSocket_ = static_cast<int>(fd);
      break;
    }
  }
  if (sipSocket_ >= 0 && claim && !ClaimSipPort()) {
    sipSocket_ = -1;
    portTaken_ = true;
  }
  closedir(dir);
  if (sipSocket_ < 0 && SipLog())
    std::fprintf(stderr, "sip: no socket found for %s:%d\n", listenAddress_.c_str(), port);
  return sipSocket_ >= 0;
}

void LinphoneUA::ScreenIncoming() {
  if (!LocateSipSocket()) return;
  peekBuffer_.resize(SipDatagramLimits::kMaxDatagram + 1);
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t size =
        recvfrom(sipSocket_, peekBuffer_.data(), peekBuffer_.size(),
                 MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                 &fromLength);
    if (size < 0) {
      if (errno == EINTR) continue;
      return;  // nothing waiting
    }
    const size_t length = static_cast<size_t>(size);
    const bool fromPeer = fromLength >= sizeof(from) && peers_.Contains(from);
    const bool withinLimits = length <= SipDatagramLimits::kMaxDatagram &&
                              SipDatagramWithinLimits(std::string_view(peekBuffer_.data(), length));
    const bool ownRequest =
        fromPeer && withinLimits && !ids_.empty() &&
        IsOwnOutgoingCall(SipNewRequestCallId(std::string_view(peekBuffer_.data(), length)));
    // liblinphone takes the far end's re-INVITE or UPDATE to a call it has ended (our BYE
    // not yet answered) as a change of a running call and crashes on its released
    // media; the far end ends its side on our BYE.
    const bool toEndedCall =
        fromPeer && withinLimits && !ownRequest && !ids_.empty() &&
        IsEndedCall(SipSessionChangeCallId(std::string_view(peekBuffer_.data(), length)));
    if (fromPeer && withinLimits && !ownRequest && !toEndedCall) return;
    char byte = 0;
    if (recv(sipSocket_, &byte, 1, MSG_DONTWAIT) < 0 && errno != EINTR) return;
    ++dropped_;
    if (SipLog()) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      std::fprintf(stderr, "sip: dropped %zu bytes from %s:%d (%s)\n", length, text,
                   ntohs(from.sin_port),
                   !fromPeer     ? "not a peer"
                   : ownRequest  ? "own call's request"
                   : toEndedCall ? "change of an ended call"
                                 : "over the limits");
    }
  }
}

bool LinphoneUA::IsOwnOutgoingCall(std::string_view callId) {
  if (callId.empty()) return false;
  for (const auto& [call, id] : ids_) {
    if (linphone_call_get_dir(call) != LinphoneCallOutgoing) continue;
    const char* own = linphone_call_log_get_call_id(linphone_call_get_call_log(call));
    if (own && callId == own) return true;
  }
  return false;
}

bool LinphoneUA::IsEndedCall(std::string_view callId) {
  if (callId.empty()) return false;
  for (const auto& [call, id] : ids_) {
    const LinphoneCallState state = linphone_call_get_state(call);
    if (state != LinphoneCallStateEnd && state != LinphoneCallStateError) continue;
    const char* own = linphone_call_log_get_call_id(linphone_call_get_call_log(call));
    if (own && callId == own) return true;
  }
  return false;
}

}  // namespace WY
