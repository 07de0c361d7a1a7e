#include "platform/sip/LinphoneUA.h"

#include <linphone/core.h>
#include <linphone/logging.h>
#include <linphone/lpconfig.h>
#include <mediastreamer2/mswebcam.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <vector>

// The media layer's V4L2 camera driver. Every media factory asks its drivers for cameras
// as it is made (opening /dev/video0..9), before the core reads any setting; weak, so
// that a media layer built without V4L2 still loads.
extern "C" MSWebCamDesc v4l2_card_desc __attribute__((weak));

namespace WY {

namespace {

LinphoneUA* UaOf(LinphoneCore* core) {
  return static_cast<LinphoneUA*>(linphone_core_get_user_data(core));
}

void CallStateCb(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
  if (LinphoneUA* ua = UaOf(core)) ua->OnCallState(call, state);
}

void RegistrationCb(LinphoneCore* core, LinphoneProxyConfig* config,
                    LinphoneRegistrationState state, const char*) {
  if (LinphoneUA* ua = UaOf(core)) ua->OnRegistration(config, state);
}

void DtmfCb(LinphoneCore* core, LinphoneCall* call, int dtmf) {
  if (LinphoneUA* ua = UaOf(core)) ua->OnDtmf(call, dtmf);
}

std::string AddressText(const LinphoneAddress* address) {
  if (!address) return {};
  char* text = linphone_address_as_string_uri_only(address);
  std::string out = text ? text : "";
  bctbx_free(text);
  return out;
}

// "Sip:host" and "SIP:host" name the same URI as "sip:host".
std::string NormalizeScheme(std::string uri) {
  if (uri.size() >= 4) {
    std::string scheme = uri.substr(0, 4);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "sip:") uri.replace(0, 4, "sip:");
  }
  return uri;
}

// Media counters of a running call (agent thread).
SipMediaStats ReadStats(LinphoneCall* call) {
  SipMediaStats out;
  LinphoneCallStats* stats = linphone_call_get_audio_stats(call);
  if (!stats) return out;
  if (const rtp_stats_t* rtp = linphone_call_stats_get_rtp_stats(stats)) {
    out.rtpSent = rtp->packet_sent;
    out.rtpReceived = rtp->packet_recv;
  }
  linphone_call_stats_unref(stats);
  return out;
}

// Calls are audio only: the V4L2 driver is left without its camera search, so neither
// making the core nor reloading its devices opens a camera.
void KeepOutOfCameras() {
  if (&v4l2_card_desc != nullptr) v4l2_card_desc.detect = nullptr;
}

bool SipLog() {
  const char* level = std::getenv("ZALVO_SIP_LOG");
  return level && *level;
}

// The local IPv4 address the system sends from towards `address` ("sip:host:port"...);
// empty when the host does not resolve or no route leads there.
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

VmtSipUA* LinphoneUserAgent() {
  // Never destroyed: the program ends without static destruction, and listeners may
  // still be called while other statics go away.
  static LinphoneUA* ua = new LinphoneUA;
  return ua;
}

LinphoneUA::LinphoneUA() = default;

LinphoneUA::~LinphoneUA() { Shutdown(); }

void LinphoneUA::RegisterListener(VmtSipUaListener* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = listener;
}

VmtSipUaListener* LinphoneUA::Listener() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  return listener_;
}

UAStatus LinphoneUA::Run(const std::function<UAStatus()>& fn) {
  if (std::this_thread::get_id() == threadId_) return fn();
  auto task = std::make_shared<std::packaged_task<UAStatus()>>(fn);
  std::future<UAStatus> result = task->get_future();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!started_ || quit_) return -1;
    queue_.push_back([task] { (*task)(); });
  }
  queueCv_.notify_one();
  return result.get();
}

UAStatus LinphoneUA::Start() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (started_ || quit_) return -1;
    started_ = true;
  }
  std::promise<UAStatus> ready;
  std::future<UAStatus> readyResult = ready.get_future();
  thread_ = std::thread([this, &ready] {
    threadId_ = std::this_thread::get_id();
    CreateCore();
    ready.set_value(core_ ? 0 : -2);
    ThreadMain();
  });
  const UAStatus status = readyResult.get();
  if (status != 0) Shutdown();
  return status;
}

