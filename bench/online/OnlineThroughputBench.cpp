// Peer-to-peer throughput on loopback: a file served by the embedded HTTP server and
// fetched by the receiver's worker job (what a peer-to-peer receive runs), beside curl
// fetching the same file from the same server in the same run. Wall time, MB/s and the
// CPU time of each side. Run by hand: build/bench/online/bench_online [MB]
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "platform/base/TextConv.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time, cumulative since the process began, so callers subtract two readings.
// RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN covers only children that have
// ended and been waited for.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WriteRandomFile(const fs::path& path, size_t size) {
  // The fixed seed yields the same bytes on every run, which keeps runs comparable.
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(1 << 16);
  std::ofstream out(path, std::ios::binary);
  for (size_t written = 0; written < size;) {
    for (uint64_t& v : block) v = random();
    // The block holds 65536 * 8 bytes = 512 KiB, so 500 MB takes 1000 full writes; the minimum
    // cuts the last block when the size is not a multiple.
    const size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Carries a job's outcome to the loop in main that polls done. The code is stored before done is
// set, and -1 marks an outcome without a Result.
struct Done {
  bool done = false;
  int32_t code = 0;
  void OnDone(int32_t, const FileJobOutcome& outcome) {
    code = outcome.Result ? outcome.Result->Code : -1;
    done = true;
  }
};

// MB here means 2^20 bytes. For example, 500 MB in 2 s with 1 s of CPU time prints 250.0 MB/s and
// 2.0 ms/MB.
void Report(const char* what, size_t bytes, double seconds, double cpu) {
  const double mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("%-34s %8.2f s %9.1f MB/s  cpu %6.2f s (%5.1f ms/MB)\n", what, seconds, mb / seconds,
              cpu, cpu * 1000 / mb);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 500;
  const size_t bytes = megabytes << 20;
  const fs::path dir = fs::temp_directory_path() / "zalvo-bench-online";
  fs::create_directories(dir);
  const fs::path source = dir / "source.bin";
  WriteRandomFile(source, bytes);

  RegisterModule<ITrdDispatch, CTrdDispatcher>();
  RegisterModule<IHttpServer, HttpServer>();
  RegisterModule<IFileTransfer, FileTransfer>();
  InitAllModules();
  // Waits for two registered dispatcher threads, pumping events meanwhile, so that start-up stays
  // out of the timings.
  while (CTrdDispatcher::Existing()->RegisteredThreadCount() < 2)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  HttpServer* server = HttpServer::Existing();
  if (!server->StartOn("127.0.0.1")) return 1;
  OnlineFile file;
  PublishedFileInfo info;
  info.Path = CString(source.string());
  info.Size = static_cast<int64_t>(bytes);
  // Publishing fills in file.Url, the address that both curl and the worker job fetch.
  server->Publish(info, &file);
  const std::string url = CStringToUtf8(file.Url);
  std::printf("peer-to-peer fetch of %zu MB from the embedded server on loopback\n", megabytes);

  for (int round = 0; round < 2; ++round) {
    // curl first in the first round, so that neither side always gets a warm cache.
    for (int side = 0; side < 2; ++side) {
      // Round 0 runs curl and then the job; round 1 runs the job and then curl.
      const bool curl = (side == 0) == (round == 0);
      const fs::path target = dir / (curl ? "curl.bin" : "job.bin");
      // A file left from the previous round could otherwise satisfy the size check below.
      fs::remove(target);
      if (curl) {
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        const std::string command = "curl -s -o '" + target.string() + "' '" + url + "'";
        // Blocks this thread without pumping events, so the server has to answer curl from another
        // thread.
        const int rc = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The exit code is tested first because file_size throws when the target does not exist.
        if (rc != 0 || fs::file_size(target) != bytes) std::printf("curl failed\n");
        Report("baseline: curl", bytes, seconds, CpuSeconds(RUSAGE_CHILDREN) - cpu0);
      } else {
        // The delegate points at this local, which stays alive because the loop below waits for
        // the callback.
        Done done;
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        GetModule<IFileTransfer>()->Download(u"bench", CString(target.string()), file.Url, 0,
                                             FileJobDelegate(&done, &Done::OnDone), 0);
        while (!done.done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (done.code != kJobComplete || fs::file_size(target) != bytes)
          std::printf("worker job failed: %d\n", done.code);
        Report("peer receive (worker job)", bytes, seconds,
               CpuSeconds(RUSAGE_SELF) - cpu0);  // both ends: server and job
      }
    }
  }
  std::printf("(the worker job's CPU time includes the embedded server's; curl's does not)\n");
  // The modules shut down before the folder holding the published file is deleted.
  UninitAllModules();
  fs::remove_all(dir);
  return 0;
}
