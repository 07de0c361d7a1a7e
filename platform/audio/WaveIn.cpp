#include "platform/audio/WaveIn.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <future>
#include <string>

// The source lives on its own thread with its own event loop, so capture goes on while
// the UI thread is busy or in a modal loop.
class WaveIn::Capture : public QThread {
 public:
  Capture(int rate, int channels, size_t bufferBytes, DataFn onData, ErrorFn onError)
      : rate_(rate), channels_(channels), bufferBytes_(bufferBytes),
        onData_(std::move(onData)), onError_(std::move(onError)) {}

  bool Start() {
    std::future<bool> started = startedPromise_.get_future();
    start();
    return started.get();
  }

  void Stop() {
    quit();
    wait();
  }

 protected:
  void run() override {
    QAudioFormat format;
    format.setSampleRate(rate_);
    format.setChannelCount(channels_);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() || !device.isFormatSupported(format)) {
      startedPromise_.set_value(false);
      return;
    }
    QAudioSource source(device, format);
    source.setBufferSize(static_cast<qsizetype>(bufferBytes_ > 3200 ? 3200 : bufferBytes_));
    QIODevice* io = source.start();
    if (!io || source.error() != QAudio::NoError) {
      startedPromise_.set_value(false);
      return;
    }
    bool failed = false;
    QObject::connect(io, &QIODevice::readyRead, [&] { Drain(io); });
    QObject::connect(&source, &QAudioSource::stateChanged, [&](QAudio::State state) {
      if (state == QAudio::StoppedState && source.error() != QAudio::NoError && !failed) {
        failed = true;
        if (onError_) onError_();
      }
    });
    startedPromise_.set_value(true);
    exec();
    Drain(io);
    source.stop();
    // The last, partly filled buffer, as a device reset returns it.
    if (!pending_.empty() && !failed) onData_(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  void Drain(QIODevice* io) {
    const QByteArray data = io->readAll();
    size_t offset = 0;
    while (offset < static_cast<size_t>(data.size())) {
      const size_t room = bufferBytes_ - pending_.size();
      const size_t take = std::min(room, static_cast<size_t>(data.size()) - offset);
      pending_.append(data.constData() + offset, take);
      offset += take;
      if (pending_.size() == bufferBytes_) {
        onData_(pending_.data(), pending_.size());
        pending_.clear();
      }
    }
  }

  const int rate_;
  const int channels_;
  const size_t bufferBytes_;
  DataFn onData_;
  ErrorFn onError_;
  std::string pending_;
  std::promise<bool> startedPromise_;
};

WaveIn::WaveIn() = default;
WaveIn::~WaveIn() { Close(); }

bool WaveIn::HasDevice() { return !QMediaDevices::audioInputs().isEmpty(); }

bool WaveIn::Open(int sampleRate, int channels, size_t bufferBytes, DataFn onData, ErrorFn onError) {
  if (capture_ || bufferBytes == 0 || !onData) return false;
  auto capture = std::make_unique<Capture>(sampleRate, channels, bufferBytes, std::move(onData),
                                           std::move(onError));
  if (!capture->Start()) {
    capture->wait();
    return false;
  }
  capture_ = std::move(capture);
  return true;
}

void WaveIn::Close() {
  if (!capture_) return;
  capture_->Stop();
  capture_.reset();
}

bool WaveIn::IsOpen() const { return capture_ != nullptr; }
