// One call on loopback: MakeCall to the far end's 180 and to connected, and the
// caller's CPU and RSS while the call runs, for
//  - Zalvo: the program itself (headless, its own process, file-based audio) calling
//    through Kamailio beside the development server to a SIPp far end that rings,
//    answers and echoes the audio;
//  - bare liblinphone: one core in a child process, the same audio file, the same
//    route (Kamailio, then SIPp), no account registered.
// Usage: bench_call [seconds]  (call length, default 60)
#include <linphone/core.h>
#include <linphone/logging.h>
#include <linphone/lpconfig.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ToneWav.h"

namespace {

// Times one outgoing call made by two callers in turn, each in a process of its own, and prints a
// row for each. main starts the server, writes the tone file and runs the callers one after the
// other. Each run starts its own SIPp, reads the ringing and connected times from the caller's
// standard output in nanoseconds, then hands the caller's process id to MeasureCall while the call
// is up. The bare caller is this same executable started again with --bare. Times come from the
// steady clock, so a change of the wall clock cannot bend a duration.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU ticks (user + system) and resident set of a process.
struct ProcSample {
  // Only the difference of two samples is of use; MeasureCall turns it into seconds with the
  // system's tick rate.
  long long ticks = 0;
  long long rssKb = 0;
};

// Reads both figures from /proc. When the process is gone there is nothing to read and both stay
// 0, which MeasureCall takes as the end of the process.
ProcSample Sample(int pid) {
  ProcSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program's name stands in brackets as the second field and may itself hold spaces or
  // brackets, so fields are counted from the last closing bracket.
  const size_t close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // The text left begins at field 3, the state, so i carries the kernel's own field numbers: 14
    // is user time, 15 system time. With 120 and 30 there, ticks becomes 150.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) s.ticks += std::atoll(field.c_str());
      if (i == 15) s.ticks += std::atoll(field.c_str());
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // atoll skips the blanks after the six-character label and stops at the unit: "VmRSS:   20480
  // kB" gives 20480.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atoll(line.c_str() + 6);
  return s;
}

struct Figures {
  // Both times count from the start of the attempt, so connectMs includes the ringing. -1 means
  // not obtained, and is printed as such.
  double ringMs = -1;
  double connectMs = -1;
  double cpuPercent = -1;
  double rssAvgMb = -1;
  double rssMaxMb = -1;
};

// Samples the process every 200 ms from now for `seconds`.
void MeasureCall(int pid, int seconds, Figures& f) {
  const ProcSample first = Sample(pid);
  const int64_t start = NowNs();
  double rssSum = 0;
  long long rssMax = 0;
  int n = 0;
  // The sleep comes before the sample, so a 60 s call gives about 300 memory samples.
  while (NowNs() - start < static_cast<int64_t>(seconds) * 1000000000LL) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProcSample s = Sample(pid);
    // Stopping here keeps the zeros of an ended process out of the average.
    if (s.rssKb == 0) break;
    rssSum += s.rssKb;
    rssMax = std::max(rssMax, s.rssKb);
    ++n;
  }
  const ProcSample last = Sample(pid);
  // The real time passed is used, since the last sleep can run past the asked length.
  const double elapsed = (NowNs() - start) / 1e9;
  // The result is a share of one core: 300 ticks at 100 a second over 60 s is 5 %. The threads of
  // the process are counted together, so it can pass 100.
  f.cpuPercent = 100.0 * (last.ticks - first.ticks) / sysconf(_SC_CLK_TCK) / elapsed;
  f.rssAvgMb = n ? rssSum / n / 1024.0 : 0;
  f.rssMaxMb = rssMax / 1024.0;
}

// SIPp leaves after one call (-m 1), which lets the runs wait for it to finish. The caller owns
// the process object, and destroying it kills a SIPp still running.
std::unique_ptr<QProcess> StartSipp(const std::string& host, int port) {
  auto sipp = std::make_unique<QProcess>();
  sipp->setProcessChannelMode(QProcess::MergedChannels);
  // The echo port follows from the SIP port: 5073 gives 20146 and 5074 gives 20148, so the two
  // runs do not share one.
  sipp->start("sipp", {"-sf", ZALVO_BENCH_SCENARIO, "-i", QString::fromStdString(host), "-p",
                       QString::number(port), "-m", "1", "-nostdin", "-rtp_echo", "-mp",
                       QString::number(port * 2 + 10000)});
  sipp->waitForStarted(5000);
  // waitForStarted only tells that the program was launched; the pause gives it time to open its
  // ports before a call arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return sipp;
}

