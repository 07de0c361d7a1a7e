// Conversions per second of the shipped table: typical contact names, polyphonic
// names that reach the combination cap, and mixed public-account names.
#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/TextConv.h"

namespace {

// One converter serves the three conversion benchmarks. The first call sets the install root and
// then runs Init; later calls return the same object. It is never deleted, so no destructor runs
// at exit.
CHz2Py& Module() {
  static CHz2Py* hz2py = [] {
    SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
    auto* m = new CHz2Py;
    m->Init();
    return m;
  }();
  return *hz2py;
}

void Convert(benchmark::State& state, const char16_t* const* texts, size_t count, int flags) {
  // Fetched ahead of the timed loop, so the first call's table load stays out of the conversion
  // figures.
  CHz2Py& hz2py = Module();
  std::vector<CString> full, initials;
  size_t i = 0;
  for (auto _ : state) {
    hz2py.TextToPinyin(texts[i], full, initials, flags);
    benchmark::DoNotOptimize(full.data());
    // Wraps the index to keep it within 0 to count - 1: with the ten names, the eleventh iteration
    // converts the first name again. The text is read before this test, so count must be at least
    // 1.
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["conversions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const char16_t* const kNames[] = {u"张伟",   u"王秀英", u"李娜", u"刘洋", u"陈静",
                                  u"杨光明", u"赵丽",   u"黄磊", u"周杰", u"吴敏"};
const char16_t* const kPolyphonic[] = {u"重行长乐", u"单曾查解", u"朝阳区和平路", u"长乐行重朝着"};
const char16_t* const kMixed[] = {u"Zalvo 服务号 2024", u"IT支持-Helpdesk", u"人力资源HR中心",
                                  u"客服 365"};

void BM_TextToPinyin_Names(benchmark::State& state) {
  Convert(state, kNames, std::size(kNames), 0);
}
void BM_TextToPinyin_Polyphonic(benchmark::State& state) {
  Convert(state, kPolyphonic, std::size(kPolyphonic), 0);
}
void BM_TextToPinyin_MixedKeepAll(benchmark::State& state) {
  Convert(state, kMixed, std::size(kMixed), kHz2PyKeepAll);
}

// Each iteration loads into a new converter, so its construction and destruction are timed along
// with Init.
void BM_Init_LoadTable(benchmark::State& state) {
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  for (auto _ : state) {
    CHz2Py hz2py;
    hz2py.Init();
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_TextToPinyin_Names);
BENCHMARK(BM_TextToPinyin_Polyphonic);
BENCHMARK(BM_TextToPinyin_MixedKeepAll);
BENCHMARK(BM_Init_LoadTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
