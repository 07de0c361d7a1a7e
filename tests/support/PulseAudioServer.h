#pragma once
// A PulseAudio daemon of the test's own: a null sink (the loudspeaker; its monitor is
// read back) and a microphone that hears a sine of a known frequency (a pipe source
// fed in real time), both defaults. On request a second microphone, "zalvo_ahead_mic":
// PulseAudio's sine source, which has a fixed latency of two seconds and hands its
// samples over in blocks of that length, ahead of time.
// The client side is pointed at it through PULSE_SERVER, so start it before the first
// use of the sound devices in the process. The daemon ends with the test process.
// Header-only; any test program.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class PulseAudioServer {
 public:
  explicit PulseAudioServer(int toneHz = 440, int aheadToneHz = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-pulse-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    SweepAtExit();
    socket_ = dir_ + "/native";
    const std::string runtime = dir_ + "/run";
    std::filesystem::create_directories(runtime);
    const std::string socketArg = "socket=" + socket_;
    const std::string logArg = "--log-target=file:" + dir_ + "/pulse.log";
    const std::string fifo = dir_ + "/mic.fifo";
    const std::string ahead =
        "module-sine-source source_name=zalvo_ahead_mic rate=8000 frequency=" + std::to_string(aheadToneHz);
    // The pipe source makes the fifo itself.
    daemon_ = fork();
    if (daemon_ == 0) {
      // The daemon ends with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<std::string> args = {
          "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
          "--disallow-exit=yes", logArg,
          // The microphone first: a client that asks for the default source before the
          // server has told it which one that is takes the first one listed, and the
          // speaker's monitor hears only silence.
          "-L", "module-pipe-source source_name=zalvo_mic format=s16le rate=8000 channels=1 file=" + fifo,
          "-L", "module-null-sink sink_name=zalvo_speaker"};
      if (aheadToneHz > 0) {
        args.push_back("-L");
        args.push_back(ahead);
      }
      // The socket last: once it is there, every device is too.
      args.push_back("-L");
      args.push_back("module-native-protocol-unix " + socketArg + " auth-anonymous=1");
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp("pulseaudio", argv.data());
      _exit(127);
    }
    if (daemon_ < 0) return;
    tone_ = fork();
    if (tone_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      PlayTone(fifo, toneHz);
      _exit(0);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(socket_)) return;
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    if (Pactl("set-default-sink zalvo_speaker") != 0 || Pactl("set-default-source zalvo_mic") != 0) return;
    ok_ = true;
  }

  ~PulseAudioServer() {
    StopRecording();
    if (tone_ > 0) {
      kill(tone_, SIGKILL);
      waitpid(tone_, nullptr, 0);
    }
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool ok() const { return ok_; }

  // The folder goes with the test process however that ends (a server is mostly made
  // once and never destroyed): a child waits for the end of a pipe that only this
  // process holds (close-on-exec, so no daemon keeps it), then removes the folder.
  void SweepAtExit() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t sweeper = fork();
    if (sweeper == 0) {
      close(ends[1]);
      // Nor does it hold the test's output open for whoever reads it.
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      char byte;
      for (;;) {
        const ssize_t n = read(ends[0], &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      execlp("rm", "rm", "-rf", "--", dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[0]);
    if (sweeper < 0) close(ends[1]);
    // Else the write end stays open until the process ends.
  }
  std::string Server() const { return "unix:" + socket_; }

  int Pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=unix:" + socket_ + " pactl " + args + " >/dev/null 2>&1").c_str());
  }

  // Starts reading what is played into the null sink as 8 kHz mono 16-bit samples.
  void StartRecording() {
    StopRecording();
    recordPath_ = dir_ + "/monitor.raw";
    // An earlier recording's file would count as this one flowing.
    std::error_code gone;
    std::filesystem::remove(recordPath_, gone);
    recorder_ = fork();
    if (recorder_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
      execlp("parec", "parec", "-d", "zalvo_speaker.monitor", "--format=s16le", "--rate=8000",
             "--channels=1", "--raw", "--latency-msec=20", recordPath_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The null sink runs all the time (no suspend on idle), so its monitor gives samples,
    // silent ones at least, as soon as the recorder is connected: wait for that, or a
    // sound played meanwhile by a loaded machine's test is missed.
    for (int i = 0; i < 1000 && recorder_ > 0 && RecordedBytes() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Bytes read from the sink so far (0 before the recording started to flow).
  uintmax_t RecordedBytes() const {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(recordPath_, ec);
    return ec ? 0 : size;
  }

  // The samples read so far, the recording going on.
  std::vector<int16_t> RecordedSamples() const {
    std::vector<int16_t> samples;
    std::ifstream in(recordPath_, std::ios::binary);
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
    return samples;
  }

  // What pactl prints for `args` ("list short sources", ...).
  std::string PactlOutput(const std::string& args) const {
    const std::string path = dir_ + "/pactl.out";
    std::system(("PULSE_SERVER=unix:" + socket_ + " pactl " + args + " >" + path + " 2>&1").c_str());
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Samples the microphone hears now for about `ms` (its tone, unless it went quiet).
  std::vector<int16_t> ListenToMicrophone(int ms) const {
    const std::string path = dir_ + "/mic.raw";
    std::system(("PULSE_SERVER=unix:" + socket_ + " timeout -s INT " + std::to_string(ms / 1000.0) +
                 " parec -d zalvo_mic --format=s16le --rate=8000 --channels=1 --raw " + path + " >/dev/null 2>&1")
                    .c_str());
    std::vector<int16_t> samples;
    std::ifstream in(path, std::ios::binary);
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
    return samples;
  }

  // Stops reading and returns the samples read.
  std::vector<int16_t> StopRecording() {
    std::vector<int16_t> samples;
    if (recorder_ <= 0) return samples;
    kill(recorder_, SIGINT);
    int status = 0;
    waitpid(recorder_, &status, 0);
    recorder_ = -1;
    std::ifstream in(recordPath_, std::ios::binary);
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
    return samples;
  }

 private:
  // The microphone: a live sine written into the pipe source in real time. The pipe
  // holds little and a full pipe drops the block, so a recording hears the tone from
  // about now on, as from a real microphone.
  static void PlayTone(const std::string& fifo, int hz) {
    // The fifo opens once the daemon reads it; a daemon slow to start on a loaded machine
    // must not leave the microphone silent for good.
    int fd = -1;
    for (int i = 0; i < 3000 && fd < 0; ++i) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETPIPE_SZ, 4096);
    const auto start = std::chrono::steady_clock::now();
    int16_t block[160];
    for (long n = 0;; n += 160) {
      for (int i = 0; i < 160; ++i)
        block[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * hz * (n + i) / 8000.0));
      (void)!write(fd, block, sizeof block);
      std::this_thread::sleep_until(start + std::chrono::microseconds((n + 160) * 125));
    }
  }

  std::string dir_;
  std::string socket_;
  std::string recordPath_;
  pid_t recorder_ = -1;
  pid_t daemon_ = -1;
  pid_t tone_ = -1;
  bool ok_ = false;
};

// Frequency from the zero crossings of the stretches that are heard; 0 for silence.
// A pause (between two clips played one after the other, or a gap) is left out, so it
// does not pass for a lower tone: a tone is near silence only for a sample or two around
// each crossing, so a quiet run of 5 ms or more is a pause.
inline double DominantFrequency(const std::vector<int16_t>& samples, int rate = 8000) {
  const size_t pause = static_cast<size_t>(rate / 200);
  const auto loud = [&](size_t i) { return std::abs(samples[i]) >= 500; };
  size_t heard = 0;
  int crossings = 0;
  size_t i = 0;
  while (i < samples.size()) {
    while (i < samples.size() && !loud(i)) ++i;
    if (i == samples.size()) break;
    // One stretch: from this loud sample to the last loud one before a pause.
    const size_t first = i;
    size_t last = i;
    for (size_t j = i + 1; j < samples.size() && j - last < pause; ++j)
      if (loud(j)) last = j;
    for (size_t j = first + 1; j <= last; ++j)
      if ((samples[j - 1] < 0) != (samples[j] < 0)) ++crossings;
    heard += last - first;
    i = last + 1;
  }
  if (heard < static_cast<size_t>(rate / 10)) return 0;
  return crossings / 2.0 * rate / static_cast<double>(heard);
}

// The number of samples louder than near silence.
inline size_t LoudSamples(const std::vector<int16_t>& samples) {
  size_t n = 0;
  for (int16_t s : samples) n += std::abs(s) >= 500 ? 1 : 0;
  return n;
}
