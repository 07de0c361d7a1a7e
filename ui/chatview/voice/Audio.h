#pragma once
// CAudio: the program's one voice recorder. Records the default input as 8000 Hz mono
// 16-bit PCM into a WAV file in the user's "temp/Voicetemp/" folder, one second a
// buffer, and stops taking data at 60 s.
//
// Threads: Start, Stop and the accessors on the UI thread; WaveInProc on the capture
// thread. The byte counter and the stop flag are shared; the UI thread reads the
// counter after Stop, when no more data can arrive.

#include <atomic>
#include <cstdint>

#include "core/module/Signal.h"
#include "platform/audio/WaveIn.h"
#include "platform/base/CString.h"

class CAudio {
 public:
  static constexpr int kBufferBytes = 16000;
  static constexpr int64_t kLimitMs = 60000;

  static CAudio& Instance();
  virtual ~CAudio();

  // 0 when recording started, -2 when a recording runs already, -1 when there is no
  // input device or it cannot be opened or started.
  int Start(const CString& sessionId);
  // Stops the device; the last partly filled buffer is written first.
  void Stop();

  bool IsIdle() const { return idle_; }
  const CString& WavPath() const { return wavPath_; }
  const CString& SessionId() const { return sessionId_; }
  int64_t RecordedBytes() const { return recordedBytes_.load(); }
  bool StopFlag() const { return stopFlag_.load(); }

  // The device callback: one filled buffer.
  void WaveInProc(const char* data, size_t bytes);

  // Fired on the UI thread with the recording's session id when the device ends the
  // recording by itself (the input went away).
  Signal<const CString&> StopSignal;

 protected:
  CAudio() = default;
  // A new recording into `path`: counter and stop flag reset.
  void BeginFile(const CString& path);

 private:
  void AppendToFile(const char* data, size_t bytes);
  void OnDeviceError();

  bool idle_ = true;
  CString wavPath_;
  CString sessionId_;
  std::atomic<int64_t> recordedBytes_{0};
  std::atomic<bool> stopFlag_{false};
  WaveIn device_;
};
