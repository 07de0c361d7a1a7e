// Two clients on loopback through the development server (Prosody):
//  - ZalvoClients: the program's messaging stack sends from this process (alice) to
//    a second client process (bob); messages per second until every message has its
//    server receipt and has reached bob's controller, and the send-to-signal latency
//    (alice's Send to bob's MessageReceived, one message at a time; both processes
//    read the same monotonic clock);
//  - BareGloox: two raw gloox clients, plain chat messages asking for the server's
//    receipt, each polling its socket every millisecond on its own thread; a burst is
//    done when every receipt is in and the receiver has every message.
// Counters: msg_per_s, p50_ms, p99_ms; for the program's clients also the calls to
// fdatasync and fsync per message of the sender (this process) and of the receiver
// (counted by libzalvo_sync_counter.so preloaded into it).
#include <benchmark/benchmark.h>
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/receipt.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

// Each benchmark's figures, for the comparison printed at the end.
struct Figures {
  double rate = 0, p50 = 0;
};
Figures zalvoFigures, pairFigures;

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

void BM_ZalvoClients(benchmark::State& state) {
  DevServer& server = Server();
  server.Reset();
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  RegisterClientModules({.im = true});
  InitAllModules();
  UseServer(server);
  LoginStandIns standIns;
  standIns.Connect();
  Prepared prepared;
  GetModule<ICtrl_UserSession>()->OnDataPrepared.Connect(MakeDelegate(&prepared, &Prepared::On));

  const std::string counterFile = home.filePath("peer-syncs.txt").toStdString();
  setenv("ZALVO_SYNC_COUNTER_FILE", counterFile.c_str(), 1);
  setenv("LD_PRELOAD", ZALVO_SYNC_COUNTER_LIB, 1);
  PeerProcess bob(server, "bob", "bob123", {"--print-messages", "--print-clock"});
  unsetenv("LD_PRELOAD");
  unsetenv("ZALVO_SYNC_COUNTER_FILE");
  if (!bob.WaitReady()) {
    state.SkipWithError("peer did not log in");
    return;
  }
  GetModule<ICtrl_UserSession>()->Login(u"alice", u"alice123");
  if (!WaitUntil([&] { return prepared.done; })) {
    state.SkipWithError("login failed");
    return;
  }
  std::vector<ImMsg> held;
  ICtrl_Im* im = GetModule<ICtrl_Im>();
  im->TakeDeferredMessages(held);
  const CString bobJid = Utf8ToCString(server.UserJid("bob"));
  CProto_Im* proto = CProto_Im::Instance();

  double rate = 0;
  std::vector<double> latencies;
  const long ownSyncsBefore = SyncCounterFdatasync() + SyncCounterFsync();
  const long peerSyncsBefore = PeerSyncs(counterFile);
  int messages = 0;
  for (auto _ : state) {
    // Throughput: a burst, until every receipt is in and bob has every message.
    const int before = bob.CountLines("received: ");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      ImMsg m = Text(bobJid, CString::Formatted(u"burst %d", i));
      im->Send(m);
    }
    const bool all = WaitUntil(
        [&] {
          return proto->PendingCount() == 0 && bob.CountLines("received: ") >= before + kBurst;
        },
        120000);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!all) {
      state.SkipWithError("burst did not complete");
      break;
    }
    rate = kBurst / secs;
    state.SetIterationTime(secs);
    messages += kBurst;

    // Latency: one message at a time.
    for (int i = 0; i < kPings; ++i) {
      ++messages;
      ImMsg m = Text(bobJid, CString::Formatted(u"ping %d", i));
      const int64_t sent = NowNs();
      im->Send(m);
      const std::string line = bob.WaitForLine("received: id=" + CStringToUtf8(m.Id), 10000);
      const std::string clock = Field(line, "clock");
      if (clock.empty()) break;
      latencies.push_back((std::stoll(clock) - sent) / 1e6);
    }
  }
  // Every receipt settled (each a second write of its message) before counting.
  WaitUntil([&] { return proto->PendingCount() == 0; }, 10000);
  state.counters["msg_per_s"] = rate;
  state.counters["p50_ms"] = Percentile(latencies, 0.5);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  zalvoFigures = {rate, Percentile(latencies, 0.5)};
  if (messages > 0) {
    state.counters["syncs_per_msg_sender"] =
        double(SyncCounterFdatasync() + SyncCounterFsync() - ownSyncsBefore) / messages;
    state.counters["syncs_per_msg_receiver"] =
        double(PeerSyncs(counterFile) - peerSyncsBefore) / messages;
  }

  GetModule<ICtrl_UserSession>()->Logout(1);
  WaitUntil([] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

// A bare gloox client on its own thread: sends what is queued, polls the socket
// every millisecond, and notes when each message (by id) arrived.
class BareClient : public gloox::ConnectionListener, public gloox::MessageHandler {
 public:
  BareClient(const DevServer& server, const std::string& user, const std::string& password)
      : client_(gloox::JID(server.UserJid(user) + "/bench"), password, server.C2sPort()) {
    client_.setServer(server.Host());
    client_.setTls(gloox::TLSOptional);
    client_.disableRoster();
    client_.registerConnectionListener(this);
    client_.registerMessageHandler(this);
    client_.registerStanzaExtension(new gloox::Receipt(gloox::Receipt::Invalid));
    thread_ = std::thread([this] { Run(); });
  }
  ~BareClient() {
    stop_ = true;
    thread_.join();
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return connected_; });
  }
  void Send(const std::string& to, const std::string& id, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.push_back({to, id, body});
  }
  // Arrival clock (ns) of the message with that id; 0 after the time-out.
  int64_t WaitFor(const std::string& id, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                 [&] { return arrived_.count(id) > 0; });
    auto it = arrived_.find(id);
    return it == arrived_.end() ? 0 : it->second;
  }
  size_t ArrivedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_.size();
  }
  // Waits until the server's receipts for count messages are in.
  bool WaitReceipts(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return receipts_.size() >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.clear();
    receipts_.clear();
  }

  void onConnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    cv_.notify_all();
  }
  void onDisconnect(gloox::ConnectionError) override {}
  bool onTLSConnect(const gloox::CertInfo&) override { return true; }
  void handleMessage(const gloox::Message& msg, gloox::MessageSession*) override {
    const int64_t now = NowNs();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* receipt = msg.findExtension<gloox::Receipt>(gloox::ExtReceipt);
    if (receipt && receipt->rcpt() == gloox::Receipt::Received)
      receipts_.insert(receipt->id());
    else
      arrived_.emplace(msg.id(), now);
    cv_.notify_all();
  }

 private:
  struct Outgoing {
    std::string to, id, body;
  };
  void Run() {
    if (!client_.connect(false)) return;
    gloox::ConnectionError state = gloox::ConnNoError;
    while (state == gloox::ConnNoError && !stop_) {
      std::deque<Outgoing> out;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        out.swap(outbox_);
      }
      for (const Outgoing& o : out) {
        gloox::Message m(gloox::Message::Chat, gloox::JID(o.to), o.body);
        m.setID(o.id);
        m.addExtension(new gloox::Receipt(gloox::Receipt::Request));
        client_.send(m);
      }
      state = client_.recv(1000);  // microseconds
    }
    client_.disconnect();
  }

  gloox::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::deque<Outgoing> outbox_;
  std::map<std::string, int64_t> arrived_;
  std::set<std::string> receipts_;
};

