// Capture and playback through a real PulseAudio daemon: a sine source as the
// microphone, a null sink as the loudspeaker whose monitor the test reads back.

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "platform/audio/WaveIn.h"
#include "platform/audio/WavePlayer.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ToneWav.h"

namespace {

PulseAudioServer& Pulse() {
  static PulseAudioServer* server = new PulseAudioServer(440);  // ends with the process
  return *server;
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

template <typename F>
bool PumpUntil(F done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return done();
}

class AudioDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("ZALVO_AUDIO_CHILD")) GTEST_SKIP() << "child run";
    ASSERT_TRUE(Pulse().ok()) << "pulseaudio did not start";
  }
};

TEST_F(AudioDevicesTest, WaveIn_CapturesTheSourceInFullBuffersAndTheRestAtClose) {
  std::mutex lock;
  std::vector<size_t> sizes;
  std::vector<int16_t> samples;
  std::atomic<bool> onOtherThread{true};
  const auto ui = QThread::currentThread();
  WaveIn in;
  ASSERT_TRUE(WaveIn::HasDevice());
  ASSERT_TRUE(in.Open(8000, 1, 16000, [&](const char* data, size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    if (QThread::currentThread() == ui) onOtherThread = false;
    sizes.push_back(bytes);
    const auto* s = reinterpret_cast<const int16_t*>(data);
    samples.insert(samples.end(), s, s + bytes / 2);
  }));
  EXPECT_FALSE(in.Open(8000, 1, 16000, [](const char*, size_t) {})) << "already open";
  ASSERT_TRUE(PumpUntil([&] { std::lock_guard<std::mutex> g(lock); return sizes.size() >= 2; }, 10000));
  // A part of the next buffer must be captured for Close to hand over: time must pass.
  QThread::msleep(300);
  in.Close();
  std::lock_guard<std::mutex> g(lock);
  ASSERT_GE(sizes.size(), 3u);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 16000u) << i;
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_LT(sizes.back(), 16000u) << "the partial buffer comes at Close";
  EXPECT_TRUE(onOtherThread.load());
  EXPECT_NEAR(DominantFrequency(samples), 440.0, 15.0);
  EXPECT_FALSE(in.IsOpen());
}

TEST_F(AudioDevicesTest, WavePlayer_PlaysToTheSinkAndNotifiesOnce) {
  QTemporaryDir scratch;  // the test's own folder, removed at its end
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("tone.wav").toStdString();
  WriteToneWav(path, 1);
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> seen;
  HWND window = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    seen.emplace_back(msg, w, l);
    return 0;
  });
  WavePlayer player;
  ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
  EXPECT_EQ(player.LengthMs(), 1000);
  EXPECT_EQ(player.PositionMs(), 0);
  Pulse().StartRecording();  // returns once the recording flows
  ASSERT_EQ(player.Play(window), WavePlayer::kOk);
  int64_t lastPosition = 0;
  bool grew = false;
  ASSERT_TRUE(PumpUntil([&] {
    const int64_t p = player.PositionMs();
    EXPECT_LE(p, player.LengthMs());
    grew = grew || (p > lastPosition && lastPosition > 0);
    lastPosition = p;
    return !seen.empty();
  }, 10000));
  // The notice comes once the clip is heard out; the recorder may lag behind.
  ASSERT_TRUE(PumpUntil([] { return LoudSamples(Pulse().RecordedSamples()) > 4000; }, 10000))
      << "most of the second was not heard";
  const std::vector<int16_t> heard = Pulse().StopRecording();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), MM_MCINOTIFY);
  EXPECT_EQ(std::get<1>(seen[0]), MCI_NOTIFY_SUCCESSFUL);
  EXPECT_EQ(static_cast<UINT>(std::get<2>(seen[0])), player.DeviceId());
  EXPECT_TRUE(grew);
  EXPECT_NEAR(DominantFrequency(heard), 440.0, 15.0);
  EXPECT_GT(LoudSamples(heard), 4000u) << "most of the second was heard";
  player.Close();
  EXPECT_EQ(player.DeviceId(), 0u);
  DestroyWindow(window);
  std::remove(path.c_str());
}

TEST_F(AudioDevicesTest, WavePlayer_CloseWhilePlayingSendsNoNotice) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("close.wav").toStdString();
  WriteToneWav(path, 2);
  int notices = 0;
  HWND window = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    notices += msg == MM_MCINOTIFY ? 1 : 0;
    return 0;
  });
  WavePlayer player;
  ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
  ASSERT_EQ(player.Play(window), WavePlayer::kOk);
  ASSERT_TRUE(PumpUntil([&] { return player.PositionMs() > 0; }, 10000)) << "the clip did not start";
  player.Close();
  // A notice that must not come: looked for over longer than the clip would have lasted.
  Pump(2500);
  EXPECT_EQ(notices, 0);
  DestroyWindow(window);
  std::remove(path.c_str());
}

