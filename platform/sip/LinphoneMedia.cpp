// The agent's media: the silence it plays, muting, and the calls' media counters.
#include <linphone/core.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/sip/LinphoneUA.h"

namespace WY {

namespace {

// Media counters of a running call (agent thread).
SipMediaStats ReadStats(LinphoneCall* call) {
  SipMediaStats out;
  LinphoneCallStats* stats = linphone_call_get_audio_stats(call);
  if (!stats) return out;
  if (const rtp_stats_t* rtp = linphone_call_stats_get_rtp_stats(stats)) {
    out.rtpSent = rtp->packet_sent;
    out.rtpReceived = rtp->packet_recv;
  }
  linphone_call_stats_unref(stats);
  return out;
}

}  // namespace

std::string LinphoneUA::SilenceFile() {
  // A second of silence, looped by the player. The player takes only a path ending in
  // ".wav", so it is a file: in the program's own state folder, made once.
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (state && state[0] == '/')
    folder = state;
  else if (home && home[0] == '/')
    folder = std::string(home) + "/.local/state";
  else
    return {};
  folder += "/zalvo/sip";
  constexpr uint32_t kRate = 8000;
  constexpr uint32_t kBytes = kRate * 2;
  const std::string path = folder + "/silence.wav";
  std::error_code error;
  if (std::filesystem::file_size(path, error) == 44 + kBytes && !error) return path;
  std::filesystem::create_directories(folder, error);
  std::vector<char> wav(44 + kBytes, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    wav[at] = static_cast<char>(v);
    wav[at + 1] = static_cast<char>(v >> 8);
  };
  std::memcpy(wav.data(), "RIFF", 4);
  put32(4, 36 + kBytes);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, 1);  // mono
  put32(24, kRate);
  put32(28, kRate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put32(40, kBytes);
  // Written aside and renamed, so that another instance never plays half a file.
  const std::string partial = path + "." + std::to_string(getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    if (!out.flush()) {
      std::filesystem::remove(partial, error);
      return {};
    }
  }
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return {};
  }
  return path;
}

UAStatus LinphoneUA::Mute(int dlgId, bool mute) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    linphone_call_set_microphone_muted(call, mute ? TRUE : FALSE);
    return 0;
  });
}

SipMediaStats LinphoneUA::MediaStats(int dlgId) {
  SipMediaStats out;
  bool live = Run([&]() -> UAStatus {
                LinphoneCall* call = CallOf(dlgId);
                if (!call) return -1;
                SnapshotStats(dlgId, call);
                return 0;
              }) == 0;
  (void)live;
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  if (found != dialogs_.end()) out = found->second.stats;
  return out;
}

void LinphoneUA::SnapshotStats(int dlgId, LinphoneCall* call) {
  const LinphoneCallState state = linphone_call_get_state(call);
  if (state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateOutgoingInit ||
      state == LinphoneCallStateReleased)
    return;
  const SipMediaStats stats = ReadStats(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  Dialog& dialog = dialogs_[dlgId];
  // Counters only grow; a stream torn down reads 0.
  if (stats.rtpSent >= dialog.stats.rtpSent) dialog.stats.rtpSent = stats.rtpSent;
  if (stats.rtpReceived >= dialog.stats.rtpReceived) dialog.stats.rtpReceived = stats.rtpReceived;
}

}  // namespace WY
