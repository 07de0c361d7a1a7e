/*
 * Keeps other users out of the program's files by a umask for what is created later and a chmod
 * for what already exists. UsePrivateFileModes stores the earlier umask in g_userUmask, and
 * RestoreUserUmask does nothing if none was stored. MakePrivateFolder and MakeTreePrivate both
 * change modes through TakeOthersBits.
 */
#include "platform/base/PrivateFiles.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateUmask = 077;
std::atomic<int> g_userUmask{-1};

void TakeOthersBits(const fs::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  // A folder at 0555 becomes 0700, as its owner needs all three bits to work in it; a file at 0644
  // becomes 0600.
  const mode_t tight = folder ? ((mode & ~kPrivateUmask) | S_IRWXU) : (mode & ~kPrivateUmask);
  if (tight != mode) ::chmod(path.c_str(), tight);
}

}  // namespace

void UsePrivateFileModes() {
  const mode_t before = ::umask(kPrivateUmask);
  int expected = -1;
  // Only the first call stores: a second would read back 077 and lose the user's value.
  g_userUmask.compare_exchange_strong(expected, static_cast<int>(before));
}

void RestoreUserUmask() {
  const int kept = g_userUmask.load();
  if (kept >= 0) ::umask(static_cast<mode_t>(kept));
}

bool MakePrivateFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return false;
  TakeOthersBits(folder, true);
  return true;
}

void MakeTreePrivate(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return;
  TakeOthersBits(folder, true);
  // Each folder is listed on its own: the program works in the tree meanwhile, and a
  // folder that goes before it is read is skipped, not the end of the walk.
  std::vector<fs::path> folders{fs::path(folder)};
  while (!folders.empty()) {
    const fs::path current = std::move(folders.back());
    folders.pop_back();
    std::error_code listError;
    fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, listError);
    for (const fs::directory_iterator end; !listError && it != end; it.increment(listError)) {
      std::error_code statError;
      const fs::file_status status = it->symlink_status(statError);
      if (statError || fs::is_symlink(status)) continue;
      const bool isFolder = fs::is_directory(status);
      // Done before the folder is listed, so one its owner could not read can be opened by then.
      TakeOthersBits(it->path(), isFolder);
      if (isFolder) folders.push_back(it->path());
    }
  }
}
