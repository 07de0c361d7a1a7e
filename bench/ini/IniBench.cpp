// Profile reads and writes per second on a per-user config.ini of the usual size
// (about 50 keys, GBK, CRLF) in a temporary folder: every call reads the file, and
// every write rewrites it through a temporary file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"

namespace {

std::filesystem::path g_root;
CString g_file;

void SetUpFile(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-inibench-XXXXXX").string();
  g_root = mkdtemp(pattern.data());
  std::string text = "[VMT_Profile]\r\n";
  for (int i = 0; i < 10; ++i)
    text += "m_iKey" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  text += "[User_Profile]\r\n";
  for (int i = 0; i < 30; ++i)
    text += "Setting" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  text += "[Font_Style]\r\nFamily=\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA\r\nSize=10\r\n";
  text += "[HotKey]\r\nGetMessage=Alt+Z\r\nScreenShot=Alt+A\r\n[Default]\r\nOldTenement=t-1\r\n";
  std::ofstream(g_root / "config.ini", std::ios::binary) << text;
  g_file = Utf8ToCString((g_root / "config.ini").string());
}

void TearDownFile(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

void BM_GetString(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GetPrivateProfileString(u"Default", u"OldTenement", u"", 1024, g_file));
  }
}
BENCHMARK(BM_GetString)->Setup(SetUpFile)->Teardown(TearDownFile)->Threads(1)->Threads(4);

void BM_WriteString(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    WritePrivateProfileString(u"User_Profile", u"ImTimestamp", CString::Formatted(u"%d", ++i),
                              g_file);
  }
}
BENCHMARK(BM_WriteString)->Setup(SetUpFile)->Teardown(TearDownFile)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
