/*
 * Reads the process's resident size from procfs and hands free heap pages back through
 * malloc_trim, with both steps replaceable through the probe.
 */
#include "session/bgtask/MemoryTrim.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

uint64_t ReadResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t sizePages = 0, residentPages = 0;
  if (statm >> sizePages >> residentPages) {
    const long page = sysconf(_SC_PAGESIZE);
    // statm counts pages: 51200 resident pages of 4096 bytes make 209715200 bytes, exactly the
    // threshold, which does not trim yet.
    return residentPages * static_cast<uint64_t>(page > 0 ? page : 4096);
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    uint64_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return 0;
}

void TrimProcessMemory() { malloc_trim(0); }

bool TrimWhenLarge(const MemoryProbe& probe) {
  if (probe.residentBytes() <= kTrimThresholdBytes) return false;
  probe.trim();
  return true;
}
