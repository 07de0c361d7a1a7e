/*
 * Tries each candidate path in turn and returns the first address found, printing the collected
 * errors only if none works.
 */
#include "platform/base/ProgramLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

void* LoadProgramLibraryEntry(const char* fileName, const char* entry) {
  std::vector<std::string> paths;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink writes no terminating null, so the length comes from n.
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    paths.push_back(dir + "../lib/" + fileName);
  }
#ifdef ZALVO_LIBRARY_DIR
  paths.push_back(std::string(ZALVO_LIBRARY_DIR "/") + fileName);
#endif
  std::string errors;
  for (const std::string& path : paths) {
    // RTLD_NOW makes unresolved functions fail here, where the next path can still be tried, not
    // at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      errors += std::string(" ") + dlerror();
      continue;
    }
    if (void* address = dlsym(library, entry)) return address;
    errors += " " + path + ": no " + entry;
  }
  std::fprintf(stderr, "%s could not be loaded:%s\n", fileName, errors.c_str());
  return nullptr;
}
