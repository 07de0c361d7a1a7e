// Two clients on loopback through the development server (Prosody), in alternated
// rounds (the order flips every round, so a slow spell of the shared machine hits both):
//  - the program's messaging stack sends from this process (alice) to a second client
//    process (bob); messages per second until every message has its server receipt and
//    has reached bob's controller, and the send-to-signal latency (alice's Send to bob's
//    MessageReceived, one message at a time; both processes read the same monotonic
//    clock);
//  - the bare pair: two raw gloox clients over TLS, chat messages of the program's shape
//    (body, the same text as the program's rich copy, the receipt request) to the
//    receiver's bare address, asking for the server's receipt, both driven by one thread
//    that writes each message as it is sent and reads whatever has come in on either
//    socket in one go; a burst is done when every receipt is in and the receiver has
//    every message.
// Each round is a burst of 500 and 200 single messages per side. Printed: the medians
// over the rounds of each side's figures and of the per-round ratios, and processor
// time per message (sender and receiver together, and the server's apart, which both
// sides share the two cores with). Rounds: ZALVO_BENCH_ROUNDS (11).
// Also the calls to fdatasync and fsync per message of the program's sender (this
// process) and receiver (counted by libzalvo_sync_counter.so preloaded into it).
#include <benchmark/benchmark.h>
#include <gloox/client.h>
#include <gloox/connectiontcpbase.h>
#include <gloox/connectionlistener.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/receipt.h>
#include <gloox/tag.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "ImE2eSupport.h"
#include "SyncCounter.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/proto/CProto_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"

