// What the program writes is the user's alone, and what it starts for the user is not.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/PrivateFiles.h"
#include "platform/base/UserProgram.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(PrivateFiles, MakeTreePrivate_TakesOthersBitsOffEverythingButLinkTargets) {
  QTemporaryDir dir;
  const fs::path root = fs::path(dir.path().toStdString()) / "Zalvo";
  fs::create_directories(root / "accounts" / "alice#d");
  std::ofstream(root / "accounts" / "publicConfig.ini") << "x";
  std::ofstream(root / "accounts" / "alice#d" / "Im.db") << "x";
  std::ofstream(root / "tool.sh") << "x";
  const fs::path outside = fs::path(dir.path().toStdString()) / "outside.txt";
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, root / "link.txt");
  for (const fs::path& p : {root, root / "accounts", root / "accounts" / "alice#d"})
    ::chmod(p.c_str(), 0755);
  ::chmod((root / "accounts" / "publicConfig.ini").c_str(), 0644);
  ::chmod((root / "accounts" / "alice#d" / "Im.db").c_str(), 0666);
  ::chmod((root / "tool.sh").c_str(), 0755);
  ::chmod(outside.c_str(), 0644);

  MakeTreePrivate(root.string());

  const struct {
    fs::path path;
    mode_t mode;
  } cases[] = {
      {root, 0700},
      {root / "accounts", 0700},
      {root / "accounts" / "alice#d", 0700},
      {root / "accounts" / "publicConfig.ini", 0600},
      {root / "accounts" / "alice#d" / "Im.db", 0600},
      {root / "tool.sh", 0700},
      // A link is not followed: what it points at is not the program's.
      {outside, 0644},
  };
  for (const auto& c : cases) EXPECT_EQ(ModeOf(c.path), c.mode) << c.path;
  // A missing folder is nothing to do.
  MakeTreePrivate((root / "missing").string());
  EXPECT_FALSE(fs::exists(root / "missing"));
}

// A folder the walk cannot read (gone meanwhile, as the program works in the tree, or
// no descriptor left) is skipped: it must not end the walk before the rest.
TEST(PrivateFiles, MakeTreePrivate_AFolderThatCannotBeRead_TheRestIsStillMadePrivate) {
  QTemporaryDir dir;
  const fs::path root = fs::path(dir.path().toStdString()) / "Zalvo";
  fs::create_directories(root / "deep" / "1" / "2" / "3" / "4" / "5");
  for (int i = 0; i < 10; ++i) fs::create_directories(root / ("z" + std::to_string(i)) / "inner");
  std::vector<fs::path> folders{root};
  for (const auto& e : fs::recursive_directory_iterator(root)) folders.push_back(e.path());
  for (const fs::path& f : folders) ::chmod(f.c_str(), 0755);

  // Two descriptors more than are open now: listing one folder at a time needs one, a
  // walk that holds every folder above it open runs out halfway down.
  std::vector<int> open;
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    open.push_back(std::stoi(e.path().filename().string()));  // the listing's own too
  std::sort(open.begin(), open.end());
  rlim_t limit = 0;
  for (int free = 0; free < 2; ++limit)
    if (!std::binary_search(open.begin(), open.end(), static_cast<int>(limit))) ++free;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit tight = before;
  tight.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  MakeTreePrivate(root.string());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  for (const fs::path& f : folders) EXPECT_EQ(ModeOf(f), 0700u) << f;
}

TEST(PrivateFiles, MakePrivateFolder_CreatesTheFolderForTheUserAlone) {
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString()) / "state" / "zalvo" / "Log";
  const mode_t before = ::umask(022);
  EXPECT_TRUE(MakePrivateFolder(folder.string()));
  ::umask(before);
  EXPECT_EQ(ModeOf(folder), 0700u);
  std::ofstream(fs::path(dir.path().toStdString()) / "file") << "x";
  EXPECT_FALSE(MakePrivateFolder((fs::path(dir.path().toStdString()) / "file").string()));
}

// Files the program creates get 0600; a program started for the user gets the user's
// umask back, so that what the user's programs save is not hidden from others.
TEST(PrivateFiles, UmaskIsPrivateForTheProgramAndTheUsersForWhatItStarts) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const mode_t before = ::umask(022);
  UsePrivateFileModes();
  std::ofstream(root / "ours.txt") << "x";
  fs::create_directory(root / "ours");
  EXPECT_EQ(ModeOf(root / "ours.txt"), 0600u);
  EXPECT_EQ(ModeOf(root / "ours"), 0700u);

  const fs::path out = root / "umask.txt";
  ASSERT_TRUE(
      StartUserProgram("sh", {"-c", "umask > \"$1\"", "sh", QString::fromStdString(out.string())}));
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text, "0022\n");
  EXPECT_FALSE(StartUserProgram("zalvo-no-such-program", {}));
  EXPECT_FALSE(
      StartUserProgram("sh", {"-c", "true"}, QString::fromStdString((root / "missing").string())));
  ::umask(before);
}

}  // namespace
