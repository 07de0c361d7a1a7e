/*
 * Turns escaped frames into flat packets and payloads into escaped frames. Decode and SetPayload
 * fill the same layout, so the header's accessors read either result. Both first wipe what the
 * last packet used, relying on _length to tell how far it reached.
 */
#include "cti/VmtFrame.h"

#include <cstring>

namespace WY {

namespace {
constexpr unsigned kDecodeStorage = 2 * kMaxDecodedFrame;
}

VmtDecodeBuffer::VmtDecodeBuffer() : _storage(new char[kDecodeStorage]), _capacity(kMaxDecodedFrame) {
  std::memset(_storage, 0, kDecodeStorage);
}

VmtDecodeBuffer::~VmtDecodeBuffer() { delete[] _storage; }

bool VmtDecodeBuffer::Decode(const char* frame, unsigned length) {
  // Only the bytes a previous packet used need clearing; the rest is still zero.
  std::memset(_storage, 0, _length + 1);
  _length = 0;
  unsigned pos = 0;
  unsigned char acc = 0;
  for (unsigned i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(frame[i]);
    // An escape stays in the sum until the next byte joins it: 0xE8 then 0x02 gives 0xEA. A plain
    // byte is added to zero.
    acc = static_cast<unsigned char>(acc + b);
    if (b == kFrameEscape) continue;
    if (pos >= _capacity) {
      std::memset(_storage, 0, _capacity);
      return false;
    }
    _storage[pos++] = static_cast<char>(acc);
    acc = 0;
  }
  if (pos < kMinDecodedFrame) {
    std::memset(_storage, 0, pos);
    return false;
  }
  _length = pos;
  _storage[pos - 1] = 0;  // the end marker; see the class comment
  return true;
}

bool VmtDecodeBuffer::SetPayload(const char* payload, unsigned length) {
  std::memset(_storage, 0, _length + 1);
  _length = 0;
  if (length < kHeadSize || length > kMaxPayload) return false;
  _storage[0] = static_cast<char>(kFrameStart);
  std::memcpy(_storage + 1, payload, length);
  _length = length + 2;
  return true;
}

unsigned EncodeFrame(const unsigned char* payload, unsigned length, unsigned char* out, unsigned capacity) {
  // The room test assumes that every byte is escaped, so three plain bytes need a capacity of 8
  // although they yield 5.
  if (length > kMaxPayload || capacity < 2 + 2 * length) return 0;
  unsigned n = 0;
  out[n++] = kFrameStart;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned char b = payload[i];
    if (b >= kFrameEscape) {
      out[n++] = kFrameEscape;
      out[n++] = static_cast<unsigned char>(b - kFrameEscape);
    } else {
      out[n++] = b;
    }
  }
  out[n++] = kFrameEnd;
  return n;
}

}  // namespace WY