void LinphoneUA::CreateCore() {
  const char* logLevel = std::getenv("ZALVO_SIP_LOG");
  linphone_logging_service_set_log_level(
      linphone_logging_service_get(),
      logLevel && *logLevel ? LinphoneLogLevelMessage : LinphoneLogLevelFatal);
  LinphoneFactory* factory = linphone_factory_get();
  // No media plugins: the only one Debian ships is a Qt 5 video renderer, and loading
  // Qt 5 into this Qt 6 program aborts it. Calls are audio only.
  linphone_factory_set_msplugins_dir(factory, "/dev/null");
  KeepOutOfCameras();
  // No message, call-log, friends or ZRTP database, no configuration file: the call
  // module keeps its own records, and the stack leaves nothing in the user's folders.
  // The core reads these as it is made, so they are set before.
  LinphoneConfig* settings = linphone_config_new(nullptr);
  linphone_config_set_string(settings, "storage", "uri", "null");
  linphone_config_set_string(settings, "storage", "call_logs_db_uri", "null");
  linphone_config_set_string(settings, "storage", "zrtp_secrets_db_uri", ":memory:");
  linphone_config_set_string(settings, "misc", "friends_db_uri", "null");
  linphone_config_set_int(settings, "misc", "enable_call_logs", 0);
  // Audio only: no camera is taken up and nothing is shown.
  linphone_config_set_int(settings, "video", "capture", 0);
  linphone_config_set_int(settings, "video", "display", 0);
  linphone_config_set_int(settings, "video", "automatically_initiate", 0);
  linphone_config_set_int(settings, "video", "automatically_accept", 0);
  // Read once, as the core starts: without it every run registers as a new instance.
  if (!cfg_.InstanceId().empty())
    linphone_config_set_string(settings, "misc", "uuid", cfg_.InstanceId().c_str());
  core_ = linphone_factory_create_core_with_config_3(factory, settings, nullptr);
  linphone_config_unref(settings);
  if (!core_) return;
  linphone_core_set_user_data(core_, this);
  LinphoneConfig* config = linphone_core_get_config(core_);
  LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
  linphone_core_cbs_set_call_state_changed(cbs, CallStateCb);
  linphone_core_cbs_set_registration_state_changed(cbs, RegistrationCb);
  linphone_core_cbs_set_dtmf_received(cbs, DtmfCb);
  linphone_core_add_callbacks(core_, cbs);
  linphone_core_cbs_unref(cbs);

  // Nothing but the loopback address until an account names the way to its server.
  linphone_config_set_string(config, "sip", "bind_address", listenAddress_.c_str());
  ApplyTransports(true);

  // Several agents share a host in tests: every port is chosen by the system.
  linphone_core_set_audio_port(core_, -1);
  linphone_core_enable_video_capture(core_, FALSE);
  linphone_core_enable_video_display(core_, FALSE);
  linphone_core_set_use_rfc2833_for_dtmf(core_, TRUE);
  linphone_core_set_use_info_for_dtmf(core_, FALSE);
  linphone_core_enable_ipv6(core_, FALSE);
  linphone_core_set_user_agent(core_, "Zalvo", "1.0");
  // Plain contacts: far ends and proxies without GRUU support reach us directly.
  linphone_core_remove_supported_tag(core_, "gruu");
  if (const char* file = std::getenv("ZALVO_SIP_AUDIO_FILE")) {
    linphone_core_set_use_files(core_, TRUE);
    // Silence is sent as silence: with no file to play no RTP would leave, and the far
    // end (and this one) would end the call at its no-RTP timeout.
    std::string play = file;
    if (play.empty()) play = SilenceFile();
    linphone_core_set_play_file(core_, play.empty() ? nullptr : play.c_str());
    linphone_core_set_ring(core_, nullptr);
    linphone_core_set_ringback(core_, nullptr);
  }

  LinphoneNatPolicy* nat = linphone_core_create_nat_policy(core_);
  linphone_nat_policy_enable_ice(nat, cfg_.Ice());
  if (!cfg_.StunServer().empty()) {
    linphone_nat_policy_set_stun_server(nat, cfg_.StunServer().c_str());
    linphone_nat_policy_enable_stun(nat, TRUE);
  }
  linphone_core_set_nat_policy(core_, nat);
  linphone_nat_policy_unref(nat);
  if (cfg_.NoRtpTimeout() > 0) linphone_core_set_nortp_timeout(core_, cfg_.NoRtpTimeout());

  if (linphone_core_start(core_) != 0) {
    linphone_core_unref(core_);
    core_ = nullptr;
    return;
  }
  // Starting made the listening points again.
  OpenSipPort(false);
}

