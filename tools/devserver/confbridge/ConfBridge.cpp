// The development server's conference bridge: a SIP user agent of the server's own
// (liblinphone) that calls conference members through Kamailio when the conference
// service asks, and tells the service when a member answers or hangs up.
//
// Control (from the service, loopback HTTP): POST /bridge with JSON
//   {"command": "call"|"hangup"|"mute", "conference": "met1001", "number": "138...",
//    "muted": bool}
// A call goes from the conference's own SIP account (the From user is the
// conference id) with "Subject: meet=<conference id>". Reports go to the server's
// control channel: POST <devctl>conf/member-state {"conference", "number", "state"}
// with 3 when the member answered and 1 when the call ended or failed.
//
// Threads: liblinphone runs on the main thread; HTTP requests arrive on Poco's
// threads and are queued for it.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <json/json.h>
#include <linphone/core.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Filled by main before the control server starts and only read afterwards, so it needs no lock.
// The defaults stand for options that are not given.
struct Settings {
  std::string address = "127.0.0.1";
  int sipPort = 5062;
  int httpPort = 0;
  std::string proxy;   // "address:5060"
  // Must end with a slash, since Report appends "conf/member-state" to it as it stands.
  std::string devctl;  // "http://address:port/devctl/"
  std::string token;
  // Zero or below means that no process is watched; see Alive.
  int watchPid = 0;
};

// One control request, copied out of its JSON so that it can wait in the queue after the HTTP
// request is gone. `muted` matters to "mute" alone.
struct Command {
  std::string command, conference, number;
  bool muted = false;
};

// Guards g_commands, the only data that both Poco's threads and the main thread touch.
std::mutex g_mutex;
std::deque<Command> g_commands;
std::atomic<bool> g_quit{false};
Settings g_settings;

// Member calls by "conference/number".
struct MemberCall {
  std::string conference, number;
  // A counted reference taken in Call; whoever drops the entry must release it.
  LinphoneCall* call = nullptr;
  // Set once the answer has been reported, so that a repeated Connected state does not report it
  // again.
  bool connected = false;
};
// Touched on the main thread only: by commands from the main loop and by liblinphone's callbacks.
// That is why it has no lock.
std::map<std::string, MemberCall> g_calls;

// Goes to stderr, which leaves stdout to the one line that main prints with the ports.
void Log(const std::string& line) {
  std::fprintf(stderr, "confbridge: %s\n", line.c_str());
  std::fflush(stderr);
}

