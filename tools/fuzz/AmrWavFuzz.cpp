// Fuzz target: any bytes as a received voice clip (AMR) and as a recording (WAV),
// through both converters on files. A clip is decoded only when the frame count agrees
// with what the decoder takes and stays under the longest clip; every WAV made has the
// header of its own size; an encoded recording reads back as a clip of as many frames.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/TextConv.h"
#include "ui/chatview/voice/AmrWav.h"

namespace {

namespace fs = std::filesystem;

fs::path& Scratch() {
  static fs::path dir;
  return dir;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The WAV file of `frames` decoded frames: its size and both header sizes agree.
void CheckWav(const fs::path& path, int frames) {
  const std::string wav = ReadAll(path);
  const size_t data = static_cast<size_t>(frames) * voice::kSamplesPerFrame * 2;
  if (wav.size() != voice::kWavHeaderBytes + data) Fail("WAV size differs from its frames");
  if (wav.compare(0, 4, "RIFF") != 0 || Le32(wav, 4) != wav.size() - 8 || Le32(wav, 42) != data) {
    Fail("WAV header sizes differ from the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "zalvo-amrwav-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail("no scratch folder");
  Scratch() = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(Scratch(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path in = Scratch() / "in";
  const fs::path wav = Scratch() / "out.wav";
  const fs::path amr = Scratch() / "out.amr";
  std::error_code ignored;
  fs::remove(wav, ignored);
  fs::remove(amr, ignored);
  std::ofstream(in, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                              static_cast<std::streamsize>(size));
  const CString inPath = Utf8ToCString(in.string());

  // As a received clip.
  const int counted = AmrClipFrames(inPath);
  if (counted == 0 || counted < voice::kClipDamaged || counted > voice::kMaxClipFrames) {
    Fail("clip frame count out of range");
  }
  const int decoded = ConvertAmrToWav(Utf8ToCString(wav.string()), inPath);
  if (decoded != (counted > 0 ? counted : 0)) Fail("decoded frames differ from the count");
  if (decoded > 0) {
    CheckWav(wav, decoded);
  } else if (fs::exists(wav)) {
    Fail("a refused clip left a WAV file");
  }

  // As a recording.
  const int encoded = ConvertWavToAmr(Utf8ToCString(amr.string()), inPath);
  if (encoded > 0) {
    if (fs::file_size(amr) != 6 + static_cast<uintmax_t>(encoded) * 32) Fail("AMR size differs from its frames");
    const int back = AmrClipFrames(Utf8ToCString(amr.string()));
    if (back != (encoded <= voice::kMaxClipFrames ? encoded : voice::kClipDamaged)) {
      Fail("an encoded recording does not read back");
    }
  } else if (fs::exists(amr)) {
    Fail("a refused recording left an AMR file");
  }
  return 0;
}
