#include "platform/shell/MakeSureDirectoryPathExists.h"

#include <filesystem>

#include "platform/base/TextConv.h"

bool MakeSureDirectoryPathExists(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  if (slash < 0) return true;   // a bare name lies in the current folder
  if (slash == 0) return true;  // the root
  const std::filesystem::path folder(CStringToUtf8(path.Left(slash)));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}
