// The voice clip converters with the real AMR-NB codec, on files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/TextConv.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ToneWav.h"
#include "ui/chatview/voice/AmrWav.h"

namespace {

namespace fs = std::filesystem;

// Runs the AMR and WAV converters on files in a temporary folder that SetUp makes and TearDown
// removes with all its contents. A test writes bytes, converts them, then reads the result back
// and checks frame counts, file sizes and header fields. Real clips come from a generated tone,
// and damaged ones are cut or patched out of those bytes. The sums rest on 8000 samples a second
// of 16 bits: a frame is 160 samples or 320 bytes, a second is 50 frames, and the converter puts a
// 46-byte header before the samples.
class AmrWavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart. Tests within one process get
    // the same path, so each relies on the TearDown before it.
    dir_ = fs::temp_directory_path() / ("zalvo-amr-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  CString CPath(const std::string& name) const { return Utf8ToCString(Path(name)); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as an empty string, so a missing output shows up in the
    // size checks.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // converter opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Little-endian, taken from the highest byte down: 26 7D 00 00 gives 0x7D26, which is 32038.
    // Without the unsigned cast a byte of 0x80 or more would be sign-extended and spoil the higher
    // bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
  }
  static std::vector<int16_t> Samples(const std::string& wav) {
    // Needs a file of at least the header's length, as the subtraction is unsigned.
    std::vector<int16_t> out((wav.size() - voice::kWavHeaderBytes) / 2);
    std::memcpy(out.data(), wav.data() + voice::kWavHeaderBytes, out.size() * 2);
    return out;
  }
  // A clip of `frames` 12.2 kbit/s frames made from a tone.
  std::string AmrOfTone(int seconds) {
    WriteToneWav(Path("tone.wav"), seconds);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_GT(ConvertWavToAmr(CPath("tone.amr"), CPath("tone.wav")), 0);
    return Read(Path("tone.amr"));
  }
  fs::path dir_;
};

TEST_F(AmrWavTest, WavHeader_FieldsForTheDataSize) {
  const std::string h = voice::WavHeader(32000);
  ASSERT_EQ(h.size(), 46u);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 32000 + 46 - 8 = 32038.
  EXPECT_EQ(U32(h, 4), 32038u);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  // An 18-byte format chunk, so "data" starts at 12 + 8 + 18 = 38 and its size is at 42.
  EXPECT_EQ(U32(h, 16), 18u);
  EXPECT_EQ(U32(h, 24), 8000u);
  EXPECT_EQ(U32(h, 28), 16000u);
  EXPECT_EQ(h.substr(38, 4), "data");
  EXPECT_EQ(U32(h, 42), 32000u);
}

TEST_F(AmrWavTest, FrameBytes_OnlySpeechModesHaveASize) {
  // Indexed by mode; the sizes include the frame's header byte, so mode 7 is 1 + 31 = 32.
  const int expected[16] = {13, 14, 16, 18, 20, 21, 27, 32, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int mode = 0; mode < 16; ++mode) EXPECT_EQ(voice::AmrFrameBytes(mode), expected[mode]) << mode;
  EXPECT_EQ(voice::AmrFrameBytes(-1), 0);
  EXPECT_EQ(voice::AmrFrameBytes(255), 0);
}

TEST_F(AmrWavTest, ThreeSecondTone_RoundTripKeepsLengthAndPitch) {
  WriteToneWav(Path("in.wav"), 3);
  // 3 s are 24000 samples, and 24000 / 160 = 150 frames.
  ASSERT_EQ(ConvertWavToAmr(CPath("out.amr"), CPath("in.wav")), 150);
  const std::string amr = Read(Path("out.amr"));
  ASSERT_EQ(amr.size(), 6u + 150 * 32);
  EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
  // The mode is in bits 3 to 6 of the frame's header byte: 0x3C >> 3 is 7.
  EXPECT_EQ((static_cast<unsigned char>(amr[6]) >> 3) & 0x0F, 7) << "12.2 kbit/s";

  ASSERT_EQ(ConvertAmrToWav(CPath("back.wav"), CPath("out.amr")), 150);
  const std::string wav = Read(Path("back.wav"));
  ASSERT_EQ(wav.size(), 46u + 48000);
  EXPECT_EQ(U32(wav, 4), 48038u);
  EXPECT_EQ(U32(wav, 42), 48000u);
  // The codec is lossy, so the pitch is compared and not the samples.
  EXPECT_NEAR(DominantFrequency(Samples(wav)), 440.0, 10.0);
}

