// Finds and loads libzalvo_audio.so once, beside the program's own libraries (the
// install root's lib/, build/lib for the program in build/bin), then in the build tree
// for test programs elsewhere in it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace zalvo_audio {
namespace {

constexpr char kLibrary[] = "libzalvo_audio.so";
constexpr char kEntry[] = "ZalvoAudioBackend";

std::vector<std::string> Candidates() {
  std::vector<std::string> paths;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    paths.push_back(dir + "../lib/" + kLibrary);
  }
#ifdef ZALVO_AUDIO_MODULE_DIR
  paths.push_back(std::string(ZALVO_AUDIO_MODULE_DIR "/") + kLibrary);
#endif
  return paths;
}

Backend* Load() {
  std::string errors;
  for (const std::string& path : Candidates()) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      errors += std::string(" ") + dlerror();
      continue;
    }
    using Entry = Backend* (*)();
    if (auto entry = reinterpret_cast<Entry>(dlsym(library, kEntry))) return entry();
    errors += " " + path + ": no " + kEntry;
  }
  std::fprintf(stderr, "the sound library could not be loaded:%s\n", errors.c_str());
  return nullptr;
}

}  // namespace

Backend* LoadedBackend() {
  static Backend* const backend = Load();  // never unloaded, as Qt's sound threads may run
  return backend;
}

}  // namespace zalvo_audio
