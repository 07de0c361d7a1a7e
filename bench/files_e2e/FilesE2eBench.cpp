// End-to-end time of an offline file: alice's client digests it, asks the file service
// for an upload address and uploads it; bob's client, logged in afterwards, is offered
// it and downloads it. Beside it, in the same run, the transfer engine's raw upload
// and download of the same file to the same store: the floor the clients stand on.
// Run by hand: build/bench/files_e2e/bench_files_e2e [MB]
#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "ImE2eSupport.h"
#include "filetransfer/engine/FTManager.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times one file along two roads against the same server and prints their ratio. The raw road
// drives the uploader and downloader directly and blocks on this listener, which turns their state
// callbacks into one success or failure per transfer. The client road starts two peer processes in
// turn and follows them by the lines they print, which also start and stop the clocks. Both roads
// end with a byte comparison against the generated source file.
class Waiter : public FTCONTROL::FTDownloadProgressListener,
               public FTCONTROL::FTUploadProgressListener {
 public:
  void OnProgress(int, double, double, int64_t) override {}
  void OnState(int, int state) override {
    // These states are steps on the way. Any other one ends the transfer and wakes Wait, whether
    // it succeeded or not.
    if (state == FTCONTROL::kFTStarted || state == FTCONTROL::kFTAccepted ||
        state == FTCONTROL::kFTMoving || state == FTCONTROL::kFTWaiting) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = state;
    changed_.notify_all();
  }
  void OnResult(int, int, int64_t, int, const std::u16string&) override {}
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A result of -1 means that nothing has ended yet. A transfer that finishes before Wait is
    // called leaves its state here, so it isn't missed.
    changed_.wait(lock, [&] { return result_ >= 0; });
    const bool ok = result_ == FTCONTROL::kFTCompleted;
    // Reset so that the same listener can serve the next transfer; transfers must therefore run
    // one at a time, each followed by its Wait.
    result_ = -1;
    return ok;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int result_ = -1;
};

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool SameFile(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  // With both ends given, std::equal also fails when one file is a prefix of the other. A file
  // that can't be opened reads as empty and so differs from a source with content.
  return std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int mb = argc > 1 ? std::atoi(argv[1]) : 100;
  // Megabytes are decimal here, which makes the MB/s figures below decimal too.
  const size_t bytes = static_cast<size_t>(mb) * 1000 * 1000;
  DevServerOptions options;
  options.users = {{"alice", "alice123", "13800000001", "", ""},
                   {"bob", "bob123", "13800000002", "", ""}};
  options.nsBase = CStringToUtf8(kNamespaceBase);
  DevServer server(options);
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zalvo-bench-files-" + std::to_string(::getpid()));
  fs::create_directories(dir / "in");
  const fs::path source = dir / "payload.bin";
  {
    // The inner scope closes the stream, so the whole file is on disk before the first upload
    // reads it.
    std::ofstream out(source, std::ios::binary);
    // The fixed seed gives the same bytes in every run, and random data leaves compression nothing
    // to gain.
    std::mt19937_64 random(7);
    std::vector<uint64_t> block(1 << 16);
    // A block is 65536 * 8 = 524288 bytes. For 100 MB, 190 full blocks are written and the last
    // write is cut to the remaining 385280 bytes.
    for (size_t done = 0; done < bytes; done += block.size() * 8) {
      for (auto& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
    }
  }
  std::printf("file %d MB, loopback development server\n", mb);

  // Baseline: the engine's raw upload and download of the same file.
  const std::string token = server.Control("POST", "files/token")["token"].asString();
  const std::string base = "http://" + server.Host() + ":" + std::to_string(server.HttpPort()) +
                           "/plugins/rodiruvid/files/";
  Waiter waiter;
  FTCONTROL::FTUploader uploader;
  FTCONTROL::FTDownloader downloader;
  auto t0 = Clock::now();
  uploader.SetTarget(base + "bench-raw?token=" + token);
  uploader.Upload(source.string(), 0, &waiter);
  const bool rawUpOk = waiter.Wait();
  const double rawUp = Since(t0);
  t0 = Clock::now();
  downloader.SetTarget((dir / "raw.bin").string());
  downloader.Download(base + "bench-raw?token=" + token, 0, &waiter);
  const bool rawDownOk = waiter.Wait() && SameFile(source, dir / "raw.bin");
  const double rawDown = Since(t0);

  // The clients: alice sends while bob is away, bob logs in and takes it.
  const auto start = Clock::now();
  PeerProcess alice(server, "alice", "alice123",
                    {"--send-file", source.string(), "--to", "bob", "--exit-after-files", "1"});
  const bool sending = !alice.WaitForLine("file sending:", 60000).empty();
  // The clock starts when alice reports the sending, so starting the process and logging in stay
  // out of the upload time.
  const auto sendStart = Clock::now();
  const std::string sent = alice.WaitForLine("file sent:", 600000);
  const double upload = Since(sendStart);
  // Alice must be gone and bob not yet started, so the file has to wait at the service instead of
  // passing between two clients online together.
  alice.WaitForExit(30000);
  PeerProcess bob(server, "bob", "bob123",
                  {"--receive-files", (dir / "in").string(), "--exit-after-files", "1"});
  const bool receiving = !bob.WaitForLine("file receiving:", 60000).empty();
  const auto receiveStart = Clock::now();
  const std::string downloaded = bob.WaitForLine("file downloaded:", 600000);
  const double download = Since(receiveStart);
  const double total = Since(start);
  // Each stage has to have been seen, since a line that didn't come in time is empty. The
  // comparison then proves the content, under the source's own file name in bob's folder.
  const bool ok = sending && receiving && Field(sent, "result") == "1" && !downloaded.empty() &&
                  SameFile(source, dir / "in" / "payload.bin");
  // Waits for bob to end before the folder he writes to is removed.
  bob.WaitForExit(30000);

  std::printf("engine raw      upload %7.2f s (%6.1f MB/s)  download %6.2f s (%6.1f MB/s)  "
              "sum %7.2f s  %s\n",
              rawUp, mb / rawUp, rawDown, mb / rawDown, rawUp + rawDown,
              rawUpOk && rawDownOk ? "ok" : "FAILED");
  std::printf("clients         send    %7.2f s (%6.1f MB/s)  receive  %6.2f s (%6.1f MB/s)  "
              "sum %7.2f s  %s\n",
              upload, mb / upload, download, mb / download, upload + download,
              ok ? "byte-identical" : "FAILED");
  // Sums of both directions are compared: 3 s for the clients against 2 s for the engine prints
  // 1.50 x. The wall clock also covers process starts and alice's exit.
  std::printf("clients/engine  %.2f x    (wall clock with both logins: %.2f s)\n",
              (upload + download) / (rawUp + rawDown), total);
  fs::remove_all(dir);
  // The exit code follows the client road alone; a failed raw transfer shows only in its printed
  // row.
  return ok ? 0 : 1;
}