void BM_BareGloox(benchmark::State& state) {
  DevServer& server = Server();
  server.Reset();
  BareClient a(server, "carol", "carol123");
  BareClient b(server, "dave", "dave123");
  if (!a.WaitConnected() || !b.WaitConnected()) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string to = server.UserJid("dave") + "/bench";
  double rate = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    b.Clear();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i)
      a.Send(to, "b" + std::to_string(i), "burst " + std::to_string(i));
    if (!b.WaitFor("b" + std::to_string(kBurst - 1), 120000) || b.ArrivedCount() < kBurst ||
        !a.WaitReceipts(kBurst, 120000)) {
      state.SkipWithError("burst did not complete");
      break;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = kBurst / secs;
    state.SetIterationTime(secs);

    for (int i = 0; i < kPings; ++i) {
      const std::string id = "p" + std::to_string(i);
      const int64_t sent = NowNs();
      a.Send(to, id, "ping");
      const int64_t got = b.WaitFor(id, 10000);
      if (!got) break;
      latencies.push_back((got - sent) / 1e6);
    }
  }
  state.counters["msg_per_s"] = rate;
  state.counters["p50_ms"] = Percentile(latencies, 0.5);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  pairFigures = {rate, Percentile(latencies, 0.5)};
}

BENCHMARK(BM_ZalvoClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGloox)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the UI thread of the client in this process
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (zalvoFigures.rate > 0 && pairFigures.rate > 0 && pairFigures.p50 > 0) {
    std::printf("program beside the bare pair: %.2f of its messages/s (goal >= 0.80), "
                "p50 %.2fx its p50 (goal <= 1.5x)\n",
                zalvoFigures.rate / pairFigures.rate, zalvoFigures.p50 / pairFigures.p50);
  }
  benchmark::Shutdown();
  return 0;
}
