#include "core/log/RefreshTimeZone.h"

#include <time.h>

#include <mutex>

void RefreshTimeZone() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  tzset();
}
