/*
 * Holds two process-wide folder paths, each either set explicitly or worked out on the first
 * request and then kept. One mutex covers both, and the getters return copies, so no caller reads
 * a path while another thread replaces it.
 */
#include "core/log/InstallRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/TextConv.h"

namespace {

std::mutex g_mutex;
// Unset differs from empty: an empty result is stored too and not worked out again.
std::optional<CString> g_root;
std::optional<CString> g_stateRoot;

// Two steps up from the program file: /opt/app/bin/prog gives /opt/app. Empty when the link cannot
// be read.
CString RootOfExecutable() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return CString();
  return Utf8ToCString(exe.parent_path().parent_path().string());
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

CString StateRootOfEnvironment() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // XDG base directories must be absolute; a relative XDG_STATE_HOME is ignored.
  const std::string base =
      state && state[0] == '/' ? std::string(state) : HomeFolder() + "/.local/state";
  return Utf8ToCString(base + "/zalvo");
}

// Stops at one character, so "/" survives, while "/a//" becomes "/a".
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

void SetStateRoot(const CString& root) {
  std::lock_guard lock(g_mutex);
  g_stateRoot = WithoutFinalSeparator(root);
}

CString GetStateRoot() {
  std::lock_guard lock(g_mutex);
  if (!g_stateRoot) g_stateRoot = WithoutFinalSeparator(StateRootOfEnvironment());
  return *g_stateRoot;
}
