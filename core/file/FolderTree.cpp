/*
 * Handles folder trees by recursion, one directory iterator per level, with failures reported
 * through error codes. Emptying, listing and counting stop quietly when an iterator fails and keep
 * what was done so far, while copying gives up at the first failure and leaves the files already
 * copied in place. IsRealFolder decides for the recursive walks which entries are entered.
 */
#include "core/file/FolderTree.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/TextConv.h"

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const CString& text) { return fs::path(CStringToUtf8(text)); }
CString FromPath(const fs::path& p) { return Utf8ToCString(p.string()); }

// "/a/b/" ends in an empty component, which would spoil the component comparison in CopyDirectory;
// its parent path is "/a/b".
fs::path WithoutFinalSeparator(fs::path p) {
  return p.has_filename() || !p.has_parent_path() ? p : p.parent_path();
}

// A real folder, not a link to one.
bool IsRealFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  // is_directory follows links, so a link to a folder passes it and has to be ruled out
  // separately.
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

void DeleteContents(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (IsRealFolder(*it)) {
      DeleteContents(it->path());
      // Must come after the recursion, because remove only deletes a folder that is empty. A
      // failure is ignored and the walk goes on.
      fs::remove(it->path(), ignored);
    } else {
      fs::remove(it->path(), ignored);  // a link goes, not its target
    }
  }
}

void Collect(const fs::path& folder, std::vector<CString>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (IsRealFolder(*it)) {
      Collect(it->path(), files);
    } else if (!it->is_directory(ignored)) {
      files.push_back(FromPath(it->path()));
    }
  }
}

bool Copy(const fs::path& source, const fs::path& target, bool failIfExists) {
  std::error_code ec;
  fs::create_directories(target, ec);
  // This test decides, not the result of create_directories, so a folder that already existed is
  // fine.
  if (!fs::is_directory(target, ec)) return false;
  for (fs::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    // The entry's place in the target is its name under the target folder.
    const fs::path to = target / it->path().filename();
    std::error_code copyError;
    if (IsRealFolder(*it)) {
      if (!Copy(it->path(), to, failIfExists)) return false;
    } else if (it->is_symlink(copyError) && it->is_directory(copyError)) {
      fs::copy_symlink(it->path(), to, copyError);
      if (copyError) return false;
    } else {
      const auto options =
          failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
      if (!fs::copy_file(it->path(), to, options, copyError) || copyError) return false;
    }
  }
  // A failed iterator becomes the end iterator, so an unreadable source leaves the loop and is
  // reported here.
  return !ec;
}

}  // namespace

int CountFiles(const CString& folder) {
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) ++count;
  }
  return count;
}

void DeleteDirectoryContents(const CString& folder) { DeleteContents(ToPath(folder)); }

void CollectFilesRecursive(const CString& folder, std::vector<CString>& files) {
  Collect(ToPath(folder), files);
}

int CopyDirectory(const CString& source, const CString& target, bool failIfExists) {
  if (source.IsEmpty() || target.IsEmpty()) return 0;
  std::error_code ec;
  if (!fs::is_directory(ToPath(source), ec)) return 0;
  // A target inside the source would copy itself without end.
  const fs::path from = WithoutFinalSeparator(fs::weakly_canonical(ToPath(source), ec));
  const fs::path to = WithoutFinalSeparator(fs::weakly_canonical(ToPath(target), ec));
  if (ec) return 0;
  // True when every component of the source starts the target: "/a/b" refuses "/a/b" and "/a/b/c"
  // but allows "/a/bc", which a plain text prefix test would refuse.
  if (std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end()) return 0;
  return Copy(ToPath(source), ToPath(target), failIfExists) ? 1 : 0;
}