TEST_F(AmrWavTest, WavToAmr_FailuresLeaveNoClip) {
  WriteToneWav(Path("tone.wav"), 1);
  const std::string tone = Read(Path("tone.wav"));
  std::string stereo = tone;
  // Offset 22 is the low byte of the channel count, and offset 24 below is that of the sample
  // rate.
  stereo[22] = 2;
  std::string rate = tone;
  rate[24] = 0x44;  // 8000 -> 8004 Hz... any other rate
  // 36 bytes end just after a 16-byte format chunk (12 + 8 + 16), before the data chunk's header.
  std::string noData = tone.substr(0, 36);
  std::string tooShort = tone.substr(0, 44 + 318);  // 159 samples
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"stereo", stereo}, {"other rate", rate}, {"no data chunk", noData},
               {"under one frame", tooShort}, {"not a wave", "RIFX...."}, {"empty", ""}};
  for (const Case& c : cases) {
    Write(Path("in.wav"), c.bytes);
    EXPECT_EQ(ConvertWavToAmr(CPath("out.amr"), CPath("in.wav")), 0) << c.name;
    // Nothing in this test makes out.amr on success, so a file found here was left by a failed
    // conversion.
    EXPECT_FALSE(fs::exists(Path("out.amr"))) << c.name;
  }
  EXPECT_EQ(ConvertWavToAmr(CPath("out.amr"), CPath("missing.wav")), 0);
  EXPECT_EQ(ConvertWavToAmr(Utf8ToCString("/nonexistent/dir/out.amr"), CPath("tone.wav")), 0);
}

TEST_F(AmrWavTest, WavToAmr_ALastPartialFrameIsDropped) {
  WriteToneWav(Path("tone.wav"), 1);
  std::string wav = Read(Path("tone.wav"));
  wav += std::string(100, '\0');  // 50 samples past the data chunk's end are not read
  Write(Path("in.wav"), wav);
  // The 8000 samples of the tone make 50 frames; the data chunk's size field was not changed by
  // the added bytes.
  EXPECT_EQ(ConvertWavToAmr(CPath("out.amr"), CPath("in.wav")), 50);
}

TEST_F(AmrWavTest, AmrToWav_DamagedFilesFailCleanly) {
  const std::string good = AmrOfTone(1);  // 50 frames of 32 bytes
  std::string mode15 = good;
  // Byte 6 is the first frame's header, right after the 6-byte magic. The mode goes to bits 3 to
  // 6, which gives 0x7C here and 0x44 for mode 8.
  mode15[6] = static_cast<char>(15 << 3 | 4);
  std::string mode8 = good;
  mode8[6] = static_cast<char>(8 << 3 | 4);
  // Damage in the first frame fails the whole clip, while later damage costs only the frames it
  // hits. Cutting 5 bytes off the end leaves 49 whole frames, and three stray bytes between frames
  // are skipped, so all 50 still count.
  struct Case {
    const char* name;
    std::string bytes;
    int frames;
    bool wavLeft;
  } cases[] = {
      {"bad magic", "#!AMR-WB\n" + good.substr(6), 0, false},
      {"magic only", "#!AMR\n", 0, false},
      {"first frame cut", good.substr(0, 6 + 20), 0, false},
      {"first frame mode 15", mode15, 0, false},
      {"first frame mode 8", mode8, 0, false},
      {"last frame cut", good.substr(0, good.size() - 5), 49, true},
      {"garbage between frames", good.substr(0, 6 + 64) + "\x01\x02\x03" + good.substr(6 + 64), 50, true},
      {"whole", good, 50, true},
  };
  for (const Case& c : cases) {
    // An output left by the case before would make the exists check below meaningless.
    fs::remove(Path("out.wav"));
    Write(Path("in.amr"), c.bytes);
    EXPECT_EQ(ConvertAmrToWav(CPath("out.wav"), CPath("in.amr")), c.frames) << c.name;
    EXPECT_EQ(fs::exists(Path("out.wav")), c.wavLeft) << c.name;
    if (c.wavLeft) {
      EXPECT_EQ(fs::file_size(Path("out.wav")), 46u + 320u * c.frames) << c.name;
    }
  }
  EXPECT_EQ(ConvertAmrToWav(CPath("out.wav"), CPath("missing.amr")), 0);
}