// A clip is closed from its own played-out notice (the chat's player does so), about
// when the sound server finds the stream run dry: whatever it answers after must find
// nothing freed, and the next clip plays. Clips longer than the sink holds.
TEST_F(AudioDevicesTest, WavePlayer_ClosedAsSoonAsPlayedOut_RoundAfterRound) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("clip.wav").toStdString();
  WriteToneWavOfMs(path, 1100);
  WavePlayer player;
  int notices = 0;
  HWND window = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == MM_MCINOTIFY) {
      ++notices;
      player.Close();
    }
    return 0;
  });
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
    ASSERT_EQ(player.Play(window), WavePlayer::kOk);
    ASSERT_TRUE(PumpUntil([&] { return notices == round + 1; }, 10000)) << "round " << round << " did not play out";
    EXPECT_EQ(player.DeviceId(), 0u);
  }
  DestroyWindow(window);
}

// The sink holds well ahead of what is heard; closing the player (the user stops a
// clip, or starts another) still silences it at once rather than playing out what the
// sink holds.
TEST_F(AudioDevicesTest, WavePlayer_CloseWhilePlaying_SilencesTheClipAtOnce) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("long.wav").toStdString();
  WriteToneWav(path, 4);
  HWND window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  WavePlayer player;
  ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
  Pulse().StartRecording();
  ASSERT_EQ(player.Play(window), WavePlayer::kOk);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int16_t> heard = Pulse().RecordedSamples();
    return LoudSamples(heard) > 2000;
  }, 10000)) << "the clip was not heard";
  player.Close();
  const uintmax_t closedAt = Pulse().RecordedBytes() / 2;  // in samples
  // A second and a half heard after the close (8 kHz samples); the recorder may lag the
  // speaker, so the first quarter second after the close is not judged.
  ASSERT_TRUE(PumpUntil([&] { return Pulse().RecordedBytes() / 2 >= closedAt + 12000; }, 10000))
      << "the recording stalled";
  const std::vector<int16_t> heard = Pulse().StopRecording();
  ASSERT_GE(heard.size(), closedAt + 12000);
  const std::vector<int16_t> after(heard.begin() + static_cast<std::ptrdiff_t>(closedAt + 2000),
                                   heard.end());
  EXPECT_LT(LoudSamples(after), 200u) << "the clip went on after the close";
  DestroyWindow(window);
}

TEST(WavePlayerFiles, OpenRefusesWhatIsNotPcmWave) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string dir = scratch.path().toStdString();
  struct Case {
    const char* name;
    std::string bytes;
    int expected;
  };
  std::string stereo8k;
  {
    WriteToneWav(dir + "/ok.wav", 1);
    std::ifstream in(dir + "/ok.wav", std::ios::binary);
    stereo8k.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string float32 = stereo8k;
  float32[20] = 3;  // format tag 3: float
  std::string cut = stereo8k.substr(0, 44 + 1001);  // odd byte count of samples
  const Case cases[] = {
      {"empty", "", WavePlayer::kNotWave},
      {"text", "hello, not a wave file at all", WavePlayer::kNotWave},
      {"float", float32, WavePlayer::kNotWave},
      {"no data chunk", stereo8k.substr(0, 36), WavePlayer::kNotWave},
      {"cut samples", cut, WavePlayer::kOk},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/case.wav";
    std::ofstream(path, std::ios::binary) << c.bytes;
    WavePlayer player;
    EXPECT_EQ(player.Open(Utf8ToCString(path)), c.expected) << c.name;
    if (c.expected == WavePlayer::kOk) {
      EXPECT_EQ(player.LengthMs(), 1000 * 500 / 8000) << c.name;  // 500 whole samples
    }
  }
  WavePlayer player;
  EXPECT_EQ(player.Open(u"/nonexistent/zalvo.wav"), WavePlayer::kCannotRead);
  EXPECT_EQ(player.Play(nullptr), WavePlayer::kNotOpen);
  EXPECT_EQ(player.LengthMs(), 0);
  std::filesystem::remove_all(dir);
}

// Without a sound server the devices are missing and nothing blocks. Runs itself again
// with no server, since the process keeps the first device list it read.
TEST(AudioNoDevice, OpenAndPlayFailAtOnce) {
  if (!getenv("ZALVO_AUDIO_CHILD")) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZALVO_AUDIO_CHILD", "1");
    env.insert("PULSE_SERVER", "unix:/nonexistent/zalvo-no-pulse");
    env.insert("PULSE_RUNTIME_PATH", "/nonexistent/zalvo-no-pulse");
    env.insert("ALSA_CONFIG_PATH", "/dev/null");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=AudioNoDevice.OpenAndPlayFailAtOnce"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    return;
  }
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(WaveIn::HasDevice());
  WaveIn in;
  EXPECT_FALSE(in.Open(8000, 1, 16000, [](const char*, size_t) {}));
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("nodevice.wav").toStdString();
  WriteToneWav(path, 1);
  WavePlayer player;
  ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
  EXPECT_EQ(player.Play(nullptr), WavePlayer::kNoDevice);
  std::remove(path.c_str());
}

