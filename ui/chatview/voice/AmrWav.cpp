#include "ui/chatview/voice/AmrWav.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "platform/base/TextConv.h"

namespace voice {

namespace {
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
}  // namespace

std::string WavHeader(uint64_t dataBytes) {
  if (dataBytes > UINT32_MAX - 38) return std::string();
  std::string h;
  h.reserve(kWavHeaderBytes);
  h += "RIFF";
  Put32(h, static_cast<uint32_t>(38 + dataBytes));
  h += "WAVEfmt ";
  Put32(h, 18);
  Put16(h, 1);  // PCM
  Put16(h, 1);  // mono
  Put32(h, kSampleRate);
  Put32(h, kBytesPerSecond);
  Put16(h, 2);   // block align
  Put16(h, 16);  // bits
  Put16(h, 0);   // extra size
  h += "data";
  Put32(h, static_cast<uint32_t>(dataBytes));
  return h;
}

int AmrFrameBytes(int mode) {
  static constexpr std::array<int, 8> kBytes = {13, 14, 16, 18, 20, 21, 27, 32};
  return mode >= 0 && mode < 8 ? kBytes[static_cast<size_t>(mode)] : 0;
}

}  // namespace voice

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const CString& path, const char* mode) {
  return File(std::fopen(CStringToUtf8(path).c_str(), mode));
}

void Remove(const CString& path) { std::remove(CStringToUtf8(path).c_str()); }

bool ReadExact(std::FILE* f, void* to, size_t n) { return std::fread(to, 1, n, f) == n; }

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Positions `f` at the samples; returns their byte count, or -1 when the file is not
// RIFF/WAVE with an 8000 Hz mono 16-bit PCM format and a data chunk.
int64_t SeekToSamples(std::FILE* f) {
  unsigned char riff[12];
  if (!ReadExact(f, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return -1;
  }
  bool formatOk = false;
  unsigned char chunk[8];
  while (ReadExact(f, chunk, 8)) {
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) return formatOk ? static_cast<int64_t>(size) : -1;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !ReadExact(f, fmt, 16)) return -1;
      formatOk = Le16(fmt) == 1 && Le16(fmt + 2) == 1 && Le32(fmt + 4) == voice::kSampleRate &&
                 Le16(fmt + 14) == 16;
      if (std::fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0) return -1;
    } else if (std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
      return -1;
    }
  }
  return -1;
}

constexpr char kAmrMagic[] = "#!AMR\n";

}  // namespace

int ConvertWavToAmr(const CString& amrPath, const CString& wavPath) {
  File wav = Open(wavPath, "rb");
  if (!wav) return 0;
  File amr = Open(amrPath, "wb");
  if (!amr) return 0;
  const auto fail = [&] {
    amr.reset();
    Remove(amrPath);
    return 0;
  };
  if (std::fwrite(kAmrMagic, 1, 6, amr.get()) != 6) return fail();
  int64_t remaining = SeekToSamples(wav.get());
  if (remaining < 0) return fail();

  void* encoder = Encoder_Interface_init(0);
  if (!encoder) return fail();
  int frames = 0;
  bool ok = true;
  short samples[voice::kSamplesPerFrame];
  unsigned char out[64];
  while (remaining >= static_cast<int64_t>(sizeof samples) && ReadExact(wav.get(), samples, sizeof samples)) {
    remaining -= static_cast<int64_t>(sizeof samples);
    const int bytes = Encoder_Interface_Encode(encoder, MR122, samples, out, 0);
    if (bytes <= 0 || std::fwrite(out, 1, static_cast<size_t>(bytes), amr.get()) != static_cast<size_t>(bytes)) {
      ok = false;
      break;
    }
    ++frames;
  }
  Encoder_Interface_exit(encoder);
  if (!ok || frames == 0 || std::fflush(amr.get()) != 0) return fail();
  if (std::fclose(amr.release()) != 0) {
    Remove(amrPath);
    return 0;
  }
  return frames;
}

