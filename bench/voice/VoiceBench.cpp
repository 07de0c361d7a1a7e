// Voice clips: encode and decode speed of the converters (audio seconds per CPU
// second) beside the AMR-NB library called directly on the same samples in memory, and
// the time from the release of the record button to the message handed on (stopping,
// converting a recording of 3 s and of 59 s, building the message).
//
//   build/bench/voice/bench_voice

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "platform/base/TextConv.h"
#include "session/records/ImMsg.h"
#include "ui/chatview/fragments/MessageItems.h"
#include "ui/chatview/voice/AmrWav.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<int16_t> Tone(int seconds) {
  std::vector<int16_t> s(static_cast<size_t>(seconds) * 8000);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0) + 2000 * std::sin(2 * M_PI * 1234 * i / 8000.0));
  return s;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const std::string h = voice::WavHeader(samples.size() * 2);
  std::fwrite(h.data(), 1, h.size(), f);
  std::fwrite(samples.data(), 2, samples.size(), f);
  std::fclose(f);
}

// The library alone: frames in memory, no files.
double DirectEncode(const std::vector<int16_t>& samples, std::vector<unsigned char>& out) {
  const double start = CpuSeconds();
  void* enc = Encoder_Interface_init(0);
  unsigned char frame[64];
  out.clear();
  for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
    const int n = Encoder_Interface_Encode(enc, MR122, &samples[i], frame, 0);
    out.insert(out.end(), frame, frame + n);
  }
  Encoder_Interface_exit(enc);
  return CpuSeconds() - start;
}

double DirectDecode(const std::vector<unsigned char>& frames) {
  const double start = CpuSeconds();
  void* dec = Decoder_Interface_init();
  short pcm[160];
  for (size_t i = 0; i + 32 <= frames.size(); i += 32) Decoder_Interface_Decode(dec, &frames[i], pcm, 0);
  Decoder_Interface_exit(dec);
  return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zalvo-bench-voice";
  std::filesystem::create_directories(dir);
  const int kSeconds = 60;
  const int kRounds = 5;
  const std::vector<int16_t> samples = Tone(kSeconds);
  const std::string wav = (dir / "in.wav").string();
  const std::string amr = (dir / "out.amr").string();
  const std::string back = (dir / "back.wav").string();
  WriteWav(wav, samples);

  double ours = 1e9, direct = 1e9, oursDec = 1e9, directDec = 1e9;
  std::vector<unsigned char> frames;
  for (int r = 0; r < kRounds; ++r) {
    double t = CpuSeconds();
    ConvertWavToAmr(Utf8ToCString(amr), Utf8ToCString(wav));
    ours = std::min(ours, CpuSeconds() - t);
    direct = std::min(direct, DirectEncode(samples, frames));
    std::filesystem::remove(back);
    t = CpuSeconds();
    ConvertAmrToWav(Utf8ToCString(back), Utf8ToCString(amr));
    oursDec = std::min(oursDec, CpuSeconds() - t);
    directDec = std::min(directDec, DirectDecode(frames));
  }
  std::printf("AMR-NB 12.2 kbit/s, %d s of audio, best of %d (audio seconds per CPU second):\n", kSeconds, kRounds);
  std::printf("  encode  ConvertWavToAmr (files) %8.1f   | opencore-amr directly (memory) %8.1f\n",
              kSeconds / ours, kSeconds / direct);
  std::printf("  decode  ConvertAmrToWav (files) %8.1f   | opencore-amr directly (memory) %8.1f\n",
              kSeconds / oursDec, kSeconds / directDec);

  // Release of the button to the message handed on: what FinishVoiceRecord does after
  // the device stopped (conversion, removal of the recording, the message's item).
  for (int seconds : {3, 59}) {
    std::vector<double> ms;
    for (int r = 0; r < kRounds; ++r) {
      WriteWav(wav, Tone(seconds));
      const auto start = std::chrono::steady_clock::now();
      ConvertWavToAmr(Utf8ToCString(amr), Utf8ToCString(wav));
      std::filesystem::remove(wav);
      ImMsg msg;
      msg.CItems.push_back(VoiceItem(Utf8ToCString(amr), seconds * 1000));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("release -> message handed on, %2d s recording: median %.1f ms (max %.1f) | the encoder alone %.1f ms\n",
                seconds, ms[ms.size() / 2], ms.back(), direct * 1000.0 * seconds / kSeconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