// Tells the service what became of a member's call (a short blocking POST).
void Report(const MemberCall& member, int state) {
  // Runs inside liblinphone's callback, a C caller that an exception must not pass through. A
  // failed report is therefore logged and dropped; it is not tried again.
  try {
    Poco::URI uri(g_settings.devctl + "conf/member-state");
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    // Three seconds. The main thread waits here, and until it returns no other call's signalling
    // moves on.
    session.setTimeout(Poco::Timespan(3, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Devctl-Token", g_settings.token);
    Json::Value body;
    body["conference"] = member.conference;
    body["number"] = member.number;
    body["state"] = state;
    const std::string text = Json::FastWriter().write(body);
    request.setContentType("application/json");
    request.setContentLength(std::streamsize(text.size()));
    session.sendRequest(request) << text;
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    Log("reported " + member.number + " state " + std::to_string(state) + ": " +
        std::to_string(int(response.getStatus())));
  } catch (const std::exception& e) {
    Log(std::string("report failed: ") + e.what());
  }
}

// For example "met1001/13800000001". The same number in two conferences gives two keys, and so two
// separate calls.
std::string KeyOf(const std::string& conference, const std::string& number) {
  return conference + "/" + number;
}

// Finds the member by the call's pointer, since the callback brings no key. A call without an
// entry is ignored, as are states other than the answer and the end.
void OnCallState(LinphoneCore*, LinphoneCall* call, LinphoneCallState state, const char*) {
  for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
    MemberCall& member = it->second;
    if (member.call != call) continue;
    if (state == LinphoneCallStateConnected && !member.connected) {
      member.connected = true;
      Report(member, 3);
    } else if (state == LinphoneCallStateEnd || state == LinphoneCallStateError) {
      // Report reads `member`, which the erase below destroys, so it has to come first.
      Report(member, 1);
      linphone_call_unref(member.call);
      // The erase invalidates `it` and `member`; the return below leaves the loop before either is
      // used again.
      g_calls.erase(it);
    }
    return;
  }
}

// Places one call and records it under its key. The outcome is not known here: it comes later
// through OnCallState, unless the invite fails at once.
void Call(LinphoneCore* core, const Command& c) {
  const std::string key = KeyOf(c.conference, c.number);
  if (g_calls.count(key)) return;  // already ringing or connected
  // The call comes from the conference's own account.
  linphone_core_set_primary_contact(core, ("sip:" + c.conference + "@" + g_settings.address + ":" +
                                           std::to_string(g_settings.sipPort))
                                              .c_str());
  LinphoneAddress* to = linphone_factory_create_address(
      linphone_factory_get(), ("sip:" + c.number + "@" + g_settings.proxy).c_str());
  if (!to) return Log("bad number " + c.number);
  LinphoneCallParams* params = linphone_core_create_call_params(core, nullptr);
  linphone_call_params_add_custom_header(params, "Subject", ("meet=" + c.conference).c_str());
  LinphoneCall* call = linphone_core_invite_address_with_params(core, to, params);
  linphone_call_params_unref(params);
  linphone_address_unref(to);
  if (!call) {
    // With no call object OnCallState could never match this member, so the failure is reported
    // from here, with a temporary entry that is not stored.
    Log("call to " + c.number + " failed");
    MemberCall failed{c.conference, c.number, nullptr, false};
    Report(failed, 1);
    return;
  }
  // The map takes its own reference, which keeps the pointer valid until OnCallState or the
  // shutdown releases it.
  g_calls[key] = {c.conference, c.number, linphone_call_ref(call), false};
  Log("calling " + c.number + " for " + c.conference);
}

void Run(LinphoneCore* core, const Command& c) {
  // Handled first because it is the one command that needs no entry yet. The others are dropped
  // when the member has no call.
  if (c.command == "call") return Call(core, c);
  auto it = g_calls.find(KeyOf(c.conference, c.number));
  if (it == g_calls.end()) return;
  if (c.command == "hangup") {
    // The entry is not removed here: the End state that follows makes OnCallState report 1 and
    // erase it, just as when the member hangs up.
    linphone_call_terminate(it->second.call);
  } else if (c.command == "mute") {
    // A muted member only listens: the bridge no longer takes the member's voice.
    linphone_call_set_speaker_muted(it->second.call, c.muted ? TRUE : FALSE);
  }
}

// Runs on Poco's threads, so it only parses and queues and never calls liblinphone.
class ControlHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    Json::Value body;
    std::string errors;
    Json::CharReaderBuilder builder;
    const bool parsed = request.getMethod() == "POST" &&
                        Json::parseFromStream(builder, request.stream(), &body, &errors) &&
                        body.isObject();
    if (!parsed) {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
      response.send() << "bad request";
      return;
    }
    Command c{body.get("command", "").asString(), body.get("conference", "").asString(),
              body.get("number", "").asString(), body.get("muted", false).asBool()};
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_commands.push_back(c);
    }
    response.setContentType("application/json");
    // Says that the command was queued, not that it was carried out; a call's result goes out
    // through Report.
    response.send() << "{\"ok\":true}";
  }
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new ControlHandler;
  }
};

// Only sets the flag, as little else is allowed in a signal handler. The main loop sees it on its
// next round and shuts down in order.
void OnSignal(int) { g_quit = true; }

