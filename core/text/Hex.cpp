#include "core/text/Hex.h"

namespace {

int Nibble(char ch) {
  if (ch == ' ') return 0;
  unsigned code = static_cast<unsigned char>(ch);
  // Letters have bit 0x10 clear: "A"/"a" (0x41/0x61) + 9 end in 0xA.
  if ((code & 0x10) == 0) code += 9;
  return static_cast<int>(code & 0x0F);
}

}  // namespace

void BytesToHex(int digitCount, char* out, const uint8_t* bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i + 1 < digitCount; i += 2) {
    const uint8_t b = bytes[i / 2];
    out[i] = kDigits[b >> 4];
    out[i + 1] = kDigits[b & 0x0F];
  }
  // An odd count ends with the high nibble of the next byte.
  if (digitCount > 0 && digitCount % 2 == 1) {
    out[digitCount - 1] = kDigits[bytes[digitCount / 2] >> 4];
  }
}

void HexToBytes(uint8_t* out, const char* hex, int digitCount) {
  if (digitCount <= 0) return;
  out[0] = 0;
  int in = 0;
  int at = 0;
  if (digitCount % 2 == 1) {
    out[at++] = static_cast<uint8_t>(Nibble(hex[in++]));
  }
  // What is left is an even number of digits.
  for (; in < digitCount; in += 2) {
    out[at++] = static_cast<uint8_t>((Nibble(hex[in]) << 4) | Nibble(hex[in + 1]));
  }
}
