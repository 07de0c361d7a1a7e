#pragma once
// Sound capture: the stand-in for the wave-in device. Records the default input as
// 16-bit signed little-endian PCM and hands it over in buffers of a fixed size on a
// capture thread of its own, as the sound driver's callback would.
//
// Threads: Open and Close on one thread (the UI thread); the data function runs on the
// capture thread only, and never after Close has returned. Close delivers the last,
// partly filled buffer (as a device reset returns it) before it returns.

#include <cstddef>
#include <functional>
#include <memory>

class WaveIn {
 public:
  // Called with each filled buffer; bytes is at most the buffer size.
  using DataFn = std::function<void(const char* data, size_t bytes)>;
  // Called once when the device fails while recording (capture thread).
  using ErrorFn = std::function<void()>;

  WaveIn();
  ~WaveIn();
  WaveIn(const WaveIn&) = delete;
  WaveIn& operator=(const WaveIn&) = delete;

  // True when the system has at least one sound input.
  static bool HasDevice();

  // Opens the default input at the given format and starts capturing. False when there
  // is no device or it cannot be opened or started; nothing runs then.
  [[nodiscard]] bool Open(int sampleRate, int channels, size_t bufferBytes, DataFn onData,
                          ErrorFn onError = {});
  // Stops capturing; safe to call when not open.
  void Close();
  bool IsOpen() const;

 private:
  class Capture;
  std::unique_ptr<Capture> capture_;
};
