/*
 * Forwards recording to the sound library's backend: Open keeps the running capture it is given,
 * and Close destroys it, which is what stops the device and hands over the remaining audio.
 */
#include "platform/audio/WaveIn.h"

#include "platform/audio/AudioBackend.h"

// The capture itself runs in the sound library (AudioBackend.h).
class WaveIn::Capture {
 public:
  std::unique_ptr<zalvo_audio::Capture> device;
};

WaveIn::WaveIn() = default;
WaveIn::~WaveIn() { Close(); }

bool WaveIn::HasDevice() {
  zalvo_audio::Backend* backend = zalvo_audio::LoadedBackend();
  return backend && backend->HasInput();
}

bool WaveIn::Open(int sampleRate, int channels, size_t bufferBytes, DataFn onData, ErrorFn onError) {
  // A second Open during a recording is refused, so the running capture stays as it is until
  // Close.
  if (capture_ || bufferBytes == 0 || !onData) return false;
  zalvo_audio::Backend* backend = zalvo_audio::LoadedBackend();
  if (!backend) return false;
  auto capture = std::make_unique<Capture>();
  capture->device = backend->StartCapture(sampleRate, channels, bufferBytes, std::move(onData), std::move(onError));
  if (!capture->device) return false;
  // Stored only once the device runs, so a failed Open leaves IsOpen false.
  capture_ = std::move(capture);
  return true;
}

void WaveIn::Close() {
  if (!capture_) return;
  capture_->device.reset();  // stops, after the last buffer
  capture_.reset();
}

bool WaveIn::IsOpen() const { return capture_ != nullptr; }
