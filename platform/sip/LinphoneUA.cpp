#include "platform/sip/LinphoneUA.h"

#include <linphone/core.h>
#include <linphone/logging.h>
#include <linphone/lpconfig.h>
#include <mediastreamer2/mswebcam.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/sip/LinphoneUAParts.h"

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

// Calls are audio only: the V4L2 driver is left without its camera search, so neither
// making the core nor reloading its devices opens a camera.
void KeepOutOfCameras() {
  if (&v4l2_card_desc != nullptr) v4l2_card_desc.detect = nullptr;
}

}  // namespace

bool SipLog() {
  const char* level = std::getenv("ZALVO_SIP_LOG");
  return level && *level;
}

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

}  // namespace WY
