#pragma once
// Sound playback: the stand-in for the wave-audio device of the media control
// interface. Opens a PCM WAV file, plays it to the default output and posts
// MM_MCINOTIFY (wParam MCI_NOTIFY_SUCCESSFUL, lParam the device id) to a window once
// the whole file has played; reports position and length in milliseconds.
//
// Threads: one thread with a running event loop (the UI thread) for every call.

#include <cstdint>
#include <memory>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

constexpr UINT MM_MCINOTIFY = 953;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 1;

class WavePlayer {
 public:
  enum Error : int {
    kOk = 0,
    kNoDevice = 1,     // no sound output, or it refused the format
    kCannotRead = 2,   // the file is missing or unreadable
    kNotWave = 3,      // not a RIFF/WAVE file with 8- or 16-bit PCM data
    kNotOpen = 4,      // Play before a successful Open
  };

  WavePlayer();
  ~WavePlayer();
  WavePlayer(const WavePlayer&) = delete;
  WavePlayer& operator=(const WavePlayer&) = delete;

  static bool HasDevice();

  // Reads the file; any earlier file is closed first.
  [[nodiscard]] int Open(const CString& path);
  // Starts playing from the start; the notice goes to `notify` when it has played out.
  [[nodiscard]] int Play(HWND notify);
  // 0 before Play; never beyond LengthMs.
  int64_t PositionMs() const;
  int64_t LengthMs() const;
  // Stops and forgets the file; no notice is posted for it afterwards. One posted just
  // before may still arrive: it carries the clip's id, which DeviceId no longer returns.
  void Close();
  // Changes with every Open; 0 when nothing is open.
  UINT DeviceId() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
