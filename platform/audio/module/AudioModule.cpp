// The sound library (libzalvo_audio.so): the program's sounds over Qt Multimedia, handed
// out through the one entry point ZalvoAudioBackend.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <future>
#include <string>

#include "platform/audio/AudioBackend.h"

namespace zalvo_audio {
namespace {

using DataFn = std::function<void(const char*, size_t)>;
using ErrorFn = std::function<void()>;

// A thread with its own event loop whose start-up reports whether its device opened:
// Start returns that, and a thread that failed has ended by then.
class DeviceThread : public QThread {
 public:
  bool Start() {
    std::future<bool> started = startedPromise_.get_future();
    start();
    const bool ok = started.get();
    if (!ok) wait();
    return ok;
  }

 protected:
  // Called once from run(), before its event loop.
  void Started(bool ok) { startedPromise_.set_value(ok); }
  // Ends the loop and waits: each subclass calls it first in its destructor, while the
  // members its run() uses still exist.
  void Stop() {
    quit();
    wait();
  }

 private:
  std::promise<bool> startedPromise_;
};

// The source lives on its own thread with its own event loop, so capture goes on while
// the UI thread is busy or in a modal loop.
class CaptureThread : public DeviceThread, public Capture {
 public:
  CaptureThread(int rate, int channels, size_t bufferBytes, DataFn onData, ErrorFn onError)
      : rate_(rate), channels_(channels), bufferBytes_(bufferBytes),
        onData_(std::move(onData)), onError_(std::move(onError)) {}
  ~CaptureThread() override { Stop(); }

 protected:
  void run() override {
    QAudioFormat format;
    format.setSampleRate(rate_);
    format.setChannelCount(channels_);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() || !device.isFormatSupported(format)) {
      Started(false);
      return;
    }
    QAudioSource source(device, format);
    source.setBufferSize(static_cast<qsizetype>(bufferBytes_ > 3200 ? 3200 : bufferBytes_));
    QIODevice* io = source.start();
    if (!io || source.error() != QAudio::NoError) {
      Started(false);
      return;
    }
    bool failed = false;
    QObject::connect(io, &QIODevice::readyRead, [&] { Drain(io, BytesFor(clock_.elapsed())); });
    QObject::connect(&source, &QAudioSource::stateChanged, [&](QAudio::State state) {
      if (state == QAudio::StoppedState && source.error() != QAudio::NoError && !failed) {
        failed = true;
        if (onError_) onError_();
      }
    });
    clock_.start();
    Started(true);
    exec();
    // The recording is as long as it ran. Audio of that time still on its way is waited
    // for a little; a source that hands over ahead of time (a fixed latency of seconds)
    // gives more than that, which is no part of the recording.
    const uint64_t held = BytesFor(clock_.elapsed());
    Drain(io, held);
    QElapsedTimer late;
    late.start();
    while (!failed && Received() < held && late.elapsed() < kLateMs) {
      QThread::msleep(10);  // readAll asks the stream itself: no event is needed
      Drain(io, held);
    }
    source.stop();
    if (failed) return;
    // What never came within the wait is silence: the clip keeps the time it was held.
    queued_.resize(static_cast<size_t>(held - delivered_), '\0');
    while (queued_.size() >= bufferBytes_) Hand(bufferBytes_);
    // The last, partly filled buffer, as a device reset returns it.
    if (!queued_.empty()) Hand(queued_.size());
  }

 private:
  // How long audio of the held time may still take to arrive after the stop.
  static constexpr qint64 kLateMs = 400;
  // At most this much is kept ahead of the time recorded (a source that runs ahead).
  static constexpr qint64 kAheadLimitMs = 5000;

  uint64_t BytesFor(qint64 ms) const {
    const uint64_t frame = static_cast<uint64_t>(channels_) * 2;
    return static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate_) / 1000 * frame;
  }
  uint64_t Received() const { return delivered_ + queued_.size(); }

  void Hand(size_t bytes) {
    onData_(queued_.data(), bytes);
    queued_.erase(0, bytes);
    delivered_ += bytes;
  }

  // Takes what the source has; a buffer is handed over once it is full and its time
  // has passed, so audio handed over ahead of time waits for the time it belongs to.
  // `until`: the end of the time recorded so far, in bytes.
  void Drain(QIODevice* io, uint64_t until) {
    const QByteArray data = io->readAll();
    const uint64_t limit = until + BytesFor(kAheadLimitMs);
    const uint64_t room = limit > Received() ? limit - Received() : 0;
    queued_.append(data.constData(), static_cast<size_t>(std::min<uint64_t>(room, data.size())));
    while (queued_.size() >= bufferBytes_ && delivered_ + bufferBytes_ <= until) Hand(bufferBytes_);
  }

  const int rate_;
  const int channels_;
  const size_t bufferBytes_;
  DataFn onData_;
  ErrorFn onError_;
  QElapsedTimer clock_;   // from the start of the capture
  std::string queued_;    // received, not handed over yet
  uint64_t delivered_ = 0;
};

