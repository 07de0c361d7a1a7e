/*
 * Opens the file, then tries a flock lock without waiting and, if it gets one, releases it and
 * asks for conflicting record locks.
 */
#include "platform/shell/FileLockProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/TextConv.h"

bool IsLockedByAnotherProgram(const CString& path) {
  const std::string file = CStringToUtf8(path);
  // O_NONBLOCK keeps the open from waiting on something other than a regular file, which fstat
  // then sorts out.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  bool locked = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    locked = true;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    locked = true;
  } else {
    ::flock(fd, LOCK_UN);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    // A length of 0 reaches to the end of the file, however far it grows.
    probe.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = true;
  }
  ::close(fd);
  return locked;
}
