#include "platform/audio/WavePlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstring>

#include "platform/audio/AudioBackend.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"

namespace {

uint32_t Le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86 and ARM Linux are little-endian, as the file is
}
uint16_t Le16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

struct Pcm {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  QByteArray samples;
};

// Walks the chunks; the data chunk's size is cut to what the file holds.
bool ParseWave(const QByteArray& file, Pcm* out) {
  if (file.size() < 12 || std::memcmp(file.constData(), "RIFF", 4) != 0 ||
      std::memcmp(file.constData() + 8, "WAVE", 4) != 0) {
    return false;
  }
  qsizetype pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= file.size()) {
    const char* chunk = file.constData() + pos;
    const uint32_t size = Le32(chunk + 4);
    const qsizetype body = pos + 8;
    const qsizetype avail = file.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || avail < 16) return false;
      const char* f = file.constData() + body;
      if (Le16(f) != 1) return false;  // PCM only
      out->channels = Le16(f + 2);
      out->rate = static_cast<int>(Le32(f + 4));
      out->bits = Le16(f + 14);
      haveFormat = out->channels > 0 && out->channels <= 8 && out->rate > 0 &&
                   out->rate <= 192000 && (out->bits == 8 || out->bits == 16);
      if (!haveFormat) return false;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      const qsizetype take = std::min<qsizetype>(size, avail);
      const int frame = out->channels * out->bits / 8;
      out->samples = file.mid(body, take - take % frame);
      return true;
    }
    pos = body + size + (size & 1);
  }
  return false;
}

UINT g_nextDeviceId = 1;

}  // namespace

struct WavePlayer::State {
  UINT deviceId = 0;
  Pcm pcm;
  std::unique_ptr<zalvo_audio::Output> output;  // in the sound library (AudioBackend.h)
  HWND notify = nullptr;
  bool notified = false;
  QElapsedTimer clock;  // since the output started playing
};

WavePlayer::WavePlayer() = default;
WavePlayer::~WavePlayer() { Close(); }

bool WavePlayer::HasDevice() {
  zalvo_audio::Backend* backend = zalvo_audio::LoadedBackend();
  return backend && backend->HasOutput();
}

int WavePlayer::Open(const CString& path) {
  Close();
  QFile file(QString::fromStdString(CStringToUtf8(path)));
  if (!file.open(QIODevice::ReadOnly)) return kCannotRead;
  // Voice clips are short (a minute is under 1 MB); a file that is not small is no clip.
  if (file.size() > (256 << 20)) return kNotWave;
  auto state = std::make_unique<State>();
  if (!ParseWave(file.readAll(), &state->pcm)) return kNotWave;
  state->deviceId = g_nextDeviceId++;
  if (g_nextDeviceId == 0) g_nextDeviceId = 1;
  state_ = std::move(state);
  return kOk;
}

int WavePlayer::Play(HWND notify) {
  if (!state_) return kNotOpen;
  State& s = *state_;
  zalvo_audio::Backend* backend = zalvo_audio::LoadedBackend();
  if (!backend) return kNoDevice;
  s.output.reset();
  s.notify = notify;
  s.notified = false;
  State* raw = &s;
  const UINT id = s.deviceId;
  s.clock.start();
  s.output = backend->StartOutput(s.pcm.rate, s.pcm.channels, s.pcm.bits, s.pcm.samples, [raw, id] {
    raw->notified = true;
    if (raw->notify) (void)PostMessage(raw->notify, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, id);
  });
  return s.output ? kOk : kNoDevice;
}

int64_t WavePlayer::LengthMs() const {
  if (!state_) return 0;
  const Pcm& p = state_->pcm;
  const int64_t perSecond = static_cast<int64_t>(p.rate) * p.channels * p.bits / 8;
  return perSecond > 0 ? static_cast<int64_t>(p.samples.size()) * 1000 / perSecond : 0;
}

int64_t WavePlayer::PositionMs() const {
  // The sink's own count of processed time runs in its device format, not ours, so the
  // position is the time played since the start.
  if (!state_ || !state_->output) return 0;
  if (state_->notified) return LengthMs();
  return std::min<int64_t>(state_->clock.elapsed(), LengthMs());
}

void WavePlayer::Close() {
  if (!state_) return;
  state_->output.reset();  // stops without a notice
  state_.reset();
}

UINT WavePlayer::DeviceId() const { return state_ ? state_->deviceId : 0; }
