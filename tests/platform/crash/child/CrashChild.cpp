// A program that installs the crash handler for the state root given as its first
// argument and then fails in the way its second argument names.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/TextConv.h"
#include "platform/base/Thread.h"
#include "platform/crash/CrashHandler.h"
#include "platform/xmpp/XamvoThread.h"

extern "C" {

// Exported (the program links with -rdynamic) so the backtrace can name it.
__attribute__((noinline)) void ZalvoCrashChildFault(const char* kind) {
  if (!std::strcmp(kind, "segv")) {
    volatile int* null = nullptr;
    *null = 1;
  } else if (!std::strcmp(kind, "abort")) {
    std::abort();
  } else if (!std::strcmp(kind, "fpe")) {
    // Both operands unknown to the compiler, so a real division instruction runs.
    volatile int zero = 0;
    volatile int seven = 7;
    volatile int value = seven / zero;
    (void)value;
  } else if (!std::strcmp(kind, "ill")) {
    __builtin_trap();
  } else if (!std::strcmp(kind, "bus")) {
    // Touching a mapped page past the end of its file is a bus error.
    char name[] = "/tmp/zalvo-crash-bus-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || ftruncate(fd, 4096) != 0) std::exit(20);
    volatile char* page =
        static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    unlink(name);
    if (page == MAP_FAILED || ftruncate(fd, 0) != 0) std::exit(21);
    volatile char c = page[0];
    (void)c;
  }
}

__attribute__((noinline)) int ZalvoCrashChildRecurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  // Far deeper than any stack allows; the bound only keeps the compiler quiet.
  if (depth > (1 << 30)) return pad[0];
  return ZalvoCrashChildRecurse(depth + 1) + pad[0];
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc < 3) return 10;
  if (!InstallCrashHandler(Utf8ToCString(argv[1]))) return 11;
  // A third argument: the crash notice creates that file (as the program's notice
  // would show its box).
  if (argc > 3 && !SetCrashNoticeCommand("/usr/bin/touch", argv[3])) return 14;
  const std::string kind = argv[2];
  if (kind == "none") return 0;
  if (kind == "overflow") return ZalvoCrashChildRecurse(0);
  if (kind == "worker-overflow") {
    StartThread([] { ZalvoCrashChildRecurse(0); });
    for (;;) ::pause();
  }
  if (kind == "xmpp-overflow") {
    XamvoThread xmpp;
    xmpp.onStarted = [] { ZalvoCrashChildRecurse(0); };
    xmpp.StartAndWait();
    for (;;) ::pause();
  }
  if (kind == "thread") {
    std::thread worker([] { ZalvoCrashChildFault("segv"); });
    worker.join();
    return 12;
  }
  ZalvoCrashChildFault(argv[2]);
  return 13;  // the fault did not happen
}
