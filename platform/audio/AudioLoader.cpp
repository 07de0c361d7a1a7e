/*
 * Resolves the backend through the library's entry point once and keeps the answer, a failure
 * included; PreloadBackend makes the same call on a detached thread, so a caller arriving
 * meanwhile waits for that load instead of starting another.
 */
#include "platform/audio/AudioBackend.h"

#include <mutex>
#include <thread>

#include "platform/base/ProgramLibrary.h"

namespace zalvo_audio {

Backend* LoadedBackend() {
  // Never unloaded, as Qt's sound threads may still run.
  static Backend* const backend = [] {
    using Entry = Backend* (*)();
    auto entry = reinterpret_cast<Entry>(LoadProgramLibraryEntry("libzalvo_audio.so", "ZalvoAudioBackend"));
    return entry ? entry() : nullptr;
  }();
  return backend;
}

void PreloadBackend() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread([] { LoadedBackend(); }).detach(); });
}

}  // namespace zalvo_audio