std::string LinphoneUA::SilenceFile() {
  // A second of silence, looped by the player. The player takes only a path ending in
  // ".wav", so it is a file: in the program's own state folder, made once.
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (state && state[0] == '/')
    folder = state;
  else if (home && home[0] == '/')
    folder = std::string(home) + "/.local/state";
  else
    return {};
  folder += "/zalvo/sip";
  constexpr uint32_t kRate = 8000;
  constexpr uint32_t kBytes = kRate * 2;
  const std::string path = folder + "/silence.wav";
  std::error_code error;
  if (std::filesystem::file_size(path, error) == 44 + kBytes && !error) return path;
  std::filesystem::create_directories(folder, error);
  std::vector<char> wav(44 + kBytes, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    wav[at] = static_cast<char>(v);
    wav[at + 1] = static_cast<char>(v >> 8);
  };
  std::memcpy(wav.data(), "RIFF", 4);
  put32(4, 36 + kBytes);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, 1);  // mono
  put32(24, kRate);
  put32(28, kRate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put32(40, kBytes);
  // Written aside and renamed, so that another instance never plays half a file.
  const std::string partial = path + "." + std::to_string(getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    if (!out.flush()) {
      std::filesystem::remove(partial, error);
      return {};
    }
  }
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return {};
  }
  return path;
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
    if (fromPeer && withinLimits && !ownRequest) return;
    char byte = 0;
    if (recv(sipSocket_, &byte, 1, MSG_DONTWAIT) < 0 && errno != EINTR) return;
    ++dropped_;
    if (SipLog()) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      std::fprintf(stderr, "sip: dropped %zu bytes from %s:%d (%s)\n", length, text,
                   ntohs(from.sin_port),
                   !fromPeer    ? "not a peer"
                   : ownRequest ? "own call's request"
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

void LinphoneUA::Iterate() {
  if (portTaken_) OpenSipPort(true);
  ScreenIncoming();
  linphone_core_iterate(core_);
  MakeWantedHolds();
}

void LinphoneUA::ThreadMain() {
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCv_.wait_for(lock, std::chrono::milliseconds(10),
                        [this] { return quit_ || !queue_.empty(); });
      tasks.swap(queue_);
      if (quit_ && tasks.empty()) break;
    }
    for (auto& task : tasks) task();
    if (core_) Iterate();
  }
  DestroyCore();
}

void LinphoneUA::DestroyCore() {
  if (!core_) return;
  linphone_core_terminate_all_calls(core_);
  if (proxy_) {
    linphone_proxy_config_edit(proxy_);
    linphone_proxy_config_enable_register(proxy_, FALSE);
    linphone_proxy_config_done(proxy_);
  }
  // Let the BYEs and the un-REGISTER leave.
  for (int i = 0; i < 20; ++i) {
    Iterate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& [call, id] : ids_) linphone_call_unref(call);
  ids_.clear();
  if (proxy_) linphone_proxy_config_unref(proxy_);
  proxy_ = nullptr;
  if (auth_) linphone_auth_info_unref(auth_);
  auth_ = nullptr;
  linphone_core_set_user_data(core_, nullptr);
  linphone_core_stop(core_);
  linphone_core_unref(core_);
  core_ = nullptr;
}

void LinphoneUA::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (quit_) return;
    quit_ = true;
  }
  queueCv_.notify_one();
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == threadId_)
      thread_.detach();
    else
      thread_.join();
  }
}