// The samples as the sink pulls them, never "at end". Qt's PulseAudio sink answers a
// buffer underflow with its source at end by asking the server to drain the stream on
// its own behalf, and nothing withdraws that request when the sink is destroyed: an
// answer that comes after (the clip is closed as soon as it has played out) is
// delivered to the freed sink and crashes the program. Not at end, the sink reaches its
// idle state through running out of data and asks for no such drain; the end is when
// every sample has been handed over.
class ClipSource : public QBuffer {
 public:
  bool atEnd() const override { return false; }
  bool HandedOver() const { return pos() >= size(); }
};

// The sink lives on its own thread with its own event loop, as the source does: Qt's
// sink is fed from its thread's timer, so a busy UI thread (a burst of messages, a page
// being laid out) would leave gaps of silence in the clip. The end is reported on the
// thread that started it.
class SinkOutput : public DeviceThread, public Output {
 public:
  SinkOutput(const QAudioDevice& device, const QAudioFormat& format, const QByteArray& samples,
             std::function<void()> onPlayedOut)
      : device_(device), format_(format), samples_(samples), onPlayedOut_(std::move(onPlayedOut)) {}
  ~SinkOutput() override { Stop(); }

 protected:
  void run() override {
    ClipSource buffer;
    buffer.setData(samples_);
    buffer.open(QIODevice::ReadOnly);
    QAudioSink sink(device_, format_);
    // Well ahead, so a loaded machine that keeps this process waiting leaves no gap in
    // the clip. The server splits what is asked for between the device and the stream:
    // of a quarter second only some 0.14 s waited in the stream, and a stall of 0.3 s
    // was heard. Of two seconds (what the server gives a stream that asks for nothing)
    // about one waits there, and a clip starts as soon as before.
    sink.setBufferSize(format_.bytesForDuration(2000000));
    bool played = false;
    QObject::connect(&sink, &QAudioSink::stateChanged, &sink, [&](QAudio::State st) {
      // Idle with the whole buffer read is the end; idle earlier is an underrun.
      if (st == QAudio::IdleState && buffer.HandedOver() && !played) {
        played = true;
        // The sink has taken the last samples but still holds what it has not played:
        // the end is reported when that has been heard too.
        const qsizetype queued = std::max<qsizetype>(0, sink.bufferSize() - sink.bytesFree());
        const int ms = static_cast<int>(format_.durationForBytes(static_cast<qint32>(queued)) / 1000);
        QTimer::singleShot(ms, &sink, [this] {
          // Dropped with its context when the output is destroyed first.
          if (onPlayedOut_) QMetaObject::invokeMethod(&owner_, onPlayedOut_, Qt::QueuedConnection);
        });
      }
    });
    sink.start(&buffer);
    const bool ok = sink.error() == QAudio::NoError;
    Started(ok);
    if (!ok) return;
    exec();
    sink.disconnect();
    sink.stop();
  }

 private:
  const QAudioDevice device_;
  const QAudioFormat format_;
  const QByteArray samples_;
  std::function<void()> onPlayedOut_;
  QObject owner_;  // of the thread that started the output
};

class EffectSound : public Sound {
 public:
  explicit EffectSound(const QString& file) { effect_.setSource(QUrl::fromLocalFile(file)); }
  void Play() override { effect_.play(); }
  void Stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

class MediaSound : public Sound {
 public:
  MediaSound(const QString& file, bool loop) {
    player_.setAudioOutput(&output_);
    if (loop) player_.setLoops(QMediaPlayer::Infinite);
    player_.setSource(QUrl::fromLocalFile(file));
  }
  void Play() override { player_.play(); }
  void Stop() override { player_.stop(); }

 private:
  QAudioOutput output_;  // outlives the player, which refers to it
  QMediaPlayer player_;
};

class QtBackend : public Backend {
 public:
  bool HasInput() override { return !QMediaDevices::audioInputs().isEmpty(); }
  bool HasOutput() override { return !QMediaDevices::audioOutputs().isEmpty(); }

  std::unique_ptr<Capture> StartCapture(int rate, int channels, size_t bufferBytes, DataFn onData,
                                        ErrorFn onError) override {
    auto capture = std::make_unique<CaptureThread>(rate, channels, bufferBytes, std::move(onData),
                                                   std::move(onError));
    if (!capture->Start()) return nullptr;
    return capture;
  }

  std::unique_ptr<Output> StartOutput(int rate, int channels, int bits, const QByteArray& samples,
                                      std::function<void()> onPlayedOut) override {
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format)) return nullptr;
    auto output = std::make_unique<SinkOutput>(device, format, samples, std::move(onPlayedOut));
    if (!output->Start()) return nullptr;
    return output;
  }

  std::unique_ptr<Sound> NewEffect(const QString& file) override { return std::make_unique<EffectSound>(file); }
  std::unique_ptr<Sound> NewMedia(const QString& file, bool loop) override {
    return std::make_unique<MediaSound>(file, loop);
  }
};

}  // namespace
}  // namespace zalvo_audio

extern "C" __attribute__((visibility("default"))) zalvo_audio::Backend* ZalvoAudioBackend() {
  static zalvo_audio::QtBackend* backend = new zalvo_audio::QtBackend;  // lives for the process
  return backend;
}
