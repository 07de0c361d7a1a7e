#pragma once
// Writes text and numbers to a file descriptor without allocating or locking, so it
// may be used inside a signal handler. Errors are ignored: a crash dump is best effort.

#include <cstdint>

class SignalSafeWriter {
 public:
  explicit SignalSafeWriter(int fd) : fd_(fd) {}

  SignalSafeWriter& Text(const char* text);
  SignalSafeWriter& Dec(int64_t value);
  // "0x" and lower-case hex digits, at least `width` of them.
  SignalSafeWriter& Hex(uint64_t value, int width = 1);
  // Copies the whole file at path (for example /proc/self/maps).
  SignalSafeWriter& File(const char* path);

 private:
  void Raw(const char* data, long length);

  int fd_;
};