UAStatus LinphoneUA::AddAccount(int account, const char* server, const char* user,
                                const char* password) {
  if (account != 0 || !server || !*server || !user || !*user) return -1;
  return Run([&]() -> UAStatus {
    server_ = server;
    user_ = user;
    password_ = password ? password : "";
    account_ = std::make_unique<VmtSipAcc>();
    return 0;
  });
}

VmtSipAcc* LinphoneUA::Account(int account) {
  if (account != 0) return nullptr;
  VmtSipAcc* out = nullptr;
  Run([&]() -> UAStatus {
    out = account_.get();
    return 0;
  });
  return out;
}

UAStatus LinphoneUA::ActiveAccount(int account) {
  if (account != 0) return -1;
  return Run([&]() -> UAStatus {
    if (!core_ || !account_) return -1;
    if (proxy_) {
      linphone_core_remove_proxy_config(core_, proxy_);
      linphone_proxy_config_unref(proxy_);
      proxy_ = nullptr;
    }
    if (auth_) {
      linphone_core_remove_auth_info(core_, auth_);
      linphone_auth_info_unref(auth_);
    }
    auth_ = linphone_factory_create_auth_info(linphone_factory_get(), user_.c_str(), nullptr,
                                              password_.c_str(), nullptr, nullptr, nullptr);
    linphone_core_add_auth_info(core_, auth_);

    proxy_ = linphone_core_create_proxy_config(core_);
    const std::string identity = "sip:" + user_ + "@" + server_;
    LinphoneAddress* address = linphone_core_create_address(core_, identity.c_str());
    if (!address) return -1;
    linphone_proxy_config_set_identity_address(proxy_, address);
    linphone_address_unref(address);
    std::string proxy = NormalizeScheme(account_->OutboundProxy());
    if (proxy.empty()) proxy = "sip:" + server_;
    // SIP is heard only on the address that reaches the proxy, and only from the
    // proxy, the server and the account's further peers.
    Listen(LocalAddressTowards(proxy));
    peers_.Clear();
    peers_.Add(proxy);
    peers_.Add(server_);
    for (const std::string& peer : account_->Peers()) peers_.Add(peer);
    const char* transport = cfg_.Transport() == kTransportTcp   ? ";transport=tcp"
                            : cfg_.Transport() == kTransportTls ? ";transport=tls"
                                                                : "";
    proxy += transport;
    linphone_proxy_config_set_server_addr(proxy_, proxy.c_str());
    LinphoneAddress* route = linphone_core_create_address(core_, proxy.c_str());
    if (route) {
      bctbx_list_t* routes = bctbx_list_append(nullptr, route);
      linphone_proxy_config_set_routes(proxy_, routes);
      bctbx_list_free(routes);
      linphone_address_unref(route);
    }
    linphone_proxy_config_set_expires(proxy_, account_->RegExpires());
    linphone_proxy_config_enable_register(proxy_, TRUE);
    if (linphone_core_add_proxy_config(core_, proxy_) != 0) return -1;
    linphone_core_set_default_proxy_config(core_, proxy_);
    return 0;
  });
}

UAStatus LinphoneUA::DelAccount(int account) {
  if (account != 0) return -1;
  return Run([&]() -> UAStatus {
    if (!core_) return -1;
    if (proxy_) {
      linphone_proxy_config_edit(proxy_);
      linphone_proxy_config_enable_register(proxy_, FALSE);
      linphone_proxy_config_done(proxy_);
      linphone_core_remove_proxy_config(core_, proxy_);
      linphone_proxy_config_unref(proxy_);
      proxy_ = nullptr;
    }
    if (auth_) {
      linphone_core_remove_auth_info(core_, auth_);
      linphone_auth_info_unref(auth_);
      auth_ = nullptr;
    }
    account_.reset();
    peers_.Clear();
    return 0;
  });
}

