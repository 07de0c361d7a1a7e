/*
 * Records sound into a WAV file whose header is brought up to date with each buffer: Start picks a
 * new path and opens the device, whose callback counts the bytes and appends them. Reaching the
 * limit only drops data; the device stays open until Stop, which is also needed after StopSignal
 * before Start accepts again.
 */
#include "ui/chatview/voice/Audio.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/chatview/voice/AmrWav.h"

CAudio& CAudio::Instance() {
  static CAudio* audio = new CAudio;  // lives until the program ends, as its device
  return *audio;
}

CAudio::~CAudio() { device_.Close(); }

int CAudio::Start(const CString& sessionId) {
  if (!idle_) return -2;
  if (!WaveIn::HasDevice()) {
    LogText(u"Audio error : No Devs");
    return -1;
  }
  CString userDir;
  if (auto* session = GetModule<IData_UserSession>()) userDir = session->GetLoginInfo().UserDir;
  const CString folder = userDir + u"temp/Voicetemp/";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(CStringToUtf8(folder)), ec);
  // Path, counter and flag are set before the device opens, because its callback uses them on the
  // capture thread.
  BeginFile(CString::Formatted(u"%s%s.wav", folder, NewGuidString()));
  sessionId_ = sessionId;
  const bool opened = device_.Open(
      voice::kSampleRate, 1, kBufferBytes, [this](const char* data, size_t bytes) { WaveInProc(data, bytes); },
      [this] { OnDeviceError(); });
  if (!opened) {
    LogText(u"Audio error : waveInOpen");
    return -1;
  }
  idle_ = false;
  return 0;
}

void CAudio::BeginFile(const CString& path) {
  wavPath_ = path;
  stopFlag_ = false;
  recordedBytes_ = 0;
}

void CAudio::Stop() {
  device_.Close();
  idle_ = true;
}

void CAudio::WaveInProc(const char* data, size_t bytes) {
  if (stopFlag_) return;
  // The count includes the dropped buffer: the 60th full one makes 960000 bytes, 960000 * 1000 /
  // 16000 = 60000 ms, so 59 full buffers reach the file.
  const int64_t total = recordedBytes_ += static_cast<int64_t>(bytes);
  if (total * 1000 / voice::kBytesPerSecond >= kLimitMs) {
    stopFlag_ = true;  // this buffer and every later one are dropped
    return;
  }
  AppendToFile(data, bytes);
}

void CAudio::AppendToFile(const char* data, size_t bytes) {
  const std::string path = CStringToUtf8(wavPath_);
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) {
    f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const std::string header = voice::WavHeader(bytes);
    std::fwrite(header.data(), 1, header.size(), f);
  } else {
    unsigned char riff[4], size[4];
    auto add = [&](long offset, unsigned char* b) {
      std::fseek(f, offset, SEEK_SET);
      if (std::fread(b, 1, 4, f) != 4) return;
      uint64_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      v += bytes;
      if (v > UINT32_MAX) return;  // a size that no longer fits is left as it was
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
      // The read moved the position by 4, and C requires a seek between reading and writing one
      // stream.
      std::fseek(f, offset, SEEK_SET);
      std::fwrite(b, 1, 4, f);
    };
    add(4, riff);
    // The data size is the last 4 of the 46 header bytes.
    add(42, size);
    std::fseek(f, 0, SEEK_END);
  }
  std::fwrite(data, 1, bytes, f);
  std::fclose(f);
}

void CAudio::OnDeviceError() {
  // Capture thread: the signal is the UI thread's.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
    // Stop may have run while this call was queued; then nothing is fired.
    if (!idle_) StopSignal.Fire(sessionId_);
  }, Qt::QueuedConnection);
}
