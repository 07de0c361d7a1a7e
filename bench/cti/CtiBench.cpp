// CTI frames encoded and decoded per second (baseline: a plain copy of the same
// bytes), and request -> acknowledgement round trips per second against the scripted
// CTI server on loopback (baseline: the same frame echoed by a bare loopback socket).
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cti/RecvBuffer.h"
#include "cti/VmtCti.h"
#include "cti/VmtFrame.h"
#include "tests/support/CtiTestServer.h"

namespace {

// Measures the frame codec on its own and then whole request and answer exchanges, each beside a
// cheaper floor. The codec benchmarks and the copy share this payload and the same size arguments,
// so their rows can be compared size by size. Since 37 is odd, the pattern runs through all 256
// byte values before it repeats, which brings in the bytes that need escaping. The exchange
// benchmarks keep one request in flight and block until its answer is there, so they measure
// latency rather than pipelined throughput.
std::string Payload(size_t body) {
  std::string p(77 + body, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 37) & 0xFF);  // about 9% escaped
  return p;
}

// kIsRate divides the iteration count by the measured time, so one iteration must stand for
// exactly one frame or one round trip.
void Rate(benchmark::State& state, const char* name) {
  state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeFrame(benchmark::State& state) {
  const std::string payload = Payload(static_cast<size_t>(state.range(0)));
  // Allocated once at the largest stuffed size, so the loop times the encoding alone and any of
  // the payload sizes fits.
  std::vector<unsigned char> out(WY::kMaxStuffedFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(WY::EncodeFrame(reinterpret_cast<const unsigned char*>(payload.data()),
                                             static_cast<unsigned>(payload.size()), out.data(),
                                             static_cast<unsigned>(out.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
  Rate(state, "frames/s");
}
BENCHMARK(BM_EncodeFrame)->Arg(1)->Arg(56)->Arg(1024)->Arg(8115);

void BM_DecodeFrame(benchmark::State& state) {
  const std::string payload = Payload(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> wire(WY::kMaxStuffedFrame);
  // Encoded once, outside the timed loop. n is the length on the wire, with framing and escapes,
  // and so exceeds the payload size.
  const unsigned n = WY::EncodeFrame(reinterpret_cast<const unsigned char*>(payload.data()),
                                     static_cast<unsigned>(payload.size()), wire.data(), static_cast<unsigned>(wire.size()));
  WY::VmtRecvBuffer frame(WY::kMaxStuffedFrame);
  WY::VmtDecodeBuffer packet;
  for (auto _ : state) {
    // What the receive thread does per byte: push, frame test; then un-stuff.
    for (unsigned i = 0; i < n; ++i) {
      frame.PushByte(static_cast<char>(wire[i]));
      // The test runs after every byte, so its cost is part of the figure. Reset follows the
      // decoding because Decode still reads the frame's data.
      if (frame.RecvdFrame()) {
        benchmark::DoNotOptimize(packet.Decode(frame.Data(), frame.DataLen()));
        frame.Reset();
      }
    }
  }
  // Counts payload bytes, not the n wire bytes, to stay comparable with the encoder and the plain
  // copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
  Rate(state, "frames/s");
}
BENCHMARK(BM_DecodeFrame)->Arg(1)->Arg(56)->Arg(1024)->Arg(8115);

void BM_Baseline_CopyPayload(benchmark::State& state) {
  const std::string payload = Payload(static_cast<size_t>(state.range(0)));
  std::vector<char> out(payload.size());
  for (auto _ : state) {
    std::memcpy(out.data(), payload.data(), payload.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
  Rate(state, "frames/s");
}
BENCHMARK(BM_Baseline_CopyPayload)->Arg(1)->Arg(56)->Arg(1024)->Arg(8115);

// Turns the acknowledgement callbacks into something the benchmark thread can block on. Login and
// hold answers share one counter, which is enough because no second request goes out before the
// first is answered.
class AckWaiter : public WY::VmtCtiListener {
 public:
  void OnLoginAck(const char*, const WY::LoginAck&) override { Signal(); }
  void OnLinkLost(const char*, const char*) override {}
  void OnHoldCallAck(const unsigned short&, const WY::SimpleAck&) override { Signal(); }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    // A counter rather than a bare notification: if the answer arrives before Wait is entered, n_
    // is already 1 and Wait returns at once instead of sleeping for good.
    cv_.wait(lock, [&] { return n_ > 0; });
    --n_;
  }

 private:
  void Signal() {
    std::lock_guard<std::mutex> lock(m_);
    ++n_;
    cv_.notify_one();
  }
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

void BM_RoundTrip_ScriptedServer(benchmark::State& state) {
  CtiTestServer server;
  // Declared before the client so that it outlives it, also on the early return below, where it is
  // still registered.
  AckWaiter waiter;
  WY::VmtCti cti;
  cti.RegisterListener(&waiter);
  cti.SetRemoteAddr(server.Host(), server.Port());
  if (!cti.Login(WY::VmtLoginNormal, "8001", "secret", 5)) {
    state.SkipWithError("login failed");
    return;
  }
  // Uses up the login's acknowledgement. Left in the counter, it would release the first HoldCall
  // before its own answer came.
  waiter.Wait();
  WY::HoldCallReq req{};
  WY::BoundedCopy(req.user, "8001");
  unsigned short seq = 0;
  for (auto _ : state) {
    cti.HoldCall(++seq, req);
    waiter.Wait();
  }
  Rate(state, "round trips/s");
  cti.Logout("8001");
  cti.RegisterListener(nullptr);
}
// The benchmark thread mostly sleeps while other threads work, so its CPU time would make the rate
// far too high; wall time is used instead.
BENCHMARK(BM_RoundTrip_ScriptedServer)->UseRealTime()->MinTime(2.0);

// The floor under any server: the same 133-byte request frame and a 78-byte answer
// frame over a bare loopback connection to an echoing thread.
void BM_Baseline_RawLoopbackEcho(benchmark::State& state) {
  // Port 0 lets the system choose a free port, which the client reads back from the listener. The
  // socket listens from here on, so connecting works even before the thread reaches accept.
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    Poco::Net::StreamSocket s = listener.acceptConnection();
    // Small frames must leave at once; without this, Nagle's algorithm could hold them back and
    // the floor would show its delay.
    s.setNoDelay(true);
    char buf[4096];
    const std::string answer(80, '\x01');
    while (!stop) {
      const int n = s.receiveBytes(buf, sizeof(buf));
      if (n <= 0) break;
      s.sendBytes(answer.data(), static_cast<int>(answer.size()));
    }
  });
  Poco::Net::StreamSocket client(listener.address());
  client.setNoDelay(true);
  const std::string request(135, '\x02');
  char buf[4096];
  for (auto _ : state) {
    client.sendBytes(request.data(), static_cast<int>(request.size()));
    // TCP may split the answer: 50 bytes and then 30 take two reads before the round trip counts
    // as done.
    int got = 0;
    while (got < 80) got += client.receiveBytes(buf, sizeof(buf));
  }
  // The order matters: the shutdown ends the thread's blocking receive, which then returns no data
  // and leaves the loop. Joining first would wait forever.
  stop = true;
  client.shutdown();
  echo.join();
  Rate(state, "round trips/s");
}
BENCHMARK(BM_Baseline_RawLoopbackEcho)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