int LinphoneUA::DialogOf(LinphoneCall* call) {
  auto found = ids_.find(call);
  if (found != ids_.end()) return found->second;
  linphone_call_ref(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  const int id = nextId_++;
  ids_[call] = id;
  Dialog& dialog = dialogs_[id];
  dialog.call = call;
  dialog.outgoing = linphone_call_get_dir(call) == LinphoneCallOutgoing;
  dialog.remoteUri = AddressText(linphone_call_get_remote_address(call));
  return id;
}

LinphoneCall* LinphoneUA::CallOf(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? nullptr : found->second.call;
}

UAStatus LinphoneUA::MakeCall(int account, const char* number, int* dlgId) {
  if (account != 0 || !number || !*number) return -1;
  return Run([&]() -> UAStatus {
    if (!core_ || !proxy_) return -1;
    std::string target = NormalizeScheme(number);
    if (target.rfind("sip:", 0) != 0) target = "sip:" + target + "@" + server_;
    LinphoneAddress* address = linphone_core_create_address(core_, target.c_str());
    if (!address) return -1;
    LinphoneCallParams* params = linphone_core_create_call_params(core_, nullptr);
    linphone_call_params_enable_video(params, FALSE);
    LinphoneCall* call = linphone_core_invite_address_with_params(core_, address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    if (!call) return -1;
    const int id = DialogOf(call);
    if (dlgId) *dlgId = id;
    return 0;
  });
}

UAStatus LinphoneUA::AnswerCall(int dlgId) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    LinphoneCallParams* params = linphone_core_create_call_params(core_, call);
    linphone_call_params_enable_video(params, FALSE);
    const int status = linphone_call_accept_with_params(call, params);
    linphone_call_params_unref(params);
    return status;
  });
}

UAStatus LinphoneUA::EndCall(int dlgId) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    const LinphoneCallState state = linphone_call_get_state(call);
    if (state == LinphoneCallStateIncomingReceived)
      return linphone_call_decline(call, LinphoneReasonBusy);
    return linphone_call_terminate(call);
  });
}

namespace {

// A call whose media is settled: a hold or resume can be made now.
bool Settled(LinphoneCallState state) {
  return state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePaused ||
         state == LinphoneCallStatePausedByRemote;
}

// A connected call in the middle of a change (its own media update after the answer,
// the far end's update, a hold or resume on its way): the stack refuses a pause or
// resume then.
bool Changing(LinphoneCallState state) {
  return state == LinphoneCallStateConnected || state == LinphoneCallStateUpdating ||
         state == LinphoneCallStateUpdatedByRemote || state == LinphoneCallStatePausing ||
         state == LinphoneCallStateResuming;
}

UAStatus MakeHold(LinphoneCall* call, bool hold) {
  const bool paused = linphone_call_get_state(call) == LinphoneCallStatePaused;
  if (hold) return paused ? 0 : linphone_call_pause(call);
  return paused ? linphone_call_resume(call) : 0;
}

}  // namespace

UAStatus LinphoneUA::AskHold(int dlgId, bool hold) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    const LinphoneCallState state = linphone_call_get_state(call);
    if (!Settled(state) && !Changing(state)) return -1;
    {
      // Behind the requests that wait already, or when the call is changing.
      std::lock_guard<std::mutex> lock(dlgMutex_);
      Dialog& dialog = dialogs_[dlgId];
      if (!Settled(state) || !dialog.wantHolds.empty()) {
        dialog.wantHolds.push_back(hold);
        return 0;
      }
    }
    return MakeHold(call, hold);
  });
}

void LinphoneUA::MakeWantedHolds() {
  std::vector<std::pair<LinphoneCall*, bool>> due;
  {
    std::lock_guard<std::mutex> lock(dlgMutex_);
    for (auto& [id, dialog] : dialogs_) {
      if (dialog.wantHolds.empty()) continue;
      const LinphoneCallState state =
          dialog.call && !dialog.ended ? linphone_call_get_state(dialog.call) : LinphoneCallStateEnd;
      if (Settled(state)) {
        if (std::chrono::steady_clock::now() < dialog.holdNotBefore) continue;
        // One a round: the next waits until the call has settled from this one.
        due.emplace_back(dialog.call, dialog.wantHolds.front());
        dialog.wantHolds.pop_front();
      } else if (!Changing(state)) {
        dialog.wantHolds.clear();  // the call is over
      }
    }
  }
  // Outside the lock: the stack reports the new state at once, through OnCallState.
  for (const auto& [call, hold] : due) (void)MakeHold(call, hold);
}

