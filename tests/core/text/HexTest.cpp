/*
 * Checks conversion between bytes and hexadecimal digits in both directions. The table tests give
 * the converter a buffer longer than the result and filled with a marker, so that a write past the
 * end shows. The last test sends all 256 byte values through both functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/Hex.h"

namespace {

struct ToHexCase {
  std::vector<uint8_t> bytes;
  int digits;
  std::string expected;
};

TEST(BytesToHex, WritesUpperCaseDigitsWithoutTerminator) {
  const ToHexCase cases[] = {
      {{0x0F, 0xA0}, 4, "0FA0"}, {{0x00, 0xFF, 0x7B}, 6, "00FF7B"},
      {{0xAB, 0xCD}, 2, "AB"},   // only the first digitCount/2 bytes
      {{0xAB, 0xCD}, 3, "ABC"},  // an odd count ends with a high nibble
      {{0xAB}, 0, ""},
  };
  for (const ToHexCase& c : cases) {
    // Two spare characters serve as the guard: for 3 digits the buffer is five '#', and the last
    // two must survive.
    std::string out(c.digits + 2, '#');
    BytesToHex(c.digits, out.data(), c.bytes.data());
    EXPECT_EQ(out.substr(0, c.digits), c.expected);
    EXPECT_EQ(out.substr(c.digits), "##") << "nothing is written past the digits";
  }
}

struct FromHexCase {
  std::string hex;
  std::vector<uint8_t> expected;
};

TEST(HexToBytes, PacksDigitsHighNibbleFirst) {
  // An odd count n fills (n + 1) / 2 bytes, as though a 0 stood in front: "123" gives 01 23.
  const FromHexCase cases[] = {
      {"0fa0", {0x0F, 0xA0}}, {"0FA0", {0x0F, 0xA0}},         {"1", {0x01}},
      {"F 0", {0x0F, 0x00}},  // odd: first digit is the low nibble of byte 0; blank reads as 0
      {"  ", {0x00}},         {"aBcDeF", {0xAB, 0xCD, 0xEF}}, {"123", {0x01, 0x23}},
  };
  for (const FromHexCase& c : cases) {
    // The extra byte keeps 0xEE unless the converter writes too far.
    std::vector<uint8_t> out(c.expected.size() + 1, 0xEE);
    HexToBytes(out.data(), c.hex.data(), static_cast<int>(c.hex.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.expected) << c.hex;
    EXPECT_EQ(out.back(), 0xEE) << c.hex << ": wrote past its bytes";
  }
}

TEST(HexToBytes, ReadsBackWhatBytesToHexWrote) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::string hex(512, '\0');
  BytesToHex(512, hex.data(), bytes.data());
  std::vector<uint8_t> back(256);
  HexToBytes(back.data(), hex.data(), 512);
  EXPECT_EQ(back, bytes);
}

}  // namespace