long long ClockOf(const std::string& line) {
  const size_t at = line.find("clock=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 6);
}

// The program: a headless client process dialling the far end.
Figures RunZalvo(const DevServer& server, const std::string& tone, int seconds) {
  Figures f;
  // This is also the number dialled below, by which Kamailio finds the far end, so the two must
  // stay equal.
  const int port = 5073;
  auto sipp = StartSipp(server.Host(), port);
  // A home of its own keeps the run apart from the files of the user who starts the bench.
  const std::string home = server.Dir() + "/zalvo-home";
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZALVO_SIP_AUDIO_FILE", QString::fromStdString(tone));
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::MergedChannels);
  // The wait is 400 ms longer than the measured time, to put the hangup after the sampling: 60 s
  // gives wait:60400.
  client.start(
      ZALVO_PROGRAM,
      {"--server", QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort())),
       "--user", "alice", "--password", "alice123", "--call", QString::number(port),
       "--call-actions", QString("wait:%1,hangup").arg(seconds * 1000 + 400), "--exit-after-calls",
       "1", "--print-clock"});
  long long dialled = -1, ringing = -1, connected = -1;
  std::string buffer;
  const int64_t deadline = NowNs() + 30000000000LL;
  // Ends on the connected line, after 30 s, or when the client exits, so a failed call cannot hang
  // the bench.
  while (connected < 0 && NowNs() < deadline && client.state() != QProcess::NotRunning) {
    client.waitForReadyRead(20);
    buffer += client.readAll().toStdString();
    size_t nl;
    // Output arrives in pieces; only whole lines are parsed, and an unfinished one stays in the
    // buffer for the next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.find("call: dialling") != std::string::npos) dialled = ClockOf(line);
      if (line.find("state=ringing") != std::string::npos) ringing = ClockOf(line);
      if (line.find("state=connected") != std::string::npos) connected = ClockOf(line);
    }
  }
  if (dialled > 0 && ringing > 0) f.ringMs = (ringing - dialled) / 1e6;
  if (dialled > 0 && connected > 0) f.connectMs = (connected - dialled) / 1e6;
  if (connected > 0) MeasureCall(static_cast<int>(client.processId()), seconds, f);
  client.waitForFinished(20000);
  sipp->waitForFinished(10000);
  return f;
}

// ---- bare liblinphone (child process) ------------------------------------------------

struct BareState {
  int64_t ringing = -1;
  int64_t connected = -1;
  bool ended = false;
};

// Runs inside linphone_core_iterate, on the thread that reads the state, so no lock is needed.
// Only the first ringing and the first connected are stamped. Early media counts as ringing, as a
// far end may send it in place of a plain 180.
void BareCallState(LinphoneCore* core, LinphoneCall*, LinphoneCallState state, const char*) {
  auto* s = static_cast<BareState*>(linphone_core_get_user_data(core));
  if ((state == LinphoneCallStateOutgoingRinging || state == LinphoneCallStateOutgoingEarlyMedia) &&
      s->ringing < 0)
    s->ringing = NowNs();
  if (state == LinphoneCallStateConnected && s->connected < 0) s->connected = NowNs();
  if (state == LinphoneCallStateEnd || state == LinphoneCallStateError ||
      state == LinphoneCallStateReleased)
    s->ended = true;
}

