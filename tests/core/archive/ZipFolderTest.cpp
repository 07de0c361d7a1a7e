/*
 * Packs small folder trees with ZipFolder and opens the result with Poco's own zip reader, so the
 * check does not depend on the code under test. ReadZip turns an archive into a map from entry
 * name to content, which lets a test compare names, nesting and data in one step. The other cases
 * cover an archive placed inside the folder it packs, a tree with no files, and failures.
 */
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/archive/ZipFolder.h"
#include "tests/core/archive/ArchiveTestFolder.h"

namespace {

// Entry name -> content of every file entry of the archive.
std::map<std::string, std::string> ReadZip(const std::filesystem::path& zip) {
  std::ifstream in(zip, std::ios::binary);
  Poco::Zip::ZipArchive archive(in);
  std::map<std::string, std::string> entries;
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
    // Folder entries are skipped, so the map says nothing about whether the archive has them.
    if (!it->second.isFile()) continue;
    EXPECT_EQ(it->second.getCompressionMethod(), Poco::Zip::ZipCommon::CM_DEFLATE) << it->first;
    // Each entry gets its own stream, since reading an entry to its end would leave a shared one
    // in a used-up state for the next.
    std::ifstream data(zip, std::ios::binary);
    Poco::Zip::ZipInputStream entry(data, it->second);
    entries[it->first] =
        std::string(std::istreambuf_iterator<char>(entry), std::istreambuf_iterator<char>());
  }
  return entries;
}

using Entries = std::map<std::string, std::string>;

}  // namespace

TEST(ZipFolder, EntriesKeepTheirFolders) {
  ArchiveTestFolder folder;
  folder.Write("pack/a.log", "top a");
  // A long run of one letter compresses very well, which is what makes the size limit at the end
  // of the test meaningful: stored as is, this file alone would take 20000 bytes.
  folder.Write("pack/sub/b.log", std::string(20000, 'b'));
  folder.Write("pack/sub/deeper/a.log", "deeper a");
  auto zip = folder / "out.zip";

  ASSERT_TRUE(ZipFolder(ToCString(folder / "pack"), ToCString(zip)));
  // Names are relative to the packed folder, without "pack/", and use "/". The two files called
  // a.log stay apart by their folder.
  EXPECT_EQ(ReadZip(zip), (Entries{{"a.log", "top a"},
                                   {"sub/b.log", std::string(20000, 'b')},
                                   {"sub/deeper/a.log", "deeper a"}}));
  EXPECT_LT(std::filesystem::file_size(zip), 2000u);  // deflated
}

TEST(ZipFolder, ArchiveInsideFolder_LeavesItselfOut) {
  ArchiveTestFolder folder;
  folder.Write("pack/Log/2024-01-01.log", "log");
  // The target already exists as plain text before the first run. It must be replaced, and neither
  // the old nor the new UC.zip may appear as an entry.
  folder.Write("pack/UC.zip", "an older pack of the same name");
  auto zip = folder / "pack/UC.zip";

  ASSERT_TRUE(ZipFolder(ToCString(folder / "pack"), ToCString(zip)));
  EXPECT_EQ(ReadZip(zip), (Entries{{"Log/2024-01-01.log", "log"}}));
  // Run again now that the archive exists: still only the log.
  ASSERT_TRUE(ZipFolder(ToCString(folder / "pack"), ToCString(zip)));
  EXPECT_EQ(ReadZip(zip), (Entries{{"Log/2024-01-01.log", "log"}}));
}

TEST(ZipFolder, EmptyFolder_GivesEmptyArchive) {
  ArchiveTestFolder folder;
  // The tree holds a folder but no file, and packing it still counts as success.
  std::filesystem::create_directories(folder / "pack/empty");
  auto zip = folder / "out.zip";
  ASSERT_TRUE(ZipFolder(ToCString(folder / "pack"), ToCString(zip)));
  EXPECT_TRUE(ReadZip(zip).empty());
}

TEST(ZipFolder, Failures_ReturnFalse) {
  ArchiveTestFolder folder;
  folder.Write("pack/a.log", "a");
  EXPECT_FALSE(ZipFolder(ToCString(folder / "missing"), ToCString(folder / "out.zip")));
  // The parent folders of the archive do not exist, and ZipFolder is expected to fail instead of
  // creating them.
  EXPECT_FALSE(ZipFolder(ToCString(folder / "pack"), ToCString(folder / "no/such/out.zip")));
  if (geteuid() != 0) {  // root reads any file
    auto locked = folder.Write("pack/locked.log", "secret");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // One unreadable file fails the whole call, although a.log beside it could be packed.
    EXPECT_FALSE(ZipFolder(ToCString(folder / "pack"), ToCString(folder / "out.zip")));
  }
}
