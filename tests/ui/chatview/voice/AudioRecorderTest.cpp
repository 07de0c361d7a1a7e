// The recorder: its WAV file as buffers arrive, the 60 s limit, and a real recording
// from a PulseAudio sine source.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/TextConv.h"
#include "tests/support/PulseAudioServer.h"
#include "ui/chatview/voice/AmrWav.h"
#include "ui/chatview/voice/Audio.h"
#include "ui/chatview/voice/VoicePlayer.h"

namespace {

namespace fs = std::filesystem;

// Tests the recorder in two ways: most tests hand buffers straight to WaveInProc with no sound
// device, and the last one records a tone through a PulseAudio server. BeginFile, opened up here
// for the tests, has to come before the buffers, as it names the file and clears the byte count
// and the stop flag. The files go to a temporary folder of the fixture. The voice bar's width is
// checked on its own, as plain arithmetic.
class FileAudio : public CAudio {
 public:
  using CAudio::BeginFile;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

class AudioRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zalvo-rec-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AudioRecorderTest, Buffers_AppendAndKeepTheHeaderSizes) {
  FileAudio audio;
  const fs::path wav = dir_ / "two.wav";
  audio.BeginFile(Utf8ToCString(wav.string()));
  const std::string buffer(16000, '\x11');
  audio.WaveInProc(buffer.data(), buffer.size());
  audio.WaveInProc(buffer.data(), buffer.size());
  // Read while the recording is still open: the header's sizes are right after each buffer, not
  // only after a stop.
  const std::string file = Read(wav);
  ASSERT_EQ(file.size(), 46u + 32000);
  EXPECT_EQ(U32(file, 4), 32038u);
  EXPECT_EQ(U32(file, 42), 32000u);
  EXPECT_EQ(audio.RecordedBytes(), 32000);
  audio.WaveInProc(buffer.data(), 123);  // the partial buffer at the end
  EXPECT_EQ(U32(Read(wav), 42), 32123u);
  EXPECT_EQ(fs::file_size(wav), 46u + 32123);
}

TEST_F(AudioRecorderTest, Limit_TheBufferReachingSixtySecondsIsNotWritten) {
  FileAudio audio;
  const fs::path wav = dir_ / "long.wav";
  audio.BeginFile(Utf8ToCString(wav.string()));
  const std::string buffer(16000, '\x22');
  // 16000 bytes are one second, so 59 buffers are 944000 bytes or 59000 ms, just under the limit.
  for (int i = 0; i < 59; ++i) audio.WaveInProc(buffer.data(), buffer.size());
  EXPECT_FALSE(audio.StopFlag());
  audio.WaveInProc(buffer.data(), buffer.size());  // 960000 bytes: 60000 ms
  EXPECT_TRUE(audio.StopFlag());
  // The buffer that reaches the limit is counted but not written, so from here the count is 16000
  // above the file's data.
  EXPECT_EQ(audio.RecordedBytes(), 960000);
  audio.WaveInProc(buffer.data(), buffer.size());
  EXPECT_EQ(audio.RecordedBytes(), 960000) << "nothing counted after the limit";
  EXPECT_EQ(fs::file_size(wav), 46u + 59 * 16000);
  audio.BeginFile(Utf8ToCString((dir_ / "next.wav").string()));
  EXPECT_FALSE(audio.StopFlag());
  EXPECT_EQ(audio.RecordedBytes(), 0);
}

TEST(VoiceBar, WidthStaysWithinTheBarAndNeverDividesByZero) {
  // A full bar is 45 wide and the result is rounded down: 1500 * 45 / 3000 = 22.5 gives 22.
  // Positions outside the clip are held to 0 or 45, and a length of 0 gives 0.
  struct Case {
    int64_t position, length;
    int width;
  } cases[] = {{0, 0, 0}, {500, 0, 0}, {0, 3000, 0}, {1500, 3000, 22}, {3000, 3000, 45},
               {9000, 3000, 45}, {-5, 3000, 0}, {1, 1, 45}, {2999, 3000, 44}};
  for (const Case& c : cases)
    EXPECT_EQ(CChatModule_VoiceMsg::BarWidth(c.position, c.length), c.width) << c.position << "/" << c.length;
}

TEST_F(AudioRecorderTest, Start_RecordsTheMicrophoneIntoTheUserFolder) {
  static PulseAudioServer* pulse = new PulseAudioServer(440);
  ASSERT_TRUE(pulse->ok());
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // no user session: the folder is relative
  CAudio& audio = CAudio::Instance();
  ASSERT_TRUE(audio.IsIdle());
  ASSERT_EQ(audio.Start(u"alice#127.0.0.1"), 0);
  EXPECT_FALSE(audio.IsIdle());
  // One recording at a time: a second start is refused with -2, whoever asks.
  EXPECT_EQ(audio.Start(u"bob#127.0.0.1"), -2);
  EXPECT_EQ(audio.SessionId(), CString(u"alice#127.0.0.1")) << "the running recording is untouched";
  QElapsedTimer t;
  t.start();
  // Events are handled all the while, as the recording goes on during this wait.
  while (t.elapsed() < 1600) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  audio.Stop();
  EXPECT_TRUE(audio.IsIdle());
  const std::string wavPath = CStringToUtf8(audio.WavPath());
  EXPECT_NE(wavPath.find("temp/Voicetemp/"), std::string::npos);
  EXPECT_EQ(wavPath.substr(wavPath.size() - 4), ".wav");
  const std::string file = Read(wavPath);
  ASSERT_GT(file.size(), 46u);
  // Count and file agree here because the recording stays far below the limit.
  EXPECT_EQ(file.size(), 46u + static_cast<size_t>(audio.RecordedBytes()));
  EXPECT_EQ(U32(file, 42), static_cast<uint32_t>(audio.RecordedBytes()));
  // 1.2 s of the 1.6 s waited, which leaves room for a slow start of the source.
  EXPECT_GE(audio.RecordedBytes(), 16000 * 1.2);
  std::vector<int16_t> samples((file.size() - 46) / 2);
  std::memcpy(samples.data(), file.data() + 46, samples.size() * 2);
  EXPECT_NEAR(DominantFrequency(samples), 440.0, 15.0);
  // The current folder belongs to the whole process, and TearDown is about to delete this one.
  fs::current_path(cwd);
}

}  // namespace
