/*
 * Formats into small stack buffers and passes the bytes straight to write(). Raw continues after
 * partial writes and interrupts, and gives up on any other error.
 */
#include "platform/crash/SignalSafeWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void SignalSafeWriter::Raw(const char* data, long length) {
  while (length > 0) {
    const ssize_t n = ::write(fd_, data, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= n;
  }
}

SignalSafeWriter& SignalSafeWriter::Text(const char* text) {
  long length = 0;
  while (text[length]) ++length;
  Raw(text, length);
  return *this;
}

SignalSafeWriter& SignalSafeWriter::Dec(int64_t value) {
  char buffer[24];
  int pos = sizeof buffer;
  // Work on the negative value so that INT64_MIN has no overflow.
  const bool negative = value < 0;
  // The remainder of a negative number is zero or negative, so subtracting it gives the digit:
  // -305 yields '5', '0', '3', and then the sign goes in front.
  int64_t rest = negative ? value : -value;
  do {
    buffer[--pos] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) buffer[--pos] = '-';
  Raw(buffer + pos, static_cast<long>(sizeof buffer) - pos);
  return *this;
}

SignalSafeWriter& SignalSafeWriter::Hex(uint64_t value, int width) {
  static const char kDigits[] = "0123456789abcdef";
  // Holds "0x" and 16 digits; the pos > 2 test caps larger widths. Value 0x2f with width 4 gives
  // 0x002f.
  char buffer[18];
  int pos = sizeof buffer;
  int digits = 0;
  do {
    buffer[--pos] = kDigits[value & 0xf];
    value >>= 4;
    ++digits;
  } while ((value != 0 || digits < width) && pos > 2);
  buffer[--pos] = 'x';
  buffer[--pos] = '0';
  Raw(buffer + pos, static_cast<long>(sizeof buffer) - pos);
  return *this;
}

SignalSafeWriter& SignalSafeWriter::File(const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return *this;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Raw(block, n);
  }
  ::close(in);
  return *this;
}
