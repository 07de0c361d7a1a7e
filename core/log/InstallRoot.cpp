#include "core/log/InstallRoot.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/base/TextConv.h"

namespace {

std::mutex g_mutex;
std::optional<CString> g_root;

CString RootOfExecutable() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return CString();
  return Utf8ToCString(exe.parent_path().parent_path().string());
}

CString WithoutFinalSeparator(CString root) {
  while (root.GetLength() > 1 && root[root.GetLength() - 1] == u'/') {
    root = root.Left(root.GetLength() - 1);
  }
  return root;
}

}  // namespace

void SetInstallRoot(const CString& root) {
  std::lock_guard lock(g_mutex);
  g_root = WithoutFinalSeparator(root);
}

CString GetInstallRoot() {
  std::lock_guard lock(g_mutex);
  if (!g_root) g_root = RootOfExecutable();
  return *g_root;
}
