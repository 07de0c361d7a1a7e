/*
 * Checks that gzip files are inflated to exactly their original bytes, by name inside the current
 * user folder or by full paths, and that missing, damaged or unwritable files give false.
 */
#include <Poco/DeflatingStream.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/app/ProcessGlobals.h"
#include "core/archive/GunzipUserFile.h"
#include "tests/core/archive/ArchiveTestFolder.h"

namespace {

std::string Gzip(const std::string& text) {
  std::ostringstream packed;
  {
    Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater << text;
    // Writes the last compressed data and the gzip trailer; without it the packed text would be
    // incomplete.
    deflater.close();
  }
  return packed.str();
}

// About 99 KB of rows with quoted commas and CRLF ends, so a lost block or a changed line end
// shows in the comparison.
std::string Digest() {
  std::string csv = "type,id,name\r\n";
  for (int i = 0; i < 5000; ++i) csv += "#,,m" + std::to_string(i) + ",\"Li, Lei\"\r\n";
  return csv;
}

class GunzipUserFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCurrentUserFolder(ToCString(folder.path())); }
  // The user folder is process-wide, so it is cleared before the temporary folder is deleted.
  void TearDown() override { SetCurrentUserFolder(CString()); }

  ArchiveTestFolder folder;
};

}  // namespace

TEST_F(GunzipUserFileTest, InflatesIntoUserFolder) {
  const std::string csv = Digest();
  folder.Write("OrgDigest.csv.gz", Gzip(csv));
  // An existing target must be replaced, with none of its old text left.
  folder.Write("OrgDigest.csv", "stale and longer than nothing");
  ASSERT_TRUE(GunzipUserFile(u"OrgDigest.csv.gz", u"OrgDigest.csv"));
  // Compared inside EXPECT_TRUE so that a failure doesn't print both long texts.
  EXPECT_TRUE(ReadWhole(folder / "OrgDigest.csv") == csv);
}

TEST_F(GunzipUserFileTest, MissingSource_FailsAndMakesNoTarget) {
  EXPECT_FALSE(GunzipUserFile(u"OrgDigest.csv.gz", u"OrgDigest.csv"));
  EXPECT_FALSE(std::filesystem::exists(folder / "OrgDigest.csv"));
}

TEST_F(GunzipUserFileTest, DamagedSource_Fails) {
  const std::string packed = Gzip(Digest());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = packed;
  // Changes four bits in the middle and leaves the gzip header intact, so the damage must be found
  // while inflating or by the checksum.
  flipped[packed.size() / 2] ^= 0x55;
  const Case cases[] = {
      {"plain text", "type,id,name\r\n"},
      {"cut in half", packed.substr(0, packed.size() / 2)},
      {"byte changed", flipped},
  };
  for (const Case& c : cases) {
    folder.Write("in.gz", c.bytes);
    EXPECT_FALSE(GunzipUserFile(u"in.gz", u"out.csv")) << c.name;
  }
}

TEST(GunzipFile, FullPaths) {
  ArchiveTestFolder folder;
  folder.Write("a.gz", Gzip("hello"));
  ASSERT_TRUE(GunzipFile(ToCString(folder / "a.gz"), ToCString(folder / "a.txt")));
  EXPECT_EQ(ReadWhole(folder / "a.txt"), "hello");
  // The target's folder doesn't exist and isn't created, so a good source still fails.
  EXPECT_FALSE(GunzipFile(ToCString(folder / "a.gz"), ToCString(folder / "no/such/a.txt")));
}
