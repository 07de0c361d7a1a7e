/*
 * Writes a 44-byte header and then the samples in one pass, with the sizes computed from the
 * duration beforehand.
 */
#pragma once
// A test tone for file-based call audio: 16-bit mono 8 kHz PCM WAV of 440 Hz.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

inline void WriteToneWavOfMs(const std::string& path, int ms) {
  const int rate = 8000;
  const int samples = rate / 1000 * ms;
  std::ofstream out(path, std::ios::binary);
  // Values go out in host byte order, which matches WAV's little-endian fields only on a
  // little-endian machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // Leaves out the file's first 8 bytes: 1000 ms gives 16036.
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (int i = 0; i < samples; ++i) {
    const double phase = 2 * 3.14159265358979 * 440.0 * i / rate;
    // Through int16_t first, since converting a negative double straight to an unsigned type is
    // undefined.
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(phase))));
  }
}

inline void WriteToneWav(const std::string& path, int seconds = 2) { WriteToneWavOfMs(path, seconds * 1000); }
