// Counts the calls to fdatasync and fsync of a process. Linked into the benchmark it
// counts the benchmark's own calls (the executable's definitions come first); built as
// a shared library and put in LD_PRELOAD of the peer process, it counts the peer's and
// keeps the totals in the file named by ZALVO_SYNC_COUNTER_FILE ("<fdatasync> <fsync>"),
// rewritten at each call, so the totals survive however the process ends.
#include "SyncCounter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_fdatasync{0};
std::atomic<long> g_fsync{0};

void Record() {
  static const char* file = std::getenv("ZALVO_SYNC_COUNTER_FILE");
  if (!file || !*file) return;
  static int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%ld %ld\n", g_fdatasync.load(), g_fsync.load());
  if (n > 0) (void)::pwrite(fd, text, static_cast<size_t>(n), 0);
}

using SyncFn = int (*)(int);

SyncFn Next(const char* name) { return reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fdatasync(int fd) {
  static SyncFn real = Next("fdatasync");
  ++g_fdatasync;
  Record();
  return real ? real(fd) : 0;
}

extern "C" int fsync(int fd) {
  static SyncFn real = Next("fsync");
  ++g_fsync;
  Record();
  return real ? real(fd) : 0;
}

long SyncCounterFdatasync() { return g_fdatasync.load(); }
long SyncCounterFsync() { return g_fsync.load(); }
