/*
 * Checks the exact bytes SignalSafeWriter puts out for numbers and copied files. Written gives a
 * writer the descriptor of a temporary file, lets the caller's function write, and returns the
 * file's content for comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/crash/SignalSafeWriter.h"

namespace {

// What the writes made by fill() leave in a file.
template <typename Fill>
std::string Written(Fill fill) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  SignalSafeWriter out(file.handle());
  fill(out);
  // The writer moved the shared file offset to the end, so reading has to start over from the
  // beginning.
  file.seek(0);
  return file.readAll().toStdString();
}

TEST(SignalSafeWriterTest, Numbers_AreWrittenInFull) {
  struct Case {
    int64_t dec;
    std::string decText;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-42, "-42"},
               {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
               {std::numeric_limits<int64_t>::min(), "-9223372036854775808"}};
  // The smallest value is the hard one: its magnitude, 2^63, does not fit in int64_t, so plain
  // negation would overflow.
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&](SignalSafeWriter& w) { w.Dec(c.dec); }), c.decText);
  }
  EXPECT_EQ(Written([](SignalSafeWriter& w) { w.Hex(0); }), "0x0");
  EXPECT_EQ(Written([](SignalSafeWriter& w) { w.Hex(0xbeef, 8); }), "0x0000beef");
  EXPECT_EQ(Written([](SignalSafeWriter& w) { w.Hex(UINT64_MAX, 16); }), "0xffffffffffffffff");
  // The second argument is a minimum number of digits. 8 pads beef to 0000beef, while 40 is
  // limited to the 16 digits that 64 bits can fill.
  EXPECT_EQ(Written([](SignalSafeWriter& w) { w.Hex(UINT64_MAX, 40); }), "0xffffffffffffffff");
}

TEST(SignalSafeWriterTest, File_CopiesWholeFileAndSkipsMissingOne) {
  QTemporaryFile source;
  ASSERT_TRUE(source.open());
  const std::string big(10000, 'q');
  source.write(big.data(), static_cast<qint64>(big.size()));
  // The writer opens the file by its path, so bytes still in Qt's buffer would be missing from the
  // copy.
  source.flush();
  const std::string path = source.fileName().toStdString();
  EXPECT_EQ(Written([&](SignalSafeWriter& w) { w.Text("a").File(path.c_str()).Text("b"); }),
            "a" + big + "b");
  // A file that cannot be opened adds nothing, and the chain goes on to the next Text.
  EXPECT_EQ(Written([](SignalSafeWriter& w) { w.Text("a").File("/nonexistent/x").Text("b"); }),
            "ab");
}

}  // namespace
