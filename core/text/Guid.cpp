#include "core/text/Guid.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Random bytes are taken from the kernel a block at a time for the thread's next ids
// (an id per message sent would otherwise cost a system call each).
constexpr size_t kIdsPerBlock = 32;
struct RandomBlock {
  uint8_t bytes[16 * kIdsPerBlock];
  size_t used = sizeof bytes;
};
thread_local RandomBlock t_block;

// A forked child must not hand out the ids its parent holds next.
void ForgetBlockInChild() { t_block.used = sizeof t_block.bytes; }

bool TakeRandom(uint8_t (&out)[16]) {
  static const bool forgetsInChild = pthread_atfork(nullptr, nullptr, ForgetBlockInChild) == 0;
  if (!forgetsInChild) t_block.used = sizeof t_block.bytes;
  if (t_block.used == sizeof t_block.bytes) {
    size_t filled = 0;
    while (filled < sizeof t_block.bytes) {
      const ssize_t got = getrandom(t_block.bytes + filled, sizeof t_block.bytes - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      filled += static_cast<size_t>(got);
    }
    t_block.used = 0;
  }
  std::memcpy(out, t_block.bytes + t_block.used, sizeof out);
  t_block.used += sizeof out;
  return true;
}

bool NewGuid(Guid& guid) {
  uint8_t bytes[16];
  if (!TakeRandom(bytes)) return false;
  guid.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  // RFC 4122 version 4 and variant bits, as the system GUIDs carry them.
  guid.data3 = static_cast<uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
  return true;
}

}  // namespace

CString NewGuidString() {
  Guid g;
  if (!NewGuid(g)) return CString();
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return CString(text);
}

std::string NewGuidHex() {
  Guid g;
  if (!NewGuid(g)) return std::string();
  char text[40];
  std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return std::string(text);
}
