// Throughput of the XMPP component through a development server on loopback, each
// figure beside the same one for a bare gloox client (its own recv loop, no threads
// between the caller and the socket):
//   BM_IqRoundTrip_*/1    one ping IQ to the server at a time: round trips per second
//   BM_IqRoundTrip_*/32   32 pings in flight
//   BM_MessageStream_*    message stanzas per second from one client to another
// Run by hand: bench_xmpp (starts its own development server).
#include <benchmark/benchmark.h>
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/event.h>
#include <gloox/eventhandler.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/xmpp/Xamvo.h"
#include "tests/platform/xmpp/XamvoProbe.h"
#include "tests/support/DevServer.h"

namespace {

// Started at the first call and kept for the life of the process, so that all benchmarks talk to
// the same server and accounts.
DevServer& Server() {
  static DevServer* server = [] {
    DevServerOptions options;
    for (const char* name : {"alice", "bob"}) {
      DevServerUser user;
      user.name = name;
      // StandIn and BareClient build the password by the same rule, alice giving alice123, so a
      // change here must be made there too.
      user.password = std::string(name) + "123";
      options.users.push_back(user);
    }
    options.fixedHttpPort = false;
    return new DevServer(options);
  }();
  return *server;
}

// The resource is fixed, so a message sent to FullJid("bob") is addressed to the very session that
// bob's client logs in with.
std::string FullJid(const std::string& user) { return Server().UserJid(user) + "/uc"; }

// Carries no id: BM_IqRoundTrip_Xamvo hands one to Xamvo_SendIq beside the text.
std::string PingXml() {
  return "<iq type='get' to='" + Server().Domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>";
}

// A stand-in listener, logged in.
std::unique_ptr<XamvoProbe> StandIn(int handle, const std::string& user) {
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, Server().CertFile().c_str(), nullptr);
  auto probe = std::make_unique<XamvoProbe>(handle);
  // An empty result from Login counts as failure and gives a null pointer, which the benchmarks
  // turn into an error.
  if (probe->Login(FullJid(user), Server().Host(), user + "123", Server().C2sPort()).empty())
    return nullptr;
  return probe;
}

// A bare gloox client driven by whoever calls Pump().
class BareClient : public gloox::ConnectionListener,
                   public gloox::EventHandler,
                   public gloox::MessageHandler {
 public:
  BareClient(const std::string& user, bool tls)
      : client_(gloox::JID(FullJid(user)), user + "123", Server().C2sPort()) {
    // The host to connect to is given apart from the JID, so the JID's domain need not resolve to
    // the server.
    client_.setServer(Server().Host());
    client_.setTls(tls ? gloox::TLSOptional : gloox::TLSDisabled);
    client_.disableRoster();
    client_.setCompression(false);
    client_.registerConnectionListener(this);
    client_.registerMessageHandler(this);
  }
  bool Connect() {
    // connect(false) returns at once; the handshake and login then advance only inside recv, here
    // in slices of up to 0.1 s, until a callback sets one of the two flags.
    if (!client_.connect(false)) return false;
    while (!up_ && !down_) client_.recv(100000);
    return up_;
  }
  void Pump(int timeoutUs) { client_.recv(timeoutUs); }
  gloox::Client& client() { return client_; }

  // Atomic because in the message stream a receiver thread counts up while the benchmark's thread
  // reads.
  std::atomic<long> pongs{0};
  std::atomic<long> messages{0};

  void onConnect() override { up_ = true; }
  void onDisconnect(gloox::ConnectionError) override { down_ = true; }
  // Returning true lets the login go on after the TLS handshake; false would make gloox drop the
  // connection.
  bool onTLSConnect(const gloox::CertInfo&) override { return true; }
  void handleEvent(const gloox::Event& event) override {
    if (event.eventType() == gloox::Event::PingPong) ++pongs;
  }
  void handleMessage(const gloox::Message&, gloox::MessageSession*) override { ++messages; }

 private:
  gloox::Client client_;
  // Set by the callbacks, which gloox runs inside recv, so Connect sees the change as soon as its
  // recv returns.
  bool up_ = false, down_ = false;
};