// Signal 0 sends nothing and only tests whether the process can be signalled. Zero and negative
// values are answered before kill, which would take them for process groups.
bool Alive(int pid) { return pid <= 0 || kill(pid, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Options come as name and value pairs. A last name without a value is not read, and an unknown
  // name is skipped along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--address")
      g_settings.address = value;
    else if (name == "--sip-port")
      g_settings.sipPort = std::stoi(value);
    else if (name == "--http-port")
      g_settings.httpPort = std::stoi(value);
    else if (name == "--proxy")
      g_settings.proxy = value;
    else if (name == "--devctl")
      g_settings.devctl = value;
    else if (name == "--watch-pid")
      g_settings.watchPid = std::stoi(value);
  }
  // The control token comes by the environment, not the command line.
  if (const char* token = std::getenv("ZALVO_DEVCTL_TOKEN")) g_settings.token = token;
  if (g_settings.proxy.empty()) g_settings.proxy = g_settings.address + ":5060";
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);

  linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelFatal);
  LinphoneFactory* factory = linphone_factory_get();
  LinphoneCore* core = linphone_factory_create_core_3(factory, nullptr, nullptr, nullptr);
  if (!core) return 2;
  LinphoneConfig* config = linphone_core_get_config(core);
  // The null URIs here and below keep liblinphone from creating its databases on disk.
  linphone_config_set_string(config, "storage", "uri", "null");
  linphone_config_set_string(config, "misc", "friends_db_uri", "null");
  linphone_config_set_int(config, "misc", "enable_call_logs", 0);
  linphone_config_set_string(config, "sip", "bind_address", g_settings.address.c_str());
  LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
  linphone_core_cbs_set_call_state_changed(cbs, OnCallState);
  linphone_core_add_callbacks(core, cbs);
  linphone_core_cbs_unref(cbs);
  LinphoneTransports* transports = linphone_factory_create_transports(factory);
  linphone_transports_set_udp_port(transports, g_settings.sipPort);
  // Port 0 turns a transport off, so the bridge speaks SIP over UDP alone.
  linphone_transports_set_tcp_port(transports, 0);
  linphone_transports_set_tls_port(transports, 0);
  linphone_core_set_transports(core, transports);
  linphone_transports_unref(transports);
  // -1 lets the system pick a port for each call's audio, as many calls run at the same time.
  linphone_core_set_audio_port(core, -1);
  linphone_core_enable_video_capture(core, FALSE);
  linphone_core_enable_video_display(core, FALSE);
  linphone_core_enable_ipv6(core, FALSE);
  linphone_core_set_user_agent(core, "ZalvoConfBridge", "1.0");
  linphone_core_remove_supported_tag(core, "gruu");
  // Files take the place of sound devices, so the bridge runs on a machine without any. The null
  // files below mean that it plays nothing of its own.
  linphone_core_set_use_files(core, TRUE);
  linphone_core_set_play_file(core, nullptr);
  linphone_core_set_ring(core, nullptr);
  linphone_core_set_ringback(core, nullptr);
  if (linphone_core_start(core) != 0) return 3;
  // One call per member of every conference, all at once: no call is paused for another.
  linphone_core_set_max_calls(core, 256);
  linphone_core_set_media_resource_mode(core, LinphoneSharedMediaResources);

  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(g_settings.address, g_settings.httpPort));
  // The server takes ownership of the factory and the parameters, so neither is deleted here.
  Poco::Net::HTTPServer server(new Factory, socket, new Poco::Net::HTTPServerParams);
  server.start();
  // Printed once the server accepts requests. With --http-port 0 the system chose the port, and
  // this line is where it can be learnt; the flush gets it out at once even into a pipe.
  std::printf("confbridge http=%d sip=%d\n", int(socket.address().port()), g_settings.sipPort);
  std::fflush(stdout);

  auto lastCheck = std::chrono::steady_clock::now();
  while (!g_quit) {
    std::deque<Command> commands;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Takes the whole queue in one step, so the lock is free again before Run, which may block
      // in a report, and HTTP requests need not wait for it.
      commands.swap(g_commands);
    }
    for (const Command& c : commands) Run(core, c);
    // Drives liblinphone: its network work and the OnCallState callbacks happen in here, on this
    // thread. Without regular rounds calls would stall.
    linphone_core_iterate(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() - lastCheck > std::chrono::seconds(1)) {
      lastCheck = std::chrono::steady_clock::now();
      if (!Alive(g_settings.watchPid)) break;  // the server this bridge serves is gone
    }
  }
  // Stopped before the calls are ended, so that no new connections are taken meanwhile. Commands
  // still in the queue are not run.
  server.stop();
  for (auto& [key, member] : g_calls) {
    linphone_call_terminate(member.call);
    linphone_call_unref(member.call);
  }
  g_calls.clear();
  linphone_core_stop(core);
  linphone_core_unref(core);
  return 0;
}
