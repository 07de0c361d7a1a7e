/*
 * Gives the archive tests a temporary folder that is deleted when the object goes out of scope,
 * with helpers to write files into it, read files whole and turn paths into CString.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/TextConv.h"

// A fresh temporary folder, removed with its contents at the end.
class ArchiveTestFolder {
 public:
  ArchiveTestFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-archive-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, so the pattern must be a writable string.
    path_ = mkdtemp(pattern.data());
  }
  ~ArchiveTestFolder() {
    std::error_code ignored;
    // A test may have taken rights from the folder; without them its contents could not be
    // deleted. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file (making its folders) and returns its full path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned. Binary mode keeps bytes as given.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline CString ToCString(const std::filesystem::path& path) { return Utf8ToCString(path.string()); }

// A file that can't be opened reads as an empty string.
inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
