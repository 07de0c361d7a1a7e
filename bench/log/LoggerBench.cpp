// Log entries per second, one thread and four threads writing at once into one
// file in a temporary folder (each entry formatted, converted to GBK and
// written with one flushed write).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "platform/base/TextConv.h"

namespace {

std::filesystem::path g_root;

void SetUpFolder(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-logbench-XXXXXX").string();
  g_root = mkdtemp(pattern.data());
  Logger::DestroyInstance();
  SetInstallRoot(Utf8ToCString(g_root.string()));
}

void TearDownFolder(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  Logger::DestroyInstance();
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

void BM_LogPrint(benchmark::State& state) {
  const int thread = state.thread_index();
  int n = 0;
  for (auto _ : state) {
    LogPrint(u"Send message %s to %s, thread %d, entry %d", CString(u"7C1F0A3E-5B2D-4E8F"),
             CString(u"张三@127.0.0.1"), thread, n++);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LogPrint)
    ->Setup(SetUpFolder)
    ->Teardown(TearDownFolder)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
