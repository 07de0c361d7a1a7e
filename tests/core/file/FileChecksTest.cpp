/*
 * Checks the file helpers for size, deletion, existence, creation and locks on real files in a
 * scratch folder. Failures must give a plain result, 0 or false, and for size and deletion also a
 * log entry, which LogCapture collects. The lock tests hold locks from outside the helper, through
 * a second open or a second process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file/FileChecks.h"
#include "tests/core/file/LogCapture.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace {

class FileChecksTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(FileChecksTest, GetFileSize64_SizeOfAFile) {
  ScratchFolder::Write(folder_.Sub("five.bin"), "12345");
  EXPECT_EQ(GetFileSize64(folder_.File("five.bin")), 5);
  ScratchFolder::Write(folder_.Sub("empty.bin"), "");
  EXPECT_EQ(GetFileSize64(folder_.File("empty.bin")), 0);
}

// Zero is also the size of an empty file, so only the log tells a failure from one.
TEST_F(FileChecksTest, GetFileSize64_FailureIsLoggedAndGivesZero) {
  LogCapture log;
  EXPECT_EQ(GetFileSize64(folder_.File("missing.bin")), 0);
  EXPECT_NE(log.Text().find("GetFileSize Error: (" + folder_.Sub("missing.bin").string() +
                            ")\r\n 1 2 No such file or directory"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(GetFileSize64(folder_.Dir()), 0);  // a folder is not a file
  // 21 is EISDIR on Linux, as 2 above is ENOENT.
  EXPECT_NE(log.Text().find(" 2 21 Is a directory"), std::string::npos) << log.Text();
}

TEST_F(FileChecksTest, DeleteFileLogged_DeletesAndLogsAFailure) {
  LogCapture log;
  ScratchFolder::Write(folder_.Sub("old.tmp"), "x");
  DeleteFileLogged(folder_.File("old.tmp"));
  EXPECT_FALSE(std::filesystem::exists(folder_.Sub("old.tmp")));
  EXPECT_EQ(log.Text(), "");

  // The file is already gone, so this second call fails with code 2 and must log it along with the
  // path.
  DeleteFileLogged(folder_.File("old.tmp"));
  EXPECT_NE(log.Text().find(
                "Delete file fail  Code: 2 \r\n Path: " + folder_.Sub("old.tmp").string() + " "),
            std::string::npos)
      << log.Text();
}

TEST_F(FileChecksTest, FileExists_OnlyForReadableFiles) {
  ScratchFolder::Write(folder_.Sub("a.txt"), "x");
  EXPECT_EQ(FileExists(folder_.File("a.txt")), 1);
  EXPECT_EQ(FileExists(folder_.File("b.txt")), 0);
  EXPECT_EQ(FileExists(folder_.Dir()), 0);
  if (::geteuid() != 0) {  // root reads everything
    ::chmod(folder_.Sub("a.txt").c_str(), 0);
    EXPECT_EQ(FileExists(folder_.File("a.txt")), 0);
  }
}

TEST_F(FileChecksTest, EnsureFileExists_CreatesEmptyAndNeverTruncates) {
  EXPECT_EQ(EnsureFileExists(folder_.File("new.ini")), 1);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("new.ini")), "");
  ScratchFolder::Write(folder_.Sub("old.ini"), "[A]\r\nk=v\r\n");
  EXPECT_EQ(EnsureFileExists(folder_.File("old.ini")), 1);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("old.ini")), "[A]\r\nk=v\r\n");
  // Missing parent folders are not created, so the call fails.
  EXPECT_EQ(EnsureFileExists(folder_.File("no/such/folder.ini")), 0);
  EXPECT_EQ(EnsureFileExists(folder_.Dir()), 0);
}

TEST_F(FileChecksTest, IsFileLocked_FreeFileIsNotLockedMissingFileIs) {
  ScratchFolder::Write(folder_.Sub("doc.txt"), "x");
  EXPECT_FALSE(IsFileLocked(folder_.File("doc.txt")));
  // A file that cannot be opened counts as locked, so true does not prove that somebody holds it.
  EXPECT_TRUE(IsFileLocked(folder_.File("missing.txt")));
  EXPECT_TRUE(IsFileLocked(folder_.Dir()));
}

TEST_F(FileChecksTest, IsFileLocked_HeldByAnotherOpenWithFlock) {
  ScratchFolder::Write(folder_.Sub("doc.txt"), "x");
  // A flock lock belongs to the open file, not to the process, so this second open conflicts with
  // the helper's even inside one process. The lock is only a shared one, and that must be enough
  // to count as locked.
  const int holder = ::open(folder_.Sub("doc.txt").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  EXPECT_TRUE(IsFileLocked(folder_.File("doc.txt")));
  ::close(holder);
  EXPECT_FALSE(IsFileLocked(folder_.File("doc.txt")));
}

// Another program holding a record lock, as office programs do.
TEST_F(FileChecksTest, IsFileLocked_HeldByAnotherProcessWithARecordLock) {
  ScratchFolder::Write(folder_.Sub("doc.txt"), "x");
  // The child writes to ready once it has tried the lock; the parent writes to release when the
  // child may go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // Record locks belong to a process and never conflict within it, so the holder has to be another
  // process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(folder_.Sub("doc.txt").c_str(), O_RDWR);
    // Zeroed, so start and length are 0, which covers the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    // Blocks the child with the lock held until the parent has made its check.
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  // Waits for the child's report, so the check below cannot run before the lock is in place.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_TRUE(IsFileLocked(folder_.File("doc.txt")));
  (void)!::write(release[1], "x", 1);
  // The lock goes away when the child exits, so the parent waits for that before it expects the
  // file to be free.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(IsFileLocked(folder_.File("doc.txt")));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
