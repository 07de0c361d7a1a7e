#include "core/log/RefreshTimeZone.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Two spellings of the same file: the C library re-reads the zone only when the
// TZ text changes, so a changed file is announced by switching spelling.
constexpr const char* kPinned[2] = {":/etc/localtime", ":/etc/./localtime"};

struct ZoneFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool present = false;

  bool operator==(const ZoneFileStamp& o) const {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

ZoneFileStamp StampOfZoneFile() {
  ZoneFileStamp s;
  struct stat st {};
  if (stat("/etc/localtime", &st) == 0) {
    s.present = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
  }
  return s;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Set before main, while the process has one thread: only then may the
// environment be written without racing readers.
int g_pinnedSpelling = -1;  // index into kPinned, or -1 when TZ was the user's
ZoneFileStamp g_stamp;

__attribute__((constructor)) void PinZoneFile() {
  if (getenv("TZ") != nullptr) return;
  g_stamp = StampOfZoneFile();
  if (setenv("TZ", kPinned[0], 0) == 0) g_pinnedSpelling = 0;
  tzset();
}

std::atomic<int64_t> g_nextCheckMs{0};

int64_t CoarseNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CheckLocked() {
  const char* tz = getenv("TZ");
  const bool stillPinned = g_pinnedSpelling >= 0 && tz != nullptr && std::strcmp(tz, kPinned[g_pinnedSpelling]) == 0;
  if (stillPinned) {
    const ZoneFileStamp now = StampOfZoneFile();
    if (!(now == g_stamp)) {
      g_stamp = now;
      // The variable exists already, so glibc swaps one pointer in the
      // environment and never frees the old text: readers stay safe.
      g_pinnedSpelling = 1 - g_pinnedSpelling;
      setenv("TZ", kPinned[g_pinnedSpelling], 1);
    }
  }
  tzset();
}

}  // namespace

void RefreshTimeZone() {
  const int64_t now = CoarseNowMs();
  if (now < g_nextCheckMs.load(std::memory_order_relaxed)) return;
  std::lock_guard guard(Lock());
  g_nextCheckMs.store(now + 1000, std::memory_order_relaxed);
  CheckLocked();
}

void RefreshTimeZoneNow() {
  std::lock_guard guard(Lock());
  g_nextCheckMs.store(CoarseNowMs() + 1000, std::memory_order_relaxed);
  CheckLocked();
}
