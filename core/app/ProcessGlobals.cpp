/*
 * Holds two process-wide strings behind one mutex, shared by their getters and setters.
 */
#include "core/app/ProcessGlobals.h"

#include <mutex>

namespace {

std::mutex g_mutex;
CString g_version;
CString g_userFolder;

CString Get(const CString& value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The result is built before the lock is released, so it cannot see a half-written value.
  return value;
}

void Set(CString& value, const CString& v) {
  std::lock_guard<std::mutex> lock(g_mutex);
  value = v;
}

}  // namespace

CString ProgramVersionText() { return Get(g_version); }
void SetProgramVersionText(const CString& version) { Set(g_version, version); }

CString CurrentUserFolder() { return Get(g_userFolder); }
void SetCurrentUserFolder(const CString& folder) { Set(g_userFolder, folder); }
