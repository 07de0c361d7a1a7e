#pragma once
// Byte accumulators that cut a stream into frames: the CTI frames (0xE9 ... 0xEA)
// and CR/LF-terminated lines. Used by one thread at a time.

#include "cti/Telvano.h"

namespace WY {

class TELVANO_API RecvBuffer {
 public:
  RecvBuffer();
  explicit RecvBuffer(unsigned capacity);
  RecvBuffer(const RecvBuffer& other);
  RecvBuffer& operator=(const RecvBuffer& other);
  virtual ~RecvBuffer();

  // Uses the caller's storage from now on (never freed by the buffer).
  void AssignBuf(char* storage, unsigned capacity);
  // Appends a byte; a full buffer is emptied first, so an over-long frame is dropped.
  void PushByte(char byte);
  void PopByte();
  void Reset();
  virtual unsigned CopyOut(char* dst, unsigned max);
  unsigned DataLen() const { return _length; }
  const char* Data() const { return _first; }
  virtual bool RecvdFrame() = 0;

 protected:
  unsigned _capacity = 0;
  unsigned _length = 0;
  char* _first = nullptr;
  char* _cursor = nullptr;
  char* _storage = nullptr;
  bool _owns = false;
};

// Frames of the CTI protocol: 0xE9, the stuffed payload, 0xEA.
class TELVANO_API VmtRecvBuffer : public RecvBuffer {
 public:
  VmtRecvBuffer() = default;
  explicit VmtRecvBuffer(unsigned capacity) : RecvBuffer(capacity) {}
  bool RecvdFrame() override;
};

// Lines ending in CR or LF.
class TELVANO_API lnRecvBuffer : public RecvBuffer {
 public:
  lnRecvBuffer() = default;
  explicit lnRecvBuffer(unsigned capacity) : RecvBuffer(capacity) {}
  bool RecvdFrame() override;
};

}  // namespace WY
