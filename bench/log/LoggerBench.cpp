// Log entries per second, one thread and four threads writing at once into one
// file in a temporary folder (each entry formatted, converted to GBK and
// written with one flushed write). Beside the plain entry, the baseline, an entry
// naming a URL with a token in its query and one holding a stanza with a password:
// what taking the secrets out costs.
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
  SetStateRoot(Utf8ToCString(g_root.string()));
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

void BM_LogPrintUrlWithToken(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    LogPrint(u"Url : http://127.0.0.1:9090/plugins/rodiruvid/files/qgvPgndUkYk2?token=%d", n++);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogTextStanzaWithPassword(benchmark::State& state) {
  const CString stanza =
      u"<iq type='result' id='42'><accountitem username='8001' password='s3cret' port='5060'/></iq>";
  for (auto _ : state) LogText(stanza);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LogPrint)
    ->Setup(SetUpFolder)
    ->Teardown(TearDownFolder)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(BM_LogPrintUrlWithToken)->Setup(SetUpFolder)->Teardown(TearDownFolder)->UseRealTime();
BENCHMARK(BM_LogTextStanzaWithPassword)
    ->Setup(SetUpFolder)
    ->Teardown(TearDownFolder)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
