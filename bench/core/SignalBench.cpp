// Cost of one Signal fire with 15 subscribers, the size of the busiest signals.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/module/Signal.h"

namespace {

struct Subscriber {
  int64_t sum = 0;
  void On(int v, const void*) { sum += v; }
};

void BM_SignalFire(benchmark::State& state) {
  Signal<int, const void*> signal;
  std::vector<Subscriber> subscribers(state.range(0));
  for (auto& s : subscribers) signal.Connect(MakeDelegate(&s, &Subscriber::On));
  int v = 0;
  for (auto _ : state) {
    signal.Fire(++v, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignalFire)->Arg(1)->Arg(15);

}  // namespace
