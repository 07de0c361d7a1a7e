/*
 * Checks Base64 encoding and decoding against fixed vectors, at line breaks, on refused input and
 * by round trip. Both functions return 1 on success and 0 on refusal, and write through an output
 * parameter. Several tests fill that output with "stale" first, so a result that was appended, or
 * not cleared on refusal, would show.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/Base64.h"
#include "platform/base/TextConv.h"

namespace {

std::string Encode(const std::string& bytes) {
  CString out(u"stale");
  EXPECT_EQ(Base64EncodeToString(static_cast<int>(bytes.size()), out,
                                 reinterpret_cast<const uint8_t*>(bytes.data())),
            1);
  return CStringToUtf8(out);
}

TEST(Base64EncodeToString, KnownVectors) {
  // The last case gives its length explicitly because it ends in a zero byte. Its 24 bits split
  // into 63, 63, 56 and 0, hence "//4A".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded) << plain;
}

TEST(Base64EncodeToString, BreaksLinesAfter76CharactersButNotAtTheEnd) {
  // 57 bytes are 19 groups of three, and 19 * 4 = 76 characters, exactly one full line.
  const std::string line57(57, 'x');
  const std::string one = Encode(line57);
  EXPECT_EQ(one.size(), 76u);
  EXPECT_EQ(one.find('\r'), std::string::npos);

  // The 58th byte opens a second line: 76 characters, CR LF, then one padded group of four.
  const std::string two = Encode(std::string(58, 'x'));
  ASSERT_EQ(two.size(), 76u + 2 + 4);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.substr(78), "eA==");

  const std::string three = Encode(std::string(57 * 3, 'x'));
  EXPECT_EQ(three.size(), 76u * 3 + 2 * 2) << "no CR LF after the last full line";
  EXPECT_NE(three.substr(three.size() - 2), "\r\n");
}

TEST(Base64EncodeToString, RejectsMissingBytes) {
  CString out(u"stale");
  EXPECT_EQ(Base64EncodeToString(3, out, nullptr), 0);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(Base64EncodeToString(-1, out, reinterpret_cast<const uint8_t*>("abc")), 0);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(Base64DecodeToBytes, RoundTripsEveryLengthAcrossLineBreaks) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(7);
  // Starts at 1 because the decoder refuses empty text. Length 300 fills five lines (285 bytes)
  // and leaves 15 bytes for a sixth.
  for (int length = 1; length <= 300; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    CString text;
    ASSERT_EQ(Base64EncodeToString(length, text, reinterpret_cast<const uint8_t*>(bytes.data())),
              1);
    std::string back("stale");
    ASSERT_EQ(Base64DecodeToBytes(text, back), 1);
    EXPECT_EQ(back, bytes) << "length " << length;
  }
}

TEST(Base64DecodeToBytes, SkipsCharactersOutsideTheAlphabet) {
  // Seven sextets hold 42 bits, so "Zm9vYmE" yields five bytes and drops two bits.
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"Zm9v\r\nYmFy", "foobar"}, {u" Zm 9v Yg== ", "foob"},
      {u"Zm9vYmE", "fooba"},                    // unpadded: the whole bytes of the last group
      {u"Zm\u4e2d9v", "foo"},      {u"Z", ""},  // one sextet holds no whole byte
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    EXPECT_EQ(Base64DecodeToBytes(text, out), 1);
    EXPECT_EQ(out, expected) << CStringToUtf8(text);
  }
  std::string out("stale");
  // Empty text returns 0, unlike "Z" above, which returns 1 with no bytes.
  EXPECT_EQ(Base64DecodeToBytes(CString(), out), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