namespace {

// A clip read whole (it is small, or refused), and where its frames start. Every frame
// has the first one's size and header byte; bytes before the next such byte are skipped.
struct AmrClip {
  std::string bytes;
  unsigned char header = 0;
  size_t frameBytes = 0;
  std::vector<size_t> frames;  // where each whole frame starts
  bool damaged = false;        // bytes that are no frame of the clip were passed over
};

// Bytes of the frame a header byte starts, the header included: the speech modes, comfort
// noise and "no data"; 0 for a byte that starts no frame (padding bits set, a type
// not in use).
size_t FrameBytesOf(unsigned char header) {
  if (header & 0x83) return 0;
  const int type = (header >> 3) & 0x0F;
  if (type < 8) return static_cast<size_t>(voice::AmrFrameBytes(type));
  if (type == 8) return 6;
  return type == 15 ? 1 : 0;
}

int ReadClip(const CString& amrPath, AmrClip& clip) {
  File amr = Open(amrPath, "rb");
  if (!amr) return voice::kClipUnreadable;
  // The size first: a long clip is refused before any of it is read.
  if (std::fseek(amr.get(), 0, SEEK_END) != 0) return voice::kClipUnreadable;
  const long size = std::ftell(amr.get());
  if (size < 0 || std::fseek(amr.get(), 0, SEEK_SET) != 0) return voice::kClipUnreadable;
  if (size > voice::kMaxClipBytes) return voice::kClipDamaged;
  clip.bytes.resize(static_cast<size_t>(size));
  if (!ReadExact(amr.get(), clip.bytes.data(), clip.bytes.size())) return voice::kClipUnreadable;
  if (clip.bytes.size() < 7 || clip.bytes.compare(0, 6, kAmrMagic, 6) != 0) return voice::kClipDamaged;
  clip.header = static_cast<unsigned char>(clip.bytes[6]);
  clip.frameBytes = static_cast<size_t>(voice::AmrFrameBytes((clip.header >> 3) & 0x0F));
  if (clip.frameBytes == 0) return voice::kClipDamaged;
  const size_t end = clip.bytes.size();
  // A whole frame of any kind (speech, comfort noise, no data) starts here: its size.
  const auto frameAt = [&](size_t at) -> size_t {
    if (at >= end) return 0;
    const size_t bytes = FrameBytesOf(static_cast<unsigned char>(clip.bytes[at]));
    return bytes > 0 && at + bytes <= end ? bytes : 0;
  };
  // Past damage the clip goes on only where two frames of its own mode follow each
  // other (or one ends the file): a header byte met by chance in damaged bytes starts
  // nothing.
  const auto ownFrameAt = [&](size_t at) {
    return at + clip.frameBytes <= end && static_cast<unsigned char>(clip.bytes[at]) == clip.header;
  };
  const auto goesOn = [&](size_t at) {
    return ownFrameAt(at) && (at + clip.frameBytes == end || ownFrameAt(at + clip.frameBytes));
  };
  size_t at = 6;
  while (const size_t bytes = frameAt(at)) {
    clip.frames.push_back(at);
    if (clip.frames.size() > static_cast<size_t>(voice::kMaxClipFrames)) return voice::kClipDamaged;
    const size_t next = at + bytes;
    if (next == end) break;
    if (frameAt(next)) {
      at = next;
      continue;
    }
    clip.damaged = true;
    size_t probe = clip.bytes.find(static_cast<char>(clip.header), next);
    while (probe != std::string::npos && !goesOn(probe))
      probe = clip.bytes.find(static_cast<char>(clip.header), probe + 1);
    if (probe == std::string::npos) break;
    at = probe;
  }
  if (!clip.frames.empty() &&
      clip.frames.back() + FrameBytesOf(static_cast<unsigned char>(clip.bytes[clip.frames.back()])) != end)
    clip.damaged = true;
  return clip.frames.empty() ? voice::kClipDamaged : static_cast<int>(clip.frames.size());
}

}  // namespace

int AmrClipFrames(const CString& amrPath, bool* damaged) {
  AmrClip clip;
  const int frames = ReadClip(amrPath, clip);
  if (damaged) *damaged = clip.damaged;
  return frames;
}

int ConvertAmrToWav(const CString& wavPath, const CString& amrPath, bool* damaged) {
  AmrClip clip;
  const int found = ReadClip(amrPath, clip);
  if (damaged) *damaged = clip.damaged;
  if (found <= 0) return 0;
  short samples[voice::kSamplesPerFrame];
  const std::string header = voice::WavHeader(uint64_t{clip.frames.size()} * sizeof samples);
  if (header.empty()) return 0;
  File wav = Open(wavPath, "wb");
  if (!wav) return 0;
  const auto fail = [&] {
    wav.reset();
    Remove(wavPath);
    return 0;
  };
  if (std::fwrite(header.data(), 1, header.size(), wav.get()) != header.size()) return fail();
  void* decoder = Decoder_Interface_init();
  if (!decoder) return fail();
  bool ok = true;
  for (size_t at : clip.frames) {
    Decoder_Interface_Decode(decoder, reinterpret_cast<const unsigned char*>(clip.bytes.data() + at), samples, 0);
    if (std::fwrite(samples, 1, sizeof samples, wav.get()) != sizeof samples) {
      ok = false;
      break;
    }
  }
  Decoder_Interface_exit(decoder);
  if (!ok || std::fflush(wav.get()) != 0) return fail();
  if (std::fclose(wav.release()) != 0) {
    Remove(wavPath);
    return 0;
  }
  return static_cast<int>(clip.frames.size());
}