void LinphoneUA::AskAgainIfRefused(Dialog& d, int stateValue) {
  const auto state = static_cast<LinphoneCallState>(stateValue);
  const auto last = static_cast<LinphoneCallState>(d.lastState);
  d.lastState = stateValue;
  // A pause that comes back running, or a resume that comes back paused, was refused:
  // mostly a 491 as the far end's update crossed ours, which the stack does not repeat.
  const bool holdRefused = last == LinphoneCallStatePausing && state == LinphoneCallStateStreamsRunning;
  const bool resumeRefused = last == LinphoneCallStateResuming && state == LinphoneCallStatePaused;
  if (!holdRefused && !resumeRefused) {
    if (last == LinphoneCallStatePausing || last == LinphoneCallStateResuming) d.holdRetries = 0;
    return;
  }
  constexpr int kHoldRetries = 4;
  if (d.holdRetries >= kHoldRetries) {
    d.holdRetries = 0;
    return;
  }
  ++d.holdRetries;
  // Again after a pause that differs by end, so the two updates do not cross again: the
  // caller (who made the Call-ID) waits 2.1 to 4 s, the callee up to 2 s.
  static thread_local std::minstd_rand random{std::random_device{}()};
  const int waitMs = d.outgoing ? std::uniform_int_distribution<int>(2100, 4000)(random)
                                : std::uniform_int_distribution<int>(10, 2000)(random);
  d.holdNotBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  d.wantHolds.push_front(holdRefused);
}

UAStatus LinphoneUA::HoldCall(int dlgId) { return AskHold(dlgId, true); }

UAStatus LinphoneUA::UnholdCall(int dlgId) { return AskHold(dlgId, false); }

UAStatus LinphoneUA::SendDtmf(int dlgId, const char* digits) {
  if (!digits || !*digits) return -1;
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    return call ? linphone_call_send_dtmfs(call, digits) : -1;
  });
}

UAStatus LinphoneUA::Mute(int dlgId, bool mute) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    linphone_call_set_microphone_muted(call, mute ? TRUE : FALSE);
    return 0;
  });
}

std::string LinphoneUA::RemoteUri(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? std::string() : found->second.remoteUri;
}

SipMediaStats LinphoneUA::MediaStats(int dlgId) {
  SipMediaStats out;
  bool live = Run([&]() -> UAStatus {
                LinphoneCall* call = CallOf(dlgId);
                if (!call) return -1;
                SnapshotStats(dlgId, call);
                return 0;
              }) == 0;
  (void)live;
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  if (found != dialogs_.end()) out = found->second.stats;
  return out;
}

std::string LinphoneUA::ReceivedDtmf(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? std::string() : found->second.dtmf;
}