// Damage past the first frames: what comes before it counts and decodes, a header byte
// met by chance in the damaged bytes starts no frame, and the clip is told damaged.
TEST_F(AmrWavTest, DamagedPastItsFirstFrames_OnlyTheFramesBeforeTheDamageCount) {
  const std::string good = AmrOfTone(3);  // 150 frames of 32 bytes
  const char header = good[6];
  // Damaged bytes holding the header byte now and then, never a frame's length apart.
  auto damage = [&](size_t n) {
    std::string bytes(n, '\x55');
    for (size_t i = 0; i < n; ++i) {
      // A fixed pattern of values from 0 to 250. A value that happens to equal the header byte is
      // moved up by one, so the header stands only where the next loop puts it: at 50, 150, 250
      // and so on, 100 bytes apart and not 32.
      bytes[i] = static_cast<char>((i * 131 + 7) % 251);
      if (bytes[i] == header) ++bytes[i];
    }
    for (size_t i = 50; i < n; i += 100) bytes[i] = header;
    return bytes;
  };
  const auto frames = [&](int n) { return good.substr(0, 6 + 32 * static_cast<size_t>(n)); };
  // Three stray bytes are skipped and the 148 frames after them count, 2 + 148 = 150, yet the clip
  // is told damaged. A no-data frame is 1 byte and a comfort noise frame 6, each counted as a
  // frame: 50 + 1 + 1 + 100 = 152. The latter is built with an explicit length, as its zero bytes
  // would end a plain C string.
  struct Case {
    const char* name;
    std::string bytes;
    int frames;
    bool damaged;
  } cases[] = {
      {"whole", good, 150, false},
      {"damaged after 1.5 s", frames(75) + damage(75 * 32), 75, true},
      {"damaged after 0.2 s", frames(10) + damage(140 * 32), 10, true},
      {"cut off after 2 s", frames(100) + good.substr(6 + 32 * 100, 10), 100, true},
      {"a few stray bytes", frames(2) + "\x01\x02\x03" + good.substr(6 + 64), 150, true},
      // Silence sent as "no data" and comfort noise frames is no damage.
      {"with no-data and comfort-noise frames",
       frames(50) + "\x7C" + std::string("\x44\x00\x00\x00\x00\x00", 6) + good.substr(6 + 32 * 50), 152,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path("in.amr"), c.bytes);
    // Starts as the opposite of the expected value, so a call that never sets it fails the check.
    bool damaged = !c.damaged;
    EXPECT_EQ(AmrClipFrames(CPath("in.amr"), &damaged), c.frames);
    EXPECT_EQ(damaged, c.damaged);
    fs::remove(Path("out.wav"));
    damaged = !c.damaged;
    EXPECT_EQ(ConvertAmrToWav(CPath("out.wav"), CPath("in.amr"), &damaged), c.frames);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(fs::file_size(Path("out.wav")), 46u + 320u * static_cast<unsigned>(c.frames));
  }
}

// A clip longer than a recording can be is refused, counted and converted alike, and
// never decoded: too many frames, or too many bytes (a big file is not even read).
TEST_F(AmrWavTest, AmrToWav_ClipsLongerThanARecordingAreRefused) {
  const std::string frame12 = AmrOfTone(1).substr(6, 32);  // one 12.2 kbit/s frame
  std::string frame475(13, '\x55');
  frame475[0] = static_cast<char>(0 << 3 | 4);
  auto clip = [](const std::string& frame, int n) {
    std::string s = "#!AMR\n";
    for (int i = 0; i < n; ++i) s += frame;
    return s;
  };
  // There are two limits, on frames and on bytes. The 13-byte frames pass the frame limit while
  // staying below the byte limit, so the two are tested apart.
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t sparseSize;  // grown to this size with zeros (holes, no disk) when not 0
    int frames;           // AmrClipFrames
  } cases[] = {
      {"the longest clip, largest frames", clip(frame12, voice::kMaxClipFrames), 0, voice::kMaxClipFrames},
      {"one frame more", clip(frame12, voice::kMaxClipFrames + 1), 0, voice::kClipDamaged},
      {"small frames, too many", clip(frame475, voice::kMaxClipFrames + 50), 0, voice::kClipDamaged},
      {"small frames, within", clip(frame475, voice::kMaxClipFrames), 0, voice::kMaxClipFrames},
      {"20.8 MB of frames", "#!AMR\n", 20800000, voice::kClipDamaged},
      {"182 MB of frames", "#!AMR\n", 182000000, voice::kClipDamaged},
      {"one byte past the largest", "#!AMR\n", voice::kMaxClipBytes + 1, voice::kClipDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.wav"));
    Write(Path("in.amr"), c.bytes);
    // Growing the file keeps the magic at its start, so the refusal is not for a bad magic.
    if (c.sparseSize) fs::resize_file(Path("in.amr"), c.sparseSize);
    EXPECT_EQ(AmrClipFrames(CPath("in.amr")), c.frames);
    const int decoded = ConvertAmrToWav(CPath("out.wav"), CPath("in.amr"));
    // For a refused clip c.frames holds a result code and no count; the converter returns 0 for
    // it.
    EXPECT_EQ(decoded, c.frames > 0 ? c.frames : 0);
    EXPECT_EQ(fs::exists(Path("out.wav")), decoded > 0);
    if (decoded > 0) {
      const std::string wav = Read(Path("out.wav"));
      ASSERT_EQ(wav.size(), 46u + 320u * decoded);
      EXPECT_EQ(U32(wav, 4), wav.size() - 8);
      EXPECT_EQ(U32(wav, 42), 320u * decoded);
    }
  }
  EXPECT_EQ(AmrClipFrames(CPath("missing.amr")), voice::kClipUnreadable);
}

// The header's sizes are 32-bit: one that would wrap is not written.
TEST_F(AmrWavTest, WavHeader_SizesThatDoNotFitAreRefused) {
  // The RIFF size is the data size + 38, so this one fills the 32-bit field exactly and one byte
  // more would wrap it to 0.
  const uint64_t largest = UINT32_MAX - 38;
  EXPECT_EQ(U32(voice::WavHeader(largest), 4), UINT32_MAX);
  EXPECT_EQ(U32(voice::WavHeader(largest), 42), largest);
  EXPECT_TRUE(voice::WavHeader(largest + 1).empty());
  // Cut to 32 bits this would be 185032704, a size that looks quite normal.
  EXPECT_TRUE(voice::WavHeader(uint64_t{4480000000}).empty());
}

}  // namespace
