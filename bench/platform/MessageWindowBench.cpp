// Posting across threads: how long from PostMessage until the procedure runs on an
// idle receiving thread, and how many posts per second one receiving thread handles
// from several senders.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/MessageLoop.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;
// The timing and counting procedures react to this message alone, so anything else the window
// receives leaves their figures untouched.
constexpr UINT kMsg = WM_USER + 1;

// A window on a thread of its own that runs its loop until stopped.
class Receiver {
 public:
  // The window is created on the new thread because that thread's loop must run its procedure. The
  // constructor returns once the handle is stored, so hwnd() is ready to post to.
  explicit Receiver(WindowProc proc) {
    StartThread(
        [this, proc = std::move(proc)]() mutable {
          hwnd_.store(CreateMessageWindow(std::move(proc)));
          RunMessageLoop();
          done_ = true;
        },
        &thread_);
    while (!hwnd_.load()) std::this_thread::yield();
  }
  // Waits for the loop to end and then for the thread itself to be gone, since the thread uses
  // this object's members and the procedure uses the caller's captured locals.
  ~Receiver() {
    PostThreadQuit(thread_, 0);
    while (!done_) std::this_thread::yield();
    while (IsThreadAlive(thread_)) std::this_thread::yield();
  }
  HWND hwnd() const { return hwnd_.load(); }

 private:
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> done_{false};
  DWORD thread_ = 0;
};

void BM_PostToRunLatency(benchmark::State& state) {
  // Declared before the receiver, so it is destroyed after the receiving thread has ended.
  std::atomic<int64_t> ranAt{0};
  Receiver receiver([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsg) ranAt.store(Clock::now().time_since_epoch().count());
    return 0;
  });
  for (auto _ : state) {
    // Zero means "not run yet". It is cleared before the post; clearing it afterwards could wipe
    // out the new stamp.
    ranAt.store(0);
    const auto posted = Clock::now();
    if (!PostMessage(receiver.hwnd(), kMsg, 0, 0)) state.SkipWithError("post refused");
    int64_t at = 0;
    while ((at = ranAt.load()) == 0) {
    }
    // The stamp comes from the receiving thread, so the delay in noticing it here does not count.
    // With nanosecond ticks, posted at 5000000 and run at 5012000 gives 0.000012 s.
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::duration(at) - posted.time_since_epoch()).count());
  }
}
BENCHMARK(BM_PostToRunLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PostsPerSecond(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  constexpr int kPerSender = 100000;
  std::atomic<int64_t> handled{0};
  Receiver receiver([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsg) handled.fetch_add(1, std::memory_order_relaxed);
    return 0;
  });
  for (auto _ : state) {
    handled = 0;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerSender; ++i) (void)PostMessage(receiver.hwnd(), kMsg, 0, i);
      });
    // Joining shows only that the senders have finished; the wait after it includes the handling,
    // 400000 messages for four senders.
    for (auto& t : threads) t.join();
    while (handled.load() < int64_t{senders} * kPerSender) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * senders * kPerSender);
}
BENCHMARK(BM_PostsPerSecond)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendMessageAcrossThreads(benchmark::State& state) {
  // SendMessage returns the procedure's result, so each iteration is a full round trip.
  Receiver receiver([](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return w + 1; });
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(receiver.hwnd(), kMsg, i++, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageAcrossThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
