#pragma once
// Voice clip files: WAV (8000 Hz mono 16-bit PCM, the 46-byte header with an 18-byte
// format chunk) and AMR-NB storage format ("#!AMR\n", then frames). Any thread.

#include <cstdint>
#include <string>

#include "platform/base/CString.h"

namespace voice {

constexpr int kSampleRate = 8000;
constexpr int kBytesPerSecond = 16000;
constexpr int kSamplesPerFrame = 160;
constexpr size_t kWavHeaderBytes = 46;

// The 46-byte header for `dataBytes` of samples.
std::string WavHeader(uint32_t dataBytes);

// Bytes of an AMR-NB frame including its header byte, for modes 0-7; 0 for the
// others (comfort noise, reserved, no data), which a clip never starts with.
int AmrFrameBytes(int mode);

}  // namespace voice

// Encodes the WAV file at 12.2 kbit/s into a new AMR file. Returns the frames
// written; 0 when a file cannot be opened or written, the WAV is not 8000 Hz mono
// 16-bit PCM, or it holds less than one frame (the AMR file is then removed).
int ConvertWavToAmr(const CString& amrPath, const CString& wavPath);

// Decodes the AMR file into a new WAV file. Returns the frames decoded; 0 when the AMR
// file cannot be opened, does not start with "#!AMR\n" (no WAV file is made), its first
// frame has no speech mode (8-15), it holds no whole frame, or the WAV file cannot be
// written (the WAV file is then removed). A cut-off last frame is left out.
int ConvertAmrToWav(const CString& wavPath, const CString& amrPath);
