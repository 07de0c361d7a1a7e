#pragma once
// Voice clip files: WAV (8000 Hz mono 16-bit PCM, the 46-byte header with an 18-byte
// format chunk) and AMR-NB storage format ("#!AMR\n", then frames). Any thread.

#include <cstdint>
#include <string>

#include "platform/base/CString.h"
#include "session/records/ImMsgItem.h"

namespace voice {

constexpr int kSampleRate = 8000;
constexpr int kBytesPerSecond = 16000;
constexpr int kSamplesPerFrame = 160;
constexpr size_t kWavHeaderBytes = 46;

// A clip longer than a recording can be (the recorder stops at 60 s; a little more is
// taken from other senders) is refused: it would decode to far more than anyone sent.
constexpr int kFramesPerSecond = 50;
constexpr int kMaxClipFrames = 65 * kFramesPerSecond;
// The file of the longest clip in the largest frames.
constexpr int64_t kMaxClipBytes = 6 + int64_t{kMaxClipFrames} * 32;
static_assert(kMaxClipBytes == kVoiceClipMaxBytes, "one bound for a voice clip's file");

// The 46-byte header for `dataBytes` of samples; empty when its sizes do not fit in
// their 32 bits.
std::string WavHeader(uint64_t dataBytes);

// Bytes of an AMR-NB frame including its header byte, for modes 0-7; 0 for the
// others (comfort noise, reserved, no data), which a clip never starts with.
int AmrFrameBytes(int mode);

// What AmrClipFrames gives for a file it cannot read, and for one it does not take.
constexpr int kClipUnreadable = -1;
constexpr int kClipDamaged = -2;

}  // namespace voice

// Encodes the WAV file at 12.2 kbit/s into a new AMR file. Returns the frames
// written; 0 when a file cannot be opened or written, the WAV is not 8000 Hz mono
// 16-bit PCM, or it holds less than one frame (the AMR file is then removed).
int ConvertWavToAmr(const CString& amrPath, const CString& wavPath);

// The frames of an AMR clip, found as ConvertAmrToWav finds them, without decoding:
// voice::kClipUnreadable when the file cannot be read, voice::kClipDamaged when it is not a clip
// ConvertAmrToWav takes (no "#!AMR\n", no speech mode in its first frame, no whole
// frame, more than kMaxClipFrames frames or more than kMaxClipBytes bytes). Frames of any
// kind (speech, comfort noise, no data) follow each other; past bytes that are no frame
// the clip goes on only where two frames of its first frame's mode follow; damaged
// (when given) says whether any bytes were no frame (damage inside, a cut-off end).
int AmrClipFrames(const CString& amrPath, bool* damaged = nullptr);

// Decodes the AMR file into a new WAV file. Returns the frames decoded; 0 when the AMR
// file cannot be opened or is damaged (AmrClipFrames; no WAV file is made), or the WAV
// file cannot be written (the WAV file is then removed). A cut-off last frame is left
// out. Any thread: a clip of a minute takes a noticeable time. damaged as AmrClipFrames.
int ConvertAmrToWav(const CString& wavPath, const CString& amrPath, bool* damaged = nullptr);
