// Throughput of the transfer engine against curl, same file and same development
// server in the same run: a 200 MB download and upload over loopback, with the
// engine's CPU time per MB. Run by hand: build/bench/filetransfer/bench_filetransfer [MB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "filetransfer/engine/FTManager.h"
#include "tests/support/DevServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns the engine's callbacks into a blocking wait. It implements both listener interfaces, so
// one object serves uploads and downloads in turn, one transfer at a time.
class Waiter : public FTCONTROL::FTDownloadProgressListener,
               public FTCONTROL::FTUploadProgressListener {
 public:
  void OnProgress(int, double, double, int64_t) override {}
  void OnState(int, int state) override {
    // These states mean the transfer is still under way. Whatever other state arrives ends the
    // wait, and Engine then compares it with kFTCompleted.
    if (state == FTCONTROL::kFTStarted || state == FTCONTROL::kFTAccepted ||
        state == FTCONTROL::kFTMoving || state == FTCONTROL::kFTWaiting) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = state;
    changed_.notify_all();
  }
  void OnResult(int, int, int64_t, int, const std::u16string&) override {}
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // -1 stands for no result yet. Because the predicate is checked before sleeping, a transfer
    // that ends before Wait is called isn't missed.
    changed_.wait(lock, [&] { return result_ >= 0; });
    const int result = result_;
    // Reset for the next transfer, or its Wait would return at once with this result.
    result_ = -1;
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int result_ = -1;
};

// User plus system time in seconds, for this process or its children depending on who.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = 0;
  double cpu = 0;
  bool ok = false;
};

Run Curl(const std::vector<std::string>& args) {
  // RUSAGE_CHILDREN adds up the children already waited for, so the difference isolates this curl
  // only if the second reading follows waitpid.
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes ok false.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

template <typename Fn>
Run Engine(Fn&& start, Waiter& waiter) {
  // RUSAGE_SELF covers all threads of this process, so work done off the calling thread counts
  // too.
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  start();
  Run run;
  run.ok = waiter.Wait() == FTCONTROL::kFTCompleted;
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  return run;
}

// The speed ratio reduces to curl seconds over engine seconds: for 200 MB in 0.5 s against 0.4 s,
// 400 and 500 MB/s give 80 %.
void Print(const char* what, const Run& engine, const Run& curl, double mb) {
  std::printf(
      "%-9s engine %8.1f MB/s (%s)  curl %8.1f MB/s (%s)  engine/curl %5.1f %%  "
      "engine CPU %.2f ms/MB  curl CPU %.2f ms/MB\n",
      what, mb / engine.seconds, engine.ok ? "ok" : "FAILED", mb / curl.seconds,
      curl.ok ? "ok" : "FAILED", 100.0 * curl.seconds / engine.seconds, 1000.0 * engine.cpu / mb,
      1000.0 * curl.cpu / mb);
}

}  // namespace

int main(int argc, char** argv) {
  const int mb = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Decimal megabytes, so 200 means 200,000,000 bytes.
  const size_t bytes = static_cast<size_t>(mb) * 1000 * 1000;
  DevServerOptions options;
  options.tls = "off";
  options.fixedHttpPort = false;
  DevServer server(options);
  const std::string token = server.Control("POST", "files/token")["token"].asString();
  const std::string base = "http://" + server.Host() + ":" + std::to_string(server.HttpPort()) +
                           "/plugins/rodiruvid/files/";
  const std::string dir = std::filesystem::temp_directory_path() / "zalvo-bench-ft";
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/source.bin";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    // A fixed seed gives the same file contents on every run.
    std::mt19937_64 random(1);
    std::vector<uint64_t> block(1 << 16);
    for (size_t done = 0; done < bytes; done += block.size() * 8) {
      for (auto& v : block) v = random();
      // A block is 65536 * 8 = 524,288 bytes; min cuts the last one, to 246,272 bytes for 200 MB.
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
    }
  }
  std::printf("file %d MB, loopback development server, %d rounds (best of each)\n", mb, rounds);
  // Declared before the downloader and uploader, so it is destroyed after them.
  Waiter waiter;
  FTCONTROL::FTDownloader downloader;
  FTCONTROL::FTUploader uploader;
  // The huge time lets the first real run replace the placeholder.
  Run bestUpE{1e9, 0, false}, bestUpC{1e9, 0, false}, bestDownE{1e9, 0, false},
      bestDownC{1e9, 0, false};
  // Copies the whole Run, so CPU time and ok belong to the fastest run.
  auto keep = [](Run& best, const Run& run) {
    if (run.seconds < best.seconds) best = run;
  };
  for (int round = 0; round < rounds; ++round) {
    // The empty Expect header stops curl from asking for 100-continue before it sends the body.
    keep(bestUpC, Curl({"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "-T", source,
                        base + "bench-curl?token=" + token}));
    // Must come before the downloads: both fetch the bench-engine file stored here.
    keep(bestUpE, Engine(
                      [&] {
                        uploader.SetTarget(base + "bench-engine?token=" + token);
                        uploader.Upload(source, 0, &waiter);
                      },
                      waiter));
    keep(bestDownC,
         Curl({"curl", "-s", "-o", dir + "/curl.bin", base + "bench-engine?token=" + token}));
    keep(bestDownE, Engine(
                        [&] {
                          downloader.SetTarget(dir + "/engine.bin");
                          downloader.Download(base + "bench-engine?token=" + token, 0, &waiter);
                        },
                        waiter));
  }
  Print("download", bestDownE, bestDownC, mb);
  Print("upload", bestUpE, bestUpC, mb);
  std::filesystem::remove_all(dir);
  return 0;
}