namespace {

constexpr int kBurst = 500;
constexpr int kPings = 200;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

DevServer& Server() {
  static DevServer* server = [] {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", ""},
               {"bob", "bob123", "13800000002", "", ""},
               {"carol", "carol123", "13800000003", "", ""},
               {"dave", "dave123", "13800000004", "", ""}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    return new DevServer(o);
  }();
  return *server;
}

// The receiver's totals as its preloaded counter keeps them: fdatasync + fsync.
long PeerSyncs(const std::string& file) {
  std::ifstream in(file);
  long fdatasyncs = 0, fsyncs = 0;
  in >> fdatasyncs >> fsyncs;
  return fdatasyncs + fsyncs;
}

struct Prepared {
  bool done = false;
  void On(int graph, int value) {
    if (graph == kLoginGraph && value == 1) done = true;
  }
};

ImMsg Text(const CString& to, const CString& text) {
  ImMsg m;
  m.SessionId = to;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  return m;
}

// The thread's processor time (ns), by its clock.
int64_t ThreadCpuNs(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t ProcessCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Another process's processor time (ns), from /proc (clock ticks).
int64_t OtherProcessCpuNs(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return (utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK));
}

// One round's figures of one side.
struct Round {
  double rate = 0, p50 = 0, p99 = 0;
  double cpuUsPerMsg = 0;  // sender and receiver
  double serverUsPerMsg = 0;
};

// The server's processor time (ns).
int64_t ServerCpuNs() { return OtherProcessCpuNs(Server().Pid()); }

// The bare pair: two raw gloox clients over TLS driven by one thread of their own, in
// the bare library's fastest fair form: the sender writes each message as it is sent
// (no hand-over between threads), and the thread sleeps in poll on both sockets and
// reads what has come in one go, as many stanzas as arrived.
class BarePair {
 public:
  BarePair(const DevServer& server, const std::string& from, const std::string& fromPassword,
           const std::string& to, const std::string& toPassword)
      : a_(server, from, fromPassword, *this),
        b_(server, to, toPassword, *this),
        to_(server.UserJid(to)) {
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), "bare pair");  // told apart in a trace
  }
  ~BarePair() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return connected_ == 2 || failed_; });
    return connected_ == 2;
  }
  int64_t Cpu() { return ThreadCpuNs(thread_); }
  // Runs a round on the pair's thread and waits for its figures.
  bool RunRound(Round& round) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &round;
    jobDone_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return jobDone_; });
    return jobOk_;
  }

 private:
  struct Side : gloox::ConnectionListener, gloox::MessageHandler {
    Side(const DevServer& server, const std::string& user, const std::string& password,
         BarePair& pair)
        : client(gloox::JID(server.UserJid(user) + "/bench"), password, server.C2sPort()),
          from(server.UserJid(user) + "/bench"),
          pair(pair) {
      client.setServer(server.Host());
      client.setTls(gloox::TLSRequired);
      client.disableRoster();
      client.registerConnectionListener(this);
      client.registerMessageHandler(this);
      client.registerStanzaExtension(new gloox::Receipt(gloox::Receipt::Invalid));
    }
    void onConnect() override { pair.Connected(); }
    void onDisconnect(gloox::ConnectionError) override { pair.Failed(); }
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }
    void handleMessage(const gloox::Message& msg, gloox::MessageSession*) override {
      const auto* receipt = msg.findExtension<gloox::Receipt>(gloox::ExtReceipt);
      if (receipt && receipt->rcpt() == gloox::Receipt::Received)
        ++receipts;
      else
        arrived.emplace(msg.id(), NowNs());
    }
    int Socket() {
      auto* tcp = dynamic_cast<gloox::ConnectionTCPBase*>(client.connectionImpl());
      return tcp ? tcp->socket() : -1;
    }
    gloox::Client client;
    std::string from;
    BarePair& pair;
    std::map<std::string, int64_t> arrived;
    size_t receipts = 0;
  };

  void Connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connected_;
    cv_.notify_all();
  }
  void Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    cv_.notify_all();
  }

  // Reads both sockets until `done` holds; false on a failure or after the time-out.
  bool Pump(const std::function<bool()>& done, int timeoutMs) {
    const int64_t end = NowNs() + int64_t{timeoutMs} * 1000000;
    while (!done()) {
      if (failed_ || NowNs() > end) return false;
      pollfd fds[2] = {{a_.Socket(), POLLIN, 0}, {b_.Socket(), POLLIN, 0}};
      if (poll(fds, 2, 100) < 0) return false;
      if (fds[0].revents && a_.client.recv(0) != gloox::ConnNoError) return false;
      if (fds[1].revents && b_.client.recv(0) != gloox::ConnNoError) return false;
    }
    return true;
  }

  // What the program puts on the wire for a text: the body, its rich copy as escaped
  // markup, the receipt request.
  void Send(const std::string& id, const std::string& body) {
    auto* m = new gloox::Tag("message");
    m->addAttribute("type", "chat");
    m->addAttribute("id", id);
    m->addAttribute("from", a_.from);
    m->addAttribute("to", to_);
    new gloox::Tag(m, "body", body);
    auto* rich = new gloox::Tag(m, "wyEvent", "xmlns", richNs_);
    new gloox::Tag(rich, "body", "<DIV>" + body + "</DIV>");
    new gloox::Tag(m, "request", "xmlns", gloox::XMLNS_RECEIPTS);
    a_.client.send(m);
  }

  bool Measure(Round& round) {
    const int64_t cpu0 = Cpu(), server0 = ServerCpuNs();
    a_.receipts = 0;
    b_.arrived.clear();
    const std::string tag = std::to_string(rounds_++) + "-";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i)
      Send(tag + "b" + std::to_string(i), "burst " + std::to_string(i));
    if (!Pump([&] { return b_.arrived.size() >= size_t{kBurst} && a_.receipts >= size_t{kBurst}; },
              120000)) {
      return false;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    round.rate = kBurst / secs;
    std::vector<double> latencies;
    for (int i = 0; i < kPings; ++i) {
      const std::string id = tag + "p" + std::to_string(i);
      const int64_t sent = NowNs();
      Send(id, "ping");
      if (!Pump([&] { return b_.arrived.count(id) > 0; }, 10000)) return false;
      latencies.push_back((b_.arrived[id] - sent) / 1e6);
    }
    if (!Pump([&] { return a_.receipts >= size_t{kBurst + kPings}; }, 10000)) return false;
    round.p50 = Percentile(latencies, 0.5);
    round.p99 = Percentile(latencies, 0.99);
    round.cpuUsPerMsg = double(Cpu() - cpu0) / 1000 / (kBurst + kPings);
    round.serverUsPerMsg = double(ServerCpuNs() - server0) / 1000 / (kBurst + kPings);
    return true;
  }

  void Run() {
    if (!a_.client.connect(false) || !b_.client.connect(false)) {
      Failed();
      return;
    }
    // Logs both in.
    Pump(
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          return connected_ == 2;
        },
        10000);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // Idle between rounds: the sockets are read when a round starts.
      cv_.wait(lock, [this] { return stop_ || job_; });
      if (stop_) break;
      Round* round = std::exchange(job_, nullptr);
      lock.unlock();
      const bool ok = Measure(*round);
      lock.lock();
      jobOk_ = ok;
      jobDone_ = true;
      cv_.notify_all();
    }
    lock.unlock();
    a_.client.disconnect();
    b_.client.disconnect();
  }

  Side a_, b_;
  std::string to_;
  std::string richNs_ = CStringToUtf8(kNsWyIm);
  std::mutex mutex_;
  std::condition_variable cv_;
  int connected_ = 0;
  std::atomic<bool> failed_{false};
  bool stop_ = false;
  Round* job_ = nullptr;
  bool jobDone_ = false, jobOk_ = false;
  int rounds_ = 0;
  std::thread thread_;  // last: started once the rest is built
};