void LinphoneUA::SnapshotStats(int dlgId, LinphoneCall* call) {
  const LinphoneCallState state = linphone_call_get_state(call);
  if (state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateOutgoingInit ||
      state == LinphoneCallStateReleased)
    return;
  const SipMediaStats stats = ReadStats(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  Dialog& dialog = dialogs_[dlgId];
  // Counters only grow; a stream torn down reads 0.
  if (stats.rtpSent >= dialog.stats.rtpSent) dialog.stats.rtpSent = stats.rtpSent;
  if (stats.rtpReceived >= dialog.stats.rtpReceived) dialog.stats.rtpReceived = stats.rtpReceived;
}

void LinphoneUA::OnCallState(LinphoneCall* call, int stateValue) {
  const auto state = static_cast<LinphoneCallState>(stateValue);
  const int id = DialogOf(call);
  enum class Event { None, Callout, Ringing, Incoming, Connected, Held, Resumed, Rejected, Ended };
  Event event = Event::None;
  std::string request;
  {
    std::lock_guard<std::mutex> lock(dlgMutex_);
    Dialog& d = dialogs_[id];
    if (d.remoteUri.empty()) d.remoteUri = AddressText(linphone_call_get_remote_address(call));
    switch (state) {
      case LinphoneCallStateOutgoingInit:
        event = Event::Callout;
        break;
      case LinphoneCallStateOutgoingRinging:
      case LinphoneCallStateOutgoingEarlyMedia:
        if (!d.ringing) event = Event::Ringing;
        d.ringing = true;
        break;
      case LinphoneCallStateIncomingReceived:
        event = Event::Incoming;
        break;
      case LinphoneCallStateConnected:
        if (!d.connected) event = Event::Connected;
        d.connected = true;
        break;
      case LinphoneCallStatePaused:
      case LinphoneCallStatePausedByRemote:
        if (!d.held) event = Event::Held;
        d.held = true;
        break;
      case LinphoneCallStateStreamsRunning:
        if (d.held) event = Event::Resumed;
        d.held = false;
        break;
      case LinphoneCallStateError:
      case LinphoneCallStateEnd:
        if (!d.ended) event = d.outgoing && !d.connected ? Event::Rejected : Event::Ended;
        d.ended = true;
        break;
      default:
        break;
    }
    AskAgainIfRefused(d, state);
  }
  if (state == LinphoneCallStateStreamsRunning || state == LinphoneCallStateEnd ||
      state == LinphoneCallStateError || state == LinphoneCallStatePaused ||
      state == LinphoneCallStatePausedByRemote)
    SnapshotStats(id, call);
  if (event == Event::Incoming) {
    // What the request carried that a listener may look for.
    const LinphoneAddress* to = linphone_call_get_to_address(call);
    request = "INVITE " + AddressText(to) + " SIP/2.0\r\n";
    request += "From: <" + AddressText(linphone_call_get_remote_address(call)) + ">\r\n";
    request += "To: <" + AddressText(to) + ">\r\n";
    if (const LinphoneCallParams* remote = linphone_call_get_remote_params(call)) {
      for (const char* name : {"Subject", "Call-Info", "Alert-Info", "X-Meet", "P-Meet"}) {
        if (const char* value = linphone_call_params_get_custom_header(remote, name))
          request += std::string(name) + ": " + value + "\r\n";
      }
    }
  }
  if (state == LinphoneCallStateReleased) {
    {
      std::lock_guard<std::mutex> lock(dlgMutex_);
      dialogs_[id].call = nullptr;
    }
    ids_.erase(call);
    linphone_call_unref(call);
  }
  VmtSipUaListener* listener = Listener();
  if (!listener) return;
  switch (event) {
    case Event::Callout:
      listener->OnCallout(id);
      break;
    case Event::Ringing:
      listener->OnCalleeRinging(id);
      break;
    case Event::Incoming:
      listener->OnIncomingCallEx(id, request.c_str(), 0);
      break;
    case Event::Connected:
      listener->OnCallConnected(id);
      break;
    case Event::Held:
      listener->OnHolding(id, 1);
      break;
    case Event::Resumed:
      listener->OnHolding(id, 0);
      break;
    case Event::Rejected:
      listener->OnCalleeRejected(id);
      break;
    case Event::Ended:
      listener->OnCallEnded(id);
      break;
    case Event::None:
      break;
  }
}

void LinphoneUA::OnRegistration(LinphoneProxyConfig* config, int stateValue) {
  if (config != proxy_) return;
  const auto state = static_cast<LinphoneRegistrationState>(stateValue);
  int code = 0;
  if (state == LinphoneRegistrationOk) {
    code = 200;
  } else if (state == LinphoneRegistrationFailed) {
    const LinphoneErrorInfo* info = linphone_proxy_config_get_error_info(config);
    code = info ? linphone_error_info_get_protocol_code(info) : 0;
    if (code == 0) code = 503;  // no answer from the server
  } else {
    return;
  }
  if (VmtSipUaListener* listener = Listener()) listener->OnRegisterAck(code);
}

void LinphoneUA::OnDtmf(LinphoneCall* call, int dtmf) {
  const int id = DialogOf(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  dialogs_[id].dtmf.push_back(static_cast<char>(dtmf));
}

}  // namespace WY
