/*
 * Runs ParseByteRange over a table of Range header texts and file sizes: each row says whether the
 * range is valid and, if it is, which first and last byte, both inclusive, it must give.
 */
#include <gtest/gtest.h>

#include "filetransfer/server/ByteRange.h"

namespace {

struct RangeCase {
  const char* header;
  int64_t size;
  bool valid;
  int64_t first;
  int64_t last;
};

TEST(ByteRangeTest, ParseByteRange_Table) {
  // For 1000 bytes, bytes=-100 means the last hundred, 900 to 999. An end past the file is cut to
  // 999, but a start at 1000 is invalid. An empty file gives last as -1, one before first.
  const RangeCase cases[] = {
      {"", 1000, true, 0, 999},
      {"bytes=0-", 1000, true, 0, 999},
      {"bytes=100-", 1000, true, 100, 999},
      {"bytes=0-99", 1000, true, 0, 99},
      {"bytes=-100", 1000, true, 900, 999},
      {"bytes=-5000", 1000, true, 0, 999},
      {"bytes=0-5000", 1000, true, 0, 999},
      {"bytes=999-999", 1000, true, 999, 999},
      {"bytes=10-20,30-40", 1000, true, 10, 20},
      {"bytes= 5 - 9 ", 1000, true, 5, 9},
      {"bytes=1000-", 1000, false, 0, 0},
      {"bytes=5000-6000", 1000, false, 0, 0},
      {"items=0-99", 1000, false, 0, 0},
      {"bytes=", 1000, false, 0, 0},
      {"bytes=5", 1000, false, 0, 0},
      {"bytes=-", 1000, false, 0, 0},
      {"bytes=9-3", 1000, false, 0, 0},
      {"bytes=-0", 1000, false, 0, 0},
      {"bytes=a-b", 1000, false, 0, 0},
      {"bytes=-1-5", 1000, false, 0, 0},
      {"bytes=0x10-", 1000, false, 0, 0},
      {"bytes=99999999999999999999999-", 1000, false, 0, 0},
      {"bytes=0-99999999999999999999999", 1000, false, 0, 0},
      {"bytes=9223372036854775807-", 1000, false, 0, 0},
      {"bytes=0-", 0, true, 0, -1},
      {"bytes=7-", 0, true, 0, -1},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange range = ParseByteRange(c.header, c.size);
    EXPECT_EQ(range.Valid, c.valid);
    // The zeros in an invalid row are only fillers and are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(range.First, c.first);
    EXPECT_EQ(range.Last, c.last);
  }
}

}  // namespace
