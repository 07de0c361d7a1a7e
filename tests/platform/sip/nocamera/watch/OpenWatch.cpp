// Preloaded into a child program: writes every path the program opens to standard
// error, one "open: <path>" line each, and opens it as asked.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace {

// Reports the path before the real open runs, so a path whose open then fails is listed too. A
// null path writes no line and still goes on to the real function.
void Note(const char* path) {
  if (!path) return;
  static const char kHead[] = "open: ";
  // The three pieces go out in one writev call, with no stdio buffer or heap use inside the hooked
  // open. For /dev/null that is 6 + 9 + 1 bytes; NoCameraTest matches the six-byte head and cuts
  // it off.
  iovec parts[3] = {{const_cast<char*>(kHead), sizeof(kHead) - 1},
                    {const_cast<char*>(path), std::strlen(path)},
                    {const_cast<char*>("\n"), 1}};
  (void)!writev(STDERR_FILENO, parts, 3);
}

template <typename Fn>
Fn Next(const char* name) {
  // RTLD_NEXT starts the search after this library; calling open by name here would come back to
  // the hook and recurse.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  // The mode argument exists only when a file may be created, so it is read only then. O_TMPFILE
  // contains the O_DIRECTORY bit, hence the comparison with the whole value: O_RDONLY |
  // O_DIRECTORY yields 0 and reads nothing.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int))
                                                                : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Note(path);
  // Looked up on the first call and kept for later ones.
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Note(path);
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Note(path);
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  // A relative path is reported as passed, without dir; the real call still resolves it against
  // dir.
  return next(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  Note(path);
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(dir, path, flags, mode);
}

// The checked forms that fortified builds call.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  Note(path);
  static auto next = Next<int (*)(const char*, int)>("__open_2");
  // These forms carry no mode, and forwarding to the same checked name keeps the C library's own
  // check of the flags.
  return next(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  Note(path);
  static auto next = Next<int (*)(const char*, int)>("__open64_2");
  return next(path, flags);
}

__attribute__((visibility("default"))) int __openat_2(int dir, const char* path, int flags) {
  Note(path);
  static auto next = Next<int (*)(int, const char*, int)>("__openat_2");
  return next(dir, path, flags);
}

__attribute__((visibility("default"))) int __openat64_2(int dir, const char* path, int flags) {
  Note(path);
  static auto next = Next<int (*)(int, const char*, int)>("__openat64_2");
  return next(dir, path, flags);
}

}  // extern "C"
