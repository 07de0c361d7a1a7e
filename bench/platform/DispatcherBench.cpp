// Dispatcher round trips from the UI thread: a task on key 1 (a new thread each) or key 3
// (the background thread), its completion back on the UI thread, one at a time and with
// many in flight.
#include <benchmark/benchmark.h>

#include "core/dispatch/CTrdDispatcher.h"
#include "platform/base/ModalLoop.h"

namespace {

struct RoundTrip {
  ModalLoop* loop = nullptr;
  int remaining = 0;  // UI thread only
};

void Task(void*, void*) {}
void Completion(void*, void* arg) {
  auto* trip = static_cast<RoundTrip*>(arg);
  if (--trip->remaining == 0) trip->loop->End(0);
}

class Dispatcher {
 public:
  Dispatcher() : dispatcher_(new CTrdDispatcher) {
    dispatcher_->Init();
    // The background thread registers itself a moment after Init.
    while (dispatcher_->RegisteredThreadCount() < 2) {
    }
  }
  ~Dispatcher() {
    dispatcher_->Uninit();
    dispatcher_->Release();
  }
  ITrdDispatch* operator->() { return dispatcher_; }

 private:
  CTrdDispatcher* dispatcher_;
};

void RunRoundTrips(benchmark::State& state, int32_t key) {
  const int inFlight = static_cast<int>(state.range(0));
  Dispatcher dispatch;
  for (auto _ : state) {
    ModalLoop loop;
    RoundTrip trip{&loop, inFlight};
    for (int i = 0; i < inFlight; ++i)
      if (!dispatch->Post(TaskDelegate(nullptr, Task), key, &trip,
                          TaskDelegate(nullptr, Completion), UiThread))
        state.SkipWithError("post refused");
    loop.Run();
  }
  state.SetItemsProcessed(state.iterations() * inFlight);
}

void BM_RoundTrip_UiToKey1ToUi(benchmark::State& state) { RunRoundTrips(state, NewThread); }
BENCHMARK(BM_RoundTrip_UiToKey1ToUi)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RoundTrip_UiToKey3ToUi(benchmark::State& state) { RunRoundTrips(state, BackgroundThread); }
BENCHMARK(BM_RoundTrip_UiToKey3ToUi)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
