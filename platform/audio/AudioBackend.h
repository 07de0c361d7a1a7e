#pragma once
// The sound library (libzalvo_audio.so): Qt Multimedia and the sound server's libraries
// behind a small interface, loaded with the first sound the program makes or asks
// about, so starting the program maps none of them.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

namespace zalvo_audio {

// A running capture; destroying it stops it, after the last, partly filled buffer was
// handed over (unless the device failed). What is handed over is as long as the capture
// ran, whatever the device's latency: audio ahead of that time is left out, and audio of
// it that does not arrive soon after the stop is silence.
class Capture {
 public:
  virtual ~Capture() = default;
};

// PCM samples being played; destroying it stops them without a further notice.
class Output {
 public:
  virtual ~Output() = default;
};

// A sound file through Qt's sound effect or media player.
class Sound {
 public:
  virtual ~Sound() = default;
  virtual void Play() = 0;
  virtual void Stop() = 0;
};

class Backend {
 public:
  virtual bool HasInput() = 0;
  virtual bool HasOutput() = 0;
  // Captures the default input as 16-bit PCM in buffers of bufferBytes on a thread of
  // its own (onData and onError run there). Null when it cannot start.
  virtual std::unique_ptr<Capture> StartCapture(int rate, int channels, size_t bufferBytes,
                                                std::function<void(const char*, size_t)> onData,
                                                std::function<void()> onError) = 0;
  // Plays the samples (8-bit unsigned or 16-bit signed) to the default output; onPlayedOut
  // runs once on the calling thread when all were played. Null when there is no output
  // or it refused the format.
  virtual std::unique_ptr<Output> StartOutput(int rate, int channels, int bits, const QByteArray& samples,
                                              std::function<void()> onPlayedOut) = 0;
  // A short sound (QSoundEffect) and a media file (QMediaPlayer), looped or once.
  virtual std::unique_ptr<Sound> NewEffect(const QString& file) = 0;
  virtual std::unique_ptr<Sound> NewMedia(const QString& file, bool loop) = 0;

 protected:
  ~Backend() = default;
};

// Loads the library on the first call (then the same answer); null when it cannot be
// loaded, which the callers treat as a machine without sound devices.
Backend* LoadedBackend();
// Loads it on a thread of its own, so that a first recording starts as soon as asked.
void PreloadBackend();

}  // namespace zalvo_audio
