#include "cti/VmtCommunicator.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <chrono>

#include "cti/RecvBuffer.h"
#include "cti/VmtFrame.h"

namespace WY {

namespace {
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

struct VmtEncodeBuffer {
  unsigned char storage[kMaxStuffedFrame];
  unsigned capacity = kMaxStuffedFrame;
  unsigned length = 0;
};

VmtCommunicator::VmtCommunicator()
    : _assembly(new unsigned char[kMaxPayload]),
      _encode(new VmtEncodeBuffer),
      // The frame buffer holds the largest stuffed frame a peer may send.
      _frame(new VmtRecvBuffer(kMaxStuffedFrame)),
      _packet(new VmtDecodeBuffer) {}

VmtCommunicator::~VmtCommunicator() {
  Stop();
  JoinReceiveThread();
  delete _packet;
  delete _frame;
  delete _encode;
  delete[] _assembly;
}

void VmtCommunicator::Connect() {
  Poco::Net::SocketAddress address(_host, static_cast<Poco::UInt16>(_port));
  _socket = Poco::Net::StreamSocket();
  _socket.connect(address, Poco::Timespan(static_cast<long>(_connectTimeoutSec) * 1000000L));
  _socket.setNoDelay(true);
  // A peer that takes no bytes for as long as a connect may take is gone; without a
  // limit a full socket would block the caller (often the UI thread) for good.
  _socket.setSendTimeout(Poco::Timespan(static_cast<long>(_connectTimeoutSec), 0));
  _connected = true;
  if (_listener) _listener->OnConnected();
}

void VmtCommunicator::JoinReceiveThread() {
  if (!_threadStarted || Poco::Thread::current() == &_thread) return;
  _thread.join();
  _threadStarted = false;
}

bool VmtCommunicator::Start() {
  if (Poco::Thread::current() == &_thread) {
    // The receive thread cannot start itself again before it has ended. No report:
    // a listener that logs in again from OnLinkLost would otherwise recurse.
    return false;
  }
  Poco::Mutex::ScopedLock life(_lifeMutex);
  const int answerWithin = _answerWithinSec;
  _answerWithinSec = 0;
  if (_connected) {
    try {
      _socket.shutdown();
    } catch (...) {
    }
  }
  JoinReceiveThread();  // the previous link's thread, which has reported its end
  try {
    Connect();
    _frame->Reset();
    _answerArmedSec = answerWithin;
    _answerDeadlineNs = answerWithin > 0 ? SteadyNowNs() + static_cast<int64_t>(answerWithin) * 1000000000 : 0;
    _thread.start(*this);
    _threadStarted = true;
    return true;
  } catch (const Poco::Net::NetException& e) {
    Disconnect();
    if (_listener) _listener->OnDisconnected(VmtLinkNetError, e.displayText());
  } catch (const Poco::TimeoutException& e) {
    Disconnect();
    if (_listener) _listener->OnDisconnected(VmtLinkNetError, e.displayText());
  } catch (const Poco::IOException& e) {
    Disconnect();
    if (_listener) _listener->OnDisconnected(VmtLinkNetError, e.displayText());
  } catch (...) {
    Disconnect();
    if (_listener) _listener->OnDisconnected(VmtLinkStartFailed, "Fail in VmtCommunicator::Start()");
  }
  return false;
}

void VmtCommunicator::Stop() {
  // Shutting down (not closing) wakes the receive thread, which then reports the
  // closed link once and ends. On the receive thread itself (a listener callback)
  // there is nothing to wait for: the thread ends when the callback returns.
  const bool onReceiveThread = Poco::Thread::current() == &_thread;
  if (!onReceiveThread) _lifeMutex.lock();
  if (_connected) {
    try {
      _socket.shutdown();
    } catch (...) {
    }
  }
  if (!onReceiveThread) {
    JoinReceiveThread();
    _lifeMutex.unlock();
  }
}

void VmtCommunicator::Disconnect() {
  Poco::FastMutex::ScopedLock lock(_sendMutex);
  _connected = false;
  try {
    _socket.close();
  } catch (...) {
  }
}

void VmtCommunicator::Send(const VmtRouteHead& route, const VmtDataHead& head, const char* body, unsigned length) {
  Poco::FastMutex::ScopedLock lock(_sendMutex);
  if (!_connected) return;
  if (length > kMaxBody) return;
  unsigned char* p = _assembly;
  std::memcpy(p, &route, sizeof(route));
  p += sizeof(route);
  *p++ = head.kind;
  *p++ = static_cast<unsigned char>(head.seq & 0xFF);
  *p++ = static_cast<unsigned char>(head.seq >> 8);
  *p++ = head.mainCode;
  *p++ = head.subCode;
  if (body && length) {
    std::memcpy(p, body, length);
    p += length;
  }
  const unsigned payload = static_cast<unsigned>(p - _assembly);
  _encode->length = EncodeFrame(_assembly, payload, _encode->storage, _encode->capacity);
  if (_encode->length == 0) return;
  // A socket may take a frame in several writes; a frame cut short would corrupt
  // the stream, so write until all of it is out or the link fails.
  unsigned sent = 0;
  try {
    while (sent < _encode->length) {
      const int n = _socket.sendBytes(_encode->storage + sent, static_cast<int>(_encode->length - sent));
      if (n <= 0) break;
      sent += static_cast<unsigned>(n);
    }
  } catch (...) {
  }
  if (sent == _encode->length) return;
  // A frame cut short leaves the stream unusable, and a timed-out write leaves a link
  // the receive thread still sees as up: end the link, which the receive thread then
  // reports once, and drop what follows.
  _connected = false;
  try {
    _socket.shutdown();
  } catch (...) {
  }
}

// While an answer is awaited, waits for bytes no longer than its deadline; true when
// the deadline has passed without it.
bool VmtCommunicator::AnswerOverdue() {
  for (;;) {
    const int64_t deadline = _answerDeadlineNs;
    if (deadline == 0) return false;
    const int64_t left = deadline - SteadyNowNs();
    if (left <= 0) return true;
    if (_socket.poll(Poco::Timespan(left / 1000 + 1), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
      return false;
  }
}

void VmtCommunicator::run() {
  char chunk[256];
  int code = VmtLinkClosedByPeer;
  std::string text = "Connection lost, maybe server disconnect it.";
  try {
    for (;;) {
      if (AnswerOverdue()) {
        code = VmtLinkNetError;
        text = "No answer from the server within " + std::to_string(_answerArmedSec) + " s.";
        break;
      }
      const int n = _socket.receiveBytes(chunk, sizeof(chunk));
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        _frame->PushByte(chunk[i]);
        if (!_frame->RecvdFrame() || _frame->DataLen() == 0) continue;
        const bool ok = _packet->Decode(_frame->Data(), _frame->DataLen());
        _frame->Reset();
        if (ok && _listener) _listener->OnRecvdPacket(*_packet);
      }
    }
  } catch (const Poco::Net::NetException& e) {
    code = VmtLinkNetError;
    text = e.displayText();
  } catch (const Poco::TimeoutException& e) {
    code = VmtLinkNetError;
    text = e.displayText();
  } catch (const Poco::IOException& e) {
    code = VmtLinkNetError;
    text = e.displayText();
  } catch (...) {
    code = VmtLinkReadFailed;
    text = "Fail in _socket.receiveBytes()";
  }
  Disconnect();
  if (_listener) _listener->OnDisconnected(code, text);
}

}  // namespace WY