void BM_IqRoundTrip_Xamvo(benchmark::State& state) {
  auto alice = StandIn(1, "alice");
  if (!alice) return state.SkipWithError("login failed");
  const int window = static_cast<int>(state.range(0));
  const std::string ping = PingXml();
  int id = 1000;
  for (auto _ : state) {
    // Worked out before sending, since answers may arrive while the loop below is still sending.
    // The list is emptied after each round, so with a window of 32 the target is normally 32.
    size_t target = alice->Count(alice->answers) + window;
    // The id runs on across rounds, from 1001, so no two pings in flight share one.
    for (int i = 0; i < window; ++i) Xamvo_SendIq(alice->handle(), ping.c_str(), ++id);
    if (!alice->WaitFor([&] { return alice->answers.size() >= target; }))
      return state.SkipWithError("answers stopped");
    // Answers are added on another thread, so the list is cleared under the probe's lock. Clearing
    // also keeps it from growing over the run.
    std::lock_guard<std::mutex> lock(alice->mutex());
    alice->answers.clear();
  }
  state.SetItemsProcessed(state.iterations() * window);
}

void BM_IqRoundTrip_BareGloox(benchmark::State& state) {
  BareClient alice("alice", state.range(1) != 0);
  if (!alice.Connect()) return state.SkipWithError("login failed");
  const int window = static_cast<int>(state.range(0));
  gloox::JID server(Server().Domain());
  for (auto _ : state) {
    // pongs is never reset, so the target is relative: after 64 answers and with a window of 32 it
    // is 96.
    long target = alice.pongs + window;
    // Answers are not read while sending; they are taken in by Pump below, on this same thread.
    for (int i = 0; i < window; ++i) alice.client().xmppPing(server, &alice);
    while (alice.pongs < target) alice.Pump(1000000);
  }
  state.SetItemsProcessed(state.iterations() * window);
}

constexpr int kBurst = 1000;

void BM_MessageStream_Xamvo(benchmark::State& state) {
  auto alice = StandIn(3, "alice");
  auto bob = StandIn(4, "bob");
  if (!alice || !bob) return state.SkipWithError("login failed");
  const std::string stanza = "<message type='chat' to='" + FullJid("bob") +
                             "'><body>benchmark text of a typical chat line</body></message>";
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) Xamvo_SendXml(alice->handle(), stanza.c_str());
    // The list is empty at the start of a burst, so its size alone tells when all 1000 have come.
    // A burst that takes over 60 s ends the benchmark with an error.
    if (!bob->WaitFor([&] { return bob->messages.size() >= kBurst; }, std::chrono::seconds(60)))
      return state.SkipWithError("messages stopped");
    // Both lists are emptied under one lock, so that messages and senders stay in step.
    std::lock_guard<std::mutex> lock(bob->mutex());
    bob->messages.clear();
    bob->messageSenders.clear();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_MessageStream_BareGloox(benchmark::State& state) {
  // TLS is argument 0 here, whereas in the round trips argument 0 is the window and argument 1 is
  // TLS.
  BareClient alice("alice", state.range(0) != 0);
  BareClient bob("bob", state.range(0) != 0);
  if (!alice.Connect() || !bob.Connect()) return state.SkipWithError("login failed");
  std::atomic<bool> stop{false};
  // Once connected, each client has one thread of its own: this one runs bob and the benchmark's
  // thread runs alice. The 10 ms time-out bounds how long it takes to notice stop.
  std::thread receiver([&] {
    while (!stop) bob.Pump(10000);
  });
  gloox::Message message(gloox::Message::Chat, gloox::JID(FullJid("bob")),
                         "benchmark text of a typical chat line");
  for (auto _ : state) {
    long target = bob.messages + kBurst;
    for (int i = 0; i < kBurst; ++i) alice.client().send(message);
    while (bob.messages < target) {
      // Handles whatever has arrived for alice without waiting. The short sleep keeps this thread
      // from spinning, and means the end of a burst is noticed up to about 200 us late.
      alice.Pump(0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Must come before the join, which would otherwise wait forever; the thread has to be joined
  // before it, stop and bob go out of scope.
  stop = true;
  receiver.join();
  state.SetItemsProcessed(state.iterations() * kBurst);
}

// The argument is the number of pings in flight. Wall-clock time is used because the benchmark's
// thread mostly waits, which its CPU time would not show.
BENCHMARK(BM_IqRoundTrip_Xamvo)->Arg(1)->Arg(32)->UseRealTime()->MinTime(2.0);
// Second argument: 1 with gloox's own TLS, 0 without TLS.
BENCHMARK(BM_IqRoundTrip_BareGloox)
    ->Args({1, 1})
    ->Args({32, 1})
    ->Args({1, 0})
    ->Args({32, 0})
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_MessageStream_Xamvo)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MessageStream_BareGloox)->Arg(1)->Arg(0)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the listeners' threads run Qt event loops
  benchmark::Initialize(&argc, argv);
  // Starts the server now, so that its start-up does not fall into the first benchmark.
  Server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
