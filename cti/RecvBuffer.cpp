/*
 * Collects stream bytes one at a time and tells when the newest one completes a frame. The data
 * starts at _first and _cursor rests on the last byte, the one RecvdFrame tests for an end; so
 * RecvdFrame has to be asked after each PushByte, or a frame end goes unseen. A completed frame
 * stays in place, markers or line end included, until Reset or CopyOut, which the caller needs
 * before pushing the next one.
 */
#include "cti/RecvBuffer.h"

#include <cstring>

#include "cti/VmtFrame.h"

namespace WY {

RecvBuffer::RecvBuffer() = default;

RecvBuffer::RecvBuffer(unsigned capacity)
    : _capacity(capacity), _storage(capacity ? new char[capacity] : nullptr), _owns(capacity != 0) {
  _first = _cursor = _storage;
}

// A copy gets storage of its own, so two buffers never free one block.
RecvBuffer::RecvBuffer(const RecvBuffer& other) : RecvBuffer(other._capacity) {
  if (_storage && other._length) std::memcpy(_storage, other._first, other._length);
  _length = other._length;
  _cursor = _length ? _storage + _length - 1 : _storage;
}

RecvBuffer& RecvBuffer::operator=(const RecvBuffer& other) {
  if (this == &other) return *this;
  if (_owns) delete[] _storage;
  _capacity = other._capacity;
  _storage = _capacity ? new char[_capacity] : nullptr;
  _owns = _capacity != 0;
  _first = _storage;
  _length = other._length;
  if (_storage && _length) std::memcpy(_storage, other._first, _length);
  _cursor = _length ? _storage + _length - 1 : _storage;
  return *this;
}

RecvBuffer::~RecvBuffer() {
  if (_owns) delete[] _storage;
}

void RecvBuffer::AssignBuf(char* storage, unsigned capacity) {
  if (_owns) delete[] _storage;
  _storage = storage;
  _capacity = storage ? capacity : 0;
  _owns = false;
  Reset();
}

void RecvBuffer::PushByte(char byte) {
  if (_capacity == 0) return;
  if (_length >= _capacity) Reset();
  _cursor = _first + _length;
  *_cursor = byte;
  ++_length;
}

void RecvBuffer::PopByte() {
  if (_length == 0) return;
  --_length;
  if (_cursor > _first) --_cursor;
}

void RecvBuffer::Reset() {
  _length = 0;
  _first = _cursor = _storage;
}

// Empties the buffer even when max is smaller than the data: with 10 bytes held and max 4, the
// other 6 are lost.
unsigned RecvBuffer::CopyOut(char* dst, unsigned max) {
  unsigned n = _length < max ? _length : max;
  if (n && dst) std::memcpy(dst, _first, n);
  Reset();
  return n;
}

bool VmtRecvBuffer::RecvdFrame() {
  if (_length == 0) return false;
  // Bytes ahead of a start marker are dropped as they come, so reading falls back into step at the
  // next frame.
  if (static_cast<unsigned char>(*_first) != kFrameStart) {
    Reset();
    return false;
  }
  const auto last = static_cast<unsigned char>(*_cursor);
  // A start marker inside a frame means the frame before it was cut short: drop
  // that part rather than merge it into the next packet.
  if (last == kFrameStart && _length > 1) {
    Reset();
    PushByte(static_cast<char>(kFrameStart));
    return false;
  }
  return last == kFrameEnd;
}

bool lnRecvBuffer::RecvdFrame() {
  if (_length == 0) return false;
  const char last = *_cursor;
  if (last != '\r' && last != '\n') return false;
  // A lone terminator is no line: in "ab\r\n" the CR completes "ab\r", and once that is taken the
  // LF is dropped here.
  if (_length == 1) {
    Reset();
    return false;
  }
  return true;
}

}  // namespace WY
