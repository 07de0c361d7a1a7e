#pragma once
// The CTI frame: 0xE9, the stuffed payload, 0xEA. A payload byte from 0xE8 up goes
// on the wire as 0xE8 followed by (byte - 0xE8), so the markers never occur inside.

#include <cstdint>

#include "cti/Telvano.h"

namespace WY {

constexpr unsigned char kFrameStart = 0xE9;
constexpr unsigned char kFrameEnd = 0xEA;
constexpr unsigned char kFrameEscape = 0xE8;

constexpr unsigned kHeadSize = 77;                           // route head + data head
constexpr unsigned kMaxPayload = 8192;                       // the send assembly buffer
constexpr unsigned kMaxBody = kMaxPayload - kHeadSize;       // 8115
constexpr unsigned kMaxStuffedFrame = 2 + 2 * kMaxPayload;   // every byte escaped
constexpr unsigned kMaxDecodedFrame = 2 + kMaxPayload;       // markers kept
constexpr unsigned kBodyOffset = 1 + kHeadSize;              // 78 in a decoded frame
constexpr unsigned kMinDecodedFrame = kBodyOffset + 1;       // head and end marker

// One un-stuffed frame, markers included: byte 0 0xE9, 1-72 the route head, 73 the
// kind, 74-75 the sequence, 76 main, 77 sub, the body from 78, then the end marker.
// The storage is twice the largest frame and zero-filled before each decode, and the
// end marker is cleared once the length is known, so a record read past the end of a
// short body reads zeros and a text in the body is always terminated.
class TELVANO_API VmtDecodeBuffer {
 public:
  VmtDecodeBuffer();
  ~VmtDecodeBuffer();
  VmtDecodeBuffer(const VmtDecodeBuffer&) = delete;
  VmtDecodeBuffer& operator=(const VmtDecodeBuffer&) = delete;

  // Un-stuffs a whole frame (markers included). False, and an empty buffer, when
  // the frame is malformed: too long, or too short for the heads.
  bool Decode(const char* frame, unsigned length);
  // Sets a decoded packet directly from payload bytes (heads and body, no markers).
  bool SetPayload(const char* payload, unsigned length);

  const char* RouteHead() const { return _storage + 1; }
  uint8_t Kind() const { return static_cast<uint8_t>(_storage[73]); }
  uint16_t Seq() const {
    return static_cast<uint16_t>(static_cast<uint8_t>(_storage[74]) | (static_cast<uint8_t>(_storage[75]) << 8));
  }
  uint8_t MainCode() const { return static_cast<uint8_t>(_storage[76]); }
  uint8_t SubCode() const { return static_cast<uint8_t>(_storage[77]); }
  const char* Body() const { return _storage + kBodyOffset; }
  unsigned BodyLen() const { return _length >= kMinDecodedFrame ? _length - kMinDecodedFrame : 0; }
  unsigned Length() const { return _length; }
  unsigned Capacity() const { return _capacity; }
  const char* Data() const { return _storage; }

 private:
  char* _storage;
  unsigned _capacity;
  unsigned _length = 0;
};

// Stuffs a payload into `out` (capacity at least 2 + 2 * length); returns the frame
// length, 0 when the payload is longer than kMaxPayload.
unsigned EncodeFrame(const unsigned char* payload, unsigned length, unsigned char* out, unsigned capacity);

}  // namespace WY