// Prints "ring_ns connect_ns" and keeps the call for `seconds`, iterating every 10 ms.
int RunBareChild(const std::string& host, const std::string& tone, int seconds) {
  linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelFatal);
  LinphoneFactory* factory = linphone_factory_get();
  LinphoneCore* core = linphone_factory_create_core_3(factory, nullptr, nullptr, nullptr);
  BareState state;
  // The callback finds the state through this pointer, so the state must outlive the core.
  linphone_core_set_user_data(core, &state);
  LinphoneConfig* config = linphone_core_get_config(core);
  // Keeps the core from opening a database; it has to be set before the core starts.
  linphone_config_set_string(config, "storage", "uri", "null");
  LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
  linphone_core_cbs_set_call_state_changed(cbs, BareCallState);
  linphone_core_add_callbacks(core, cbs);
  linphone_core_cbs_unref(cbs);
  LinphoneTransports* transports = linphone_factory_create_transports(factory);
  // A random UDP port avoids a clash with the other SIP programs on this machine; port 0 turns TCP
  // off.
  linphone_transports_set_udp_port(transports, LC_SIP_TRANSPORT_RANDOM);
  linphone_transports_set_tcp_port(transports, 0);
  linphone_core_set_transports(core, transports);
  linphone_transports_unref(transports);
  linphone_core_set_audio_port(core, -1);
  linphone_core_enable_video_capture(core, FALSE);
  linphone_core_enable_video_display(core, FALSE);
  // Audio comes from the file and no sound card is needed.
  linphone_core_set_use_files(core, TRUE);
  linphone_core_set_play_file(core, tone.c_str());
  linphone_core_set_primary_contact(core, "sip:bare@127.0.0.1");
  if (linphone_core_start(core) != 0) return 2;

  const int port = 5074;
  // To Kamailio, which sends 50NN numbers on to the SIPp far end.
  const std::string target = "sip:" + std::to_string(port) + "@" + host + ":5060";
  LinphoneAddress* address = linphone_core_create_address(core, target.c_str());
  LinphoneCallParams* params = linphone_core_create_call_params(core, nullptr);
  linphone_call_params_enable_video(params, FALSE);
  const int64_t start = NowNs();
  LinphoneCall* call = linphone_core_invite_address_with_params(core, address, params);
  linphone_call_params_unref(params);
  linphone_address_unref(address);
  if (!call) return 3;
  // A reference of our own keeps the call object valid for the terminate below, even if the far
  // end has ended the call by then.
  linphone_call_ref(call);
  while (state.connected < 0 && !state.ended && NowNs() - start < 30000000000LL) {
    linphone_core_iterate(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%lld %lld\n",
              state.ringing > 0 ? static_cast<long long>(state.ringing - start) : -1LL,
              state.connected > 0 ? static_cast<long long>(state.connected - start) : -1LL);
  // Standard output is a pipe here and would be held back until exit; the parent needs the line
  // now to start measuring.
  std::fflush(stdout);
  const int64_t callStart = NowNs();
  // Holds the call 400 ms past the parent's sampling time, and goes on iterating because the core
  // does its signalling there.
  while (!state.ended &&
         NowNs() - callStart < static_cast<int64_t>(seconds) * 1000000000LL + 400000000LL) {
    linphone_core_iterate(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  linphone_call_terminate(call);
  // Half a second more of iterating lets the goodbye go out and be answered before the core stops.
  for (int i = 0; i < 50; ++i) {
    linphone_core_iterate(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  linphone_call_unref(call);
  linphone_core_stop(core);
  linphone_core_unref(core);
  return 0;
}

// The core runs in a child so that its CPU and memory are not mixed with those of the bench and
// its server.
Figures RunBare(const DevServer& server, const std::string& tone, int seconds, const char* self) {
  Figures f;
  auto sipp = StartSipp(server.Host(), 5074);
  QProcess child;
  child.start(self, {"--bare", QString::fromStdString(server.Host()), QString::fromStdString(tone),
                     QString::number(seconds)});
  // A child that exits early with code 2 or 3 prints nothing, and the figures stay at -1.
  if (!child.waitForReadyRead(30000)) return f;
  const std::string line = child.readLine().toStdString();
  long long ring = -1, connect = -1;
  std::sscanf(line.c_str(), "%lld %lld", &ring, &connect);
  if (ring > 0) f.ringMs = ring / 1e6;
  if (connect > 0) {
    f.connectMs = connect / 1e6;
    MeasureCall(static_cast<int>(child.processId()), seconds, f);
  }
  child.waitForFinished(20000);
  sipp->waitForFinished(10000);
  return f;
}

void PrintRow(const char* name, const Figures& f) {
  std::printf("%-18s %12.1f %14.1f %10.1f %12.1f %12.1f\n", name, f.ringMs, f.connectMs,
              f.cpuPercent, f.rssAvgMb, f.rssMaxMb);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the server is set up, or the child would start a second one.
  if (argc == 5 && std::string(argv[1]) == "--bare")
    return RunBareChild(argv[2], argv[3], std::atoi(argv[4]));
  QCoreApplication app(argc, argv);
  // Text that is no number reads as 0 and is raised to 1, so the length is at least one second.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

  DevServerOptions options;
  options.sip = true;
  options.tls = "off";
  // The name and password must match the login RunZalvo passes to the client.
  options.users = {{"alice", "alice123", "13800000001", "", "Alice"}};
  DevServer server(options);
  const std::string tone = server.Dir() + "/tone.wav";
  WriteToneWav(tone, 5);

  std::printf(
      "One call on loopback through Kamailio to a SIPp far end that rings, answers and echoes;\n"
      "call length %d s. Times from MakeCall; CPU and RSS of the calling process during the "
      "call.\n\n",
      seconds);
  std::printf("%-18s %12s %14s %10s %12s %12s\n", "caller", "to 180 (ms)", "connected (ms)",
              "CPU (%)", "RSS avg (MB)", "RSS max (MB)");
  const Figures zalvo = RunZalvo(server, tone, seconds);
  PrintRow("zalvo", zalvo);
  const Figures bare = RunBare(server, tone, seconds, argv[0]);
  PrintRow("bare liblinphone", bare);
  // Success needs both calls connected, so a script can tell a failed run by the exit code.
  return zalvo.connectMs > 0 && bare.connectMs > 0 ? 0 : 1;
}
