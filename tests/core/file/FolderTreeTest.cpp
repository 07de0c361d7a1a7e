/*
 * Checks counting, emptying, listing and copying of folder trees against real folders on disk.
 * Most tests build the same small tree with MakeTree inside the fixture's scratch folder, run the
 * function under test and then look at the disk. Paths from folder_.Sub go to std::filesystem,
 * while text from folder_.File goes to the function under test. TreeOf reduces a tree to a set of
 * names and contents, so two trees compare equal whatever order the directories are read in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/file/FolderTree.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// root/a.txt, root/.hidden, root/sub/b.txt, root/sub/deeper/c.txt, root/empty/
void MakeTree(const fs::path& root) {
  // Missing parents are created as well, so root itself need not exist. The folders must come
  // first because the files are written into them.
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / "empty");
  ScratchFolder::Write(root / "a.txt", "a");
  ScratchFolder::Write(root / ".hidden", "h");
  ScratchFolder::Write(root / "sub" / "b.txt", "b");
  ScratchFolder::Write(root / "sub" / "deeper" / "c.txt", "c");
}

std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // A folder is stored as "empty/" and a file as "sub/b.txt=b", so a comparison also notices
    // missing empty folders and changed contents.
    entries.insert(e.is_directory() ? rel + "/" : rel + "=" + ScratchFolder::Read(e.path()));
  }
  return entries;
}

class FolderTreeTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(FolderTreeTest, CountFiles_CountsFilesNotFolders) {
  MakeTree(folder_.Sub("t"));
  // Only files directly in the folder count: a.txt and .hidden give 2, while b.txt and c.txt lie
  // deeper.
  EXPECT_EQ(CountFiles(folder_.File("t")), 2);
  EXPECT_EQ(CountFiles(folder_.File("t/")), 2);
  EXPECT_EQ(CountFiles(folder_.File("t/sub")), 1);
  EXPECT_EQ(CountFiles(folder_.File("missing")), 0);
}

TEST_F(FolderTreeTest, DeleteDirectoryContents_EmptiesTheTreeAndKeepsTheFolder) {
  MakeTree(folder_.Sub("t"));
  DeleteDirectoryContents(folder_.File("t/"));
  EXPECT_TRUE(fs::is_directory(folder_.Sub("t")));
  EXPECT_TRUE(fs::is_empty(folder_.Sub("t")));
}

TEST_F(FolderTreeTest, DeleteDirectoryContents_RemovesLinksButNotWhatTheyPointTo) {
  MakeTree(folder_.Sub("outside"));
  fs::create_directories(folder_.Sub("t"));
  // The link leads to a full folder outside the tree. A deletion that followed it would empty that
  // folder too.
  fs::create_directory_symlink(folder_.Sub("outside"), folder_.Sub("t/link"));
  DeleteDirectoryContents(folder_.File("t"));
  EXPECT_TRUE(fs::is_empty(folder_.Sub("t")));
  // Seven entries are the folders sub, sub/deeper and empty plus the four files.
  EXPECT_EQ(TreeOf(folder_.Sub("outside")).size(), 7u);
}

TEST_F(FolderTreeTest, CollectFilesRecursive_AppendsEveryFileDepthFirst) {
  MakeTree(folder_.Sub("t"));
  // The entry put in beforehand shows that results are appended and the list is not cleared: 1 + 4
  // files = 5.
  std::vector<CString> files{u"kept"};
  CollectFilesRecursive(folder_.File("t"), files);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], u"kept");
  std::set<std::string> got;
  for (size_t i = 1; i < files.size(); ++i) got.insert(U8(files[i]));
  const std::string root = folder_.Sub("t").string();
  EXPECT_EQ(got, (std::set<std::string>{root + "/a.txt", root + "/.hidden", root + "/sub/b.txt",
                                        root + "/sub/deeper/c.txt"}));
  // Depth first: the files below "sub" come together.
  const auto b = std::find(files.begin(), files.end(), CString(Utf8ToCString(root + "/sub/b.txt")));
  const auto c =
      std::find(files.begin(), files.end(), CString(Utf8ToCString(root + "/sub/deeper/c.txt")));
  // Directory order is unspecified, so either file may come first; only their distance of 1 is
  // fixed.
  EXPECT_EQ(std::abs(static_cast<int>(b - c)), 1);
}

TEST_F(FolderTreeTest, CopyDirectory_CopiesTheWholeTreeWithEmptyFolders) {
  MakeTree(folder_.Sub("src"));
  // Neither pack nor pack/into exists yet, so the copy has to create the whole chain of target
  // folders.
  EXPECT_EQ(CopyDirectory(folder_.File("src"), folder_.File("pack/into/dst"), false), 1);
  EXPECT_EQ(TreeOf(folder_.Sub("pack/into/dst")), TreeOf(folder_.Sub("src")));
}

TEST_F(FolderTreeTest, CopyDirectory_EmptySourceFolderGivesOne) {
  fs::create_directories(folder_.Sub("src"));
  EXPECT_EQ(CopyDirectory(folder_.File("src/"), folder_.File("dst/"), true), 1);
  EXPECT_TRUE(fs::is_directory(folder_.Sub("dst")));
}

TEST_F(FolderTreeTest, CopyDirectory_ExistingTargetFile) {
  MakeTree(folder_.Sub("src"));
  fs::create_directories(folder_.Sub("dst/sub"));
  ScratchFolder::Write(folder_.Sub("dst/sub/b.txt"), "old");
  // With true as the last argument an existing target file makes the copy return 0 and keeps its
  // old text; with false the file is overwritten.
  EXPECT_EQ(CopyDirectory(folder_.File("src"), folder_.File("dst"), true), 0);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("dst/sub/b.txt")), "old");
  EXPECT_EQ(CopyDirectory(folder_.File("src"), folder_.File("dst"), false), 1);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("dst/sub/b.txt")), "b");
}

TEST_F(FolderTreeTest, CopyDirectory_RefusesEmptyMissingAndSelfContainingSources) {
  MakeTree(folder_.Sub("src"));
  EXPECT_EQ(CopyDirectory(u"", folder_.File("dst"), false), 0);
  EXPECT_EQ(CopyDirectory(folder_.File("missing"), folder_.File("dst"), false), 0);
  // A target inside its own source is refused, as the copy would otherwise keep meeting its own
  // output.
  EXPECT_EQ(CopyDirectory(folder_.File("src"), folder_.File("src/inner/copy"), false), 0);
  EXPECT_EQ(CopyDirectory(folder_.File("src/"), folder_.File("src"), false), 0);
  EXPECT_FALSE(fs::exists(folder_.Sub("src/inner")));
}

// Each entry lands under its own name in the target, also where the source's path
// text comes back inside the tree.
TEST_F(FolderTreeTest, CopyDirectory_SourceTextInsideTheTreeIsNotReplaced) {
  // The relative source text "src/" occurs twice in src/sub/src/f.txt. Replacing both would give
  // dst/sub/dst/f.txt instead of dst/sub/src/f.txt.
  fs::create_directories(folder_.Sub("src/sub/src"));
  ScratchFolder::Write(folder_.Sub("src/sub/src/f.txt"), "f");
  const fs::path cwd = fs::current_path();
  fs::current_path(folder_.path());
  const int result = CopyDirectory(u"src/", u"dst/", false);
  // The working directory belongs to the whole process, so it is put back before the checks.
  fs::current_path(cwd);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("dst/sub/src/f.txt")), "f");
  EXPECT_FALSE(fs::exists(folder_.Sub("dst/sub/dst")));
}

}  // namespace