// Plays a three-second tone to its end, runs `midClip` once 0.8 s of it have played,
// and gives the longest quiet run between the first and the last loud sample heard (a
// 440 Hz tone crosses zero every 9 samples, so a run of 40 quiet ones is a gap, not a
// crossing) that began once `midClip` had begun, and where it was. A gap that began
// earlier is not `midClip`'s doing: a machine loaded enough keeps the whole test waiting
// at times, its sound with it, before `midClip` is reached. (What had been heard when
// `midClip` began is read from the recording, which may lag behind the loudspeaker but
// never runs ahead of it: a gap `midClip` causes is never taken for an earlier one.)
struct Gap {
  size_t samples = 0;
  std::string where;
};
void PlayToneThrough(const std::function<void()>& midClip, Gap* gap) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string path = scratch.filePath("tone.wav").toStdString();
  WriteToneWav(path, 3);
  bool ended = false;
  HWND window = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == MM_MCINOTIFY) ended = true;
    return 0;
  });
  WavePlayer player;
  ASSERT_EQ(player.Open(Utf8ToCString(path)), WavePlayer::kOk);
  Pulse().StartRecording();
  ASSERT_EQ(player.Play(window), WavePlayer::kOk);
  ASSERT_TRUE(PumpUntil([&] { return player.PositionMs() >= 800; }, 10000)) << "the clip did not start";
  const uintmax_t before = Pulse().RecordedBytes();
  midClip();
  const uintmax_t after = Pulse().RecordedBytes();
  ASSERT_TRUE(PumpUntil([&] { return ended; }, 15000)) << "the clip did not end";
  const std::vector<int16_t> heard = Pulse().StopRecording();
  size_t first = heard.size(), last = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    if (std::abs(heard[i]) > 1000) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last) << "nothing was heard";
  const size_t began = before / 2;  // bytes to samples
  size_t run = 0, longest = 0, end = 0, earlier = 0;
  for (size_t i = first; i <= last; ++i) {
    run = std::abs(heard[i]) > 1000 ? 0 : run + 1;
    if (run > 0 && i + 1 - run < began) {
      earlier = std::max(earlier, run);
    } else if (run > longest) {
      longest = run;
      end = i;
    }
  }
  gap->samples = longest;
  const auto ms = [](uintmax_t sample) { return std::to_string(sample / 8) + " ms"; };
  gap->where = "a gap of " + ms(longest) + " ending at " + ms(end) + " of the " + ms(heard.size()) +
               " heard (the tone from " + ms(first) + "), the program held up from " + ms(began) + " to " +
               ms(after / 2) + "; the longest gap before that " + ms(earlier);
  player.Close();
  DestroyWindow(window);
}

// A clip plays on while the UI thread is busy (a burst of messages, a page laid out):
// the sink is fed from a thread of its own, so no gap of silence opens in the sound.
TEST_F(AudioDevicesTest, WavePlayer_UiThreadBusyMidClip_NoGapInTheSound) {
  Gap gap;
  ASSERT_NO_FATAL_FAILURE(PlayToneThrough([] {
    // The UI thread does 1.6 s of work without turning its loop: longer than the sink
    // holds ahead, so a clip fed from this thread would stop for a while.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 1600) {
    }
  }, &gap));
  EXPECT_LT(gap.samples, 400u) << gap.where;
}

// A loaded machine keeps all of the program's threads waiting at times, the sound
// server's own (which runs at a higher priority) going on: what the server holds of the
// clip plays meanwhile. Here the whole process is held still for 0.3 s: a child stops
// it, and lets it go on after that time (the length of the stall, not a wait). The
// child runs at a real-time priority where it may, so that a loaded machine does not
// hold the process longer than that.
TEST_F(AudioDevicesTest, WavePlayer_ProgramHeldStillMidClip_NoGapInTheSound) {
  Gap gap;
  qint64 heldMs = 0;
  ASSERT_NO_FATAL_FAILURE(PlayToneThrough([&heldMs] {
    QElapsedTimer held;
    held.start();
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only system calls in the child of a process with threads.
      struct sched_param first = {};
      first.sched_priority = 1;
      (void)sched_setscheduler(0, SCHED_FIFO, &first);
      kill(self, SIGSTOP);
      struct timespec stall = {0, 300 * 1000 * 1000};
      while (nanosleep(&stall, &stall) != 0 && errno == EINTR) {
      }
      kill(self, SIGCONT);
      _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    heldMs = held.elapsed();
  }, &gap));
  EXPECT_LT(gap.samples, 400u) << gap.where << "; held still for " << heldMs << " ms";
}

}  // namespace
