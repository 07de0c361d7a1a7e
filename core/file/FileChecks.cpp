/*
 * Asks the system about single paths: the path is converted to UTF-8, handed to a system call or
 * probe, and the outcome becomes a return value or a log line. The functions share no state, and
 * descriptors opened here are closed again before the return. An answer describes the moment of
 * the call, so the file may have changed by the time the caller acts on it.
 */
#include "core/file/FileChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/log/Log.h"
#include "platform/base/TextConv.h"
#include "platform/shell/FileLockProbe.h"

namespace {

// Why GetFileSize64 failed: the open, or what was opened.
constexpr int kCauseOpen = 1;
constexpr int kCauseNotAFile = 2;

CString SystemMessage(int error) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return Utf8ToCString(text ? text : "");
}

}  // namespace

int64_t GetFileSize64(const CString& path) {
  const std::string file = CStringToUtf8(path);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int cause = kCauseOpen;
  int error = errno;
  if (fd >= 0) {
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    // When fstat worked but this is no regular file, errno holds nothing useful, so EISDIR is
    // logged, for a device as well as a folder.
    error = ok ? EISDIR : errno;
    ::close(fd);
    if (ok && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
    cause = kCauseNotAFile;
  }
  LogPrint(u"GetFileSize Error: (%s)\n %d %d %s", path, cause, error, SystemMessage(error));
  return 0;
}

void DeleteFileLogged(const CString& path) {
  const std::string file = CStringToUtf8(path);
  if (::unlink(file.c_str()) == 0) return;
  LogPrint(u"Delete file fail  Code: %d \n Path: %s ", errno, path);
}

int FileExists(const CString& path) {
  const std::string file = CStringToUtf8(path);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  const bool file_like = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return file_like ? 1 : 0;
}

int EnsureFileExists(const CString& path) {
  const std::string file = CStringToUtf8(path);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

bool IsFileLocked(const CString& path) { return IsLockedByAnotherProgram(path); }

bool PathTaken(const CString& path) {
  std::error_code error;
  const bool exists =
      std::filesystem::exists(std::filesystem::symlink_status(CStringToUtf8(path), error));
  // An error other than "no such file", for instance a folder that may not be searched, counts as
  // taken.
  return exists || (error && error != std::errc::no_such_file_or_directory);
}