// Runs the thread's events until done holds, sleeping in between as the program's own
// event loop does (a spinning wait would hide the cost of waking the thread and show
// as processor time).
bool BlockUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;  // bounds each sleep, for the time-out
  tick.start(5);
  while (!done()) {
    if (elapsed.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The line printed at or after `from` that contains the text; empty after the time-out.
std::string LineWith(PeerProcess& peer, size_t from, const std::string& text, int timeoutMs) {
  std::string found;
  BlockUntil(
      [&] {
        const std::vector<std::string>& lines = peer.Lines();
        for (; from < lines.size(); ++from) {
          if (lines[from].find(text) != std::string::npos) {
            found = lines[from];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// The program's clients: alice here, bob as a process; logged in once for all rounds.
class ZalvoSide {
 public:
  explicit ZalvoSide(DevServer& server) : server_(server) {}
  ~ZalvoSide() {
    if (!loggedIn_) return;
    WaitUntil([&] { return CProto_Im::Instance()->PendingCount() == 0; }, 10000);
    GetModule<ICtrl_UserSession>()->Logout(1);
    WaitUntil([] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    bob_.reset();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  std::string Start(const std::function<int64_t()>& othersCpu) {
    othersCpu_ = othersCpu;
    setenv("HOME", home_.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.im = true});
    InitAllModules();
    UseServer(server_);
    standIns_.Connect();
    GetModule<ICtrl_UserSession>()->OnDataPrepared.Connect(
        MakeDelegate(&prepared_, &Prepared::On));
    counterFile_ = home_.filePath("peer-syncs.txt").toStdString();
    setenv("ZALVO_SYNC_COUNTER_FILE", counterFile_.c_str(), 1);
    setenv("LD_PRELOAD", ZALVO_SYNC_COUNTER_LIB, 1);
    bob_ = std::make_unique<PeerProcess>(server_, "bob", "bob123",
                                         std::vector<std::string>{"--print-messages", "--print-clock"});
    unsetenv("LD_PRELOAD");
    unsetenv("ZALVO_SYNC_COUNTER_FILE");
    if (!bob_->WaitReady()) return "peer did not log in";
    GetModule<ICtrl_UserSession>()->Login(u"alice", u"alice123");
    if (!WaitUntil([&] { return prepared_.done; })) return "login failed";
    loggedIn_ = true;
    std::vector<ImMsg> held;
    GetModule<ICtrl_Im>()->TakeDeferredMessages(held);
    bobJid_ = Utf8ToCString(server_.UserJid("bob"));
    ownSyncsBefore_ = SyncCounterFdatasync() + SyncCounterFsync();
    peerSyncsBefore_ = PeerSyncs(counterFile_);
    return "";
  }

  bool Run(Round& round) {
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    CProto_Im* proto = CProto_Im::Instance();
    const int64_t cpu0 = OwnCpu(), peerCpu0 = OtherProcessCpuNs(bob_->Pid());
    const int64_t server0 = ServerCpuNs();
    // Throughput: a burst, until every receipt is in and bob has every message.
    const int before = bob_->CountLines("received: ");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      ImMsg m = Text(bobJid_, CString::Formatted(u"burst %d", i));
      im->Send(m);
    }
    const bool all = BlockUntil(
        [&] {
          return proto->PendingCount() == 0 && bob_->CountLines("received: ") >= before + kBurst;
        },
        120000);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!all) return false;
    round.rate = kBurst / secs;
    messages_ += kBurst;
    // Latency: one message at a time.
    std::vector<double> latencies;
    for (int i = 0; i < kPings; ++i) {
      ++messages_;
      ImMsg m = Text(bobJid_, CString::Formatted(u"ping %d", i));
      const size_t from = bob_->Lines().size();
      const int64_t sent = NowNs();
      im->Send(m);
      const std::string line = LineWith(*bob_, from, "received: id=" + CStringToUtf8(m.Id), 10000);
      const std::string clock = Field(line, "clock");
      if (clock.empty()) return false;
      latencies.push_back((std::stoll(clock) - sent) / 1e6);
    }
    BlockUntil([&] { return proto->PendingCount() == 0; }, 10000);
    round.p50 = Percentile(latencies, 0.5);
    round.p99 = Percentile(latencies, 0.99);
    round.cpuUsPerMsg =
        double(OwnCpu() - cpu0 + OtherProcessCpuNs(bob_->Pid()) - peerCpu0) / 1000 /
        (kBurst + kPings);
    round.serverUsPerMsg = double(ServerCpuNs() - server0) / 1000 / (kBurst + kPings);
    return true;
  }

  double SenderSyncsPerMessage() const {
    return messages_ ? double(SyncCounterFdatasync() + SyncCounterFsync() - ownSyncsBefore_) /
                           messages_
                     : 0;
  }
  double ReceiverSyncsPerMessage() const {
    return messages_ ? double(PeerSyncs(counterFile_) - peerSyncsBefore_) / messages_ : 0;
  }

 private:
  // This process's time less the bare clients' threads.
  int64_t OwnCpu() const { return ProcessCpuNs() - othersCpu_(); }

  DevServer& server_;
  QTemporaryDir home_;
  LoginStandIns standIns_;
  Prepared prepared_;
  std::unique_ptr<PeerProcess> bob_;
  std::string counterFile_;
  CString bobJid_;
  std::function<int64_t()> othersCpu_;
  bool loggedIn_ = false;
  long ownSyncsBefore_ = 0, peerSyncsBefore_ = 0;
  int messages_ = 0;
};

// The bare pair, connected once for all rounds.
class PairSide {
 public:
  explicit PairSide(DevServer& server) : pair_(server, "carol", "carol123", "dave", "dave123") {}
  bool Connected() { return pair_.WaitConnected(); }
  int64_t Cpu() { return pair_.Cpu(); }
  bool Run(Round& round) { return pair_.RunRound(round); }

 private:
  BarePair pair_;
};

struct Summary {
  double rateRatio = 0, p50Ratio = 0;
  Round zalvo, pair;
};
Summary summary;

void BM_Alternated(benchmark::State& state) {
  DevServer& server = Server();
  server.Reset();
  const char* roundsText = std::getenv("ZALVO_BENCH_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 11;
  PairSide pair(server);
  if (!pair.Connected()) {
    state.SkipWithError("connect failed");
    return;
  }
  ZalvoSide zalvo(server);
  const std::string error = zalvo.Start([&] { return pair.Cpu(); });
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<Round> z, p;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      Round zr, pr;
      // The order flips each round.
      const bool ok = r % 2 == 0 ? zalvo.Run(zr) && pair.Run(pr) : pair.Run(pr) && zalvo.Run(zr);
      if (!ok) {
        state.SkipWithError("a round did not complete");
        return;
      }
      z.push_back(zr);
      p.push_back(pr);
      std::printf("round %2d: program %6.0f msg/s p50 %.3f ms %5.1f us cpu/msg (server %5.1f) | "
                  "pair %6.0f msg/s p50 %.3f ms %5.1f us cpu/msg (server %5.1f)\n",
                  r, zr.rate, zr.p50, zr.cpuUsPerMsg, zr.serverUsPerMsg, pr.rate, pr.p50,
                  pr.cpuUsPerMsg, pr.serverUsPerMsg);
    }
  }
  auto median = [](const std::vector<Round>& v, double Round::*field) {
    std::vector<double> values;
    for (const Round& r : v) values.push_back(r.*field);
    return Median(values);
  };
  std::vector<double> rateRatios, p50Ratios;
  for (size_t i = 0; i < z.size(); ++i) {
    rateRatios.push_back(z[i].rate / p[i].rate);
    p50Ratios.push_back(z[i].p50 / p[i].p50);
  }
  summary.rateRatio = Median(rateRatios);
  summary.p50Ratio = Median(p50Ratios);
  summary.zalvo = {median(z, &Round::rate), median(z, &Round::p50), median(z, &Round::p99),
                   median(z, &Round::cpuUsPerMsg), median(z, &Round::serverUsPerMsg)};
  summary.pair = {median(p, &Round::rate), median(p, &Round::p50), median(p, &Round::p99),
                  median(p, &Round::cpuUsPerMsg), median(p, &Round::serverUsPerMsg)};
  state.counters["msg_per_s"] = summary.zalvo.rate;
  state.counters["p50_ms"] = summary.zalvo.p50;
  state.counters["p99_ms"] = summary.zalvo.p99;
  state.counters["pair_msg_per_s"] = summary.pair.rate;
  state.counters["pair_p50_ms"] = summary.pair.p50;
  state.counters["syncs_per_msg_sender"] = zalvo.SenderSyncsPerMessage();
  state.counters["syncs_per_msg_receiver"] = zalvo.ReceiverSyncsPerMessage();
}

BENCHMARK(BM_Alternated)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the UI thread of the client in this process
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (summary.rateRatio > 0) {
    std::printf("medians over the rounds: program %.0f msg/s, p50 %.3f ms, p99 %.3f ms, %.1f us "
                "cpu/msg (server %.1f); pair %.0f msg/s, p50 %.3f ms, p99 %.3f ms, %.1f us cpu/msg "
                "(server %.1f)\n",
                summary.zalvo.rate, summary.zalvo.p50, summary.zalvo.p99, summary.zalvo.cpuUsPerMsg,
                summary.zalvo.serverUsPerMsg, summary.pair.rate, summary.pair.p50, summary.pair.p99,
                summary.pair.cpuUsPerMsg, summary.pair.serverUsPerMsg);
    std::printf("program beside the bare pair (median of the rounds' ratios): %.2f of its "
                "messages/s (goal >= 0.80), p50 %.2fx its p50 (goal <= 1.5x)\n",
                summary.rateRatio, summary.p50Ratio);
  }
  benchmark::Shutdown();
  return 0;
}
