#pragma once
// One TCP connection to the CTI server: a receive thread that cuts the stream into
// frames and hands each packet to one listener, and a send path that frames, stuffs
// and writes a packet under one mutex.
//
// Threads: Start/Stop/Send from callers' threads (Send from any thread, the receive
// thread included); the listener is called on the receive thread, except for
// OnConnected and a failed Start, which run on the thread calling Start.

#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "cti/Telvano.h"
#include "cti/VmtRecords.h"

namespace WY {

class VmtDecodeBuffer;
class VmtRecvBuffer;
struct VmtEncodeBuffer;

class TELVANO_API VmtCommunicatorListener {
 public:
  virtual ~VmtCommunicatorListener() = default;
  virtual void OnConnected() = 0;
  virtual void OnDisconnected(int code, const std::string& text) = 0;
  virtual void OnRecvdPacket(const VmtDecodeBuffer& packet) = 0;
};

// Codes passed to OnDisconnected.
enum VmtLinkLossCode { VmtLinkReadFailed = 0, VmtLinkClosedByPeer = 1, VmtLinkStartFailed = 2, VmtLinkNetError = 3 };

class TELVANO_API VmtCommunicator : public Poco::Runnable {
 public:
  VmtCommunicator();
  ~VmtCommunicator() override;
  VmtCommunicator(const VmtCommunicator&) = delete;
  VmtCommunicator& operator=(const VmtCommunicator&) = delete;

  const std::string& Host() const { return _host; }
  int Port() const { return _port; }
  void SetHost(const std::string& host) { _host = host; }
  void SetPort(int port) { _port = port; }
  // The limit of a connect, and of a write the peer does not take. 0 or less is the
  // default: a socket without a limit would block its caller (often the UI thread)
  // for good on a peer that reads nothing.
  void SetConnectTimeout(int seconds) { _connectTimeoutSec = seconds > 0 ? seconds : kDefaultConnectTimeoutSec; }
  int ConnectTimeout() const { return _connectTimeoutSec; }
  void RegisterListener(VmtCommunicatorListener* listener) { _listener = listener; }

  // Connects and starts the receive thread; false (and OnDisconnected) on failure.
  // Not from the receive thread (a listener callback): that fails without a report.
  bool Start();
  // Closes the link; the receive thread reports it. Waits for the receive thread
  // unless called on it (from a listener callback), where it only closes.
  void Stop();
  // Frames and writes one packet; dropped silently while unlinked or when the body
  // is longer than 8115 bytes. A write the peer does not take within the connect
  // timeout, or one that fails part-way, ends the link (reported as a loss).
  void Send(const VmtRouteHead& route, const VmtDataHead& head, const char* body, unsigned length);
  bool IsConnected() const { return _connected; }
  // Before Start: the link it opens ends, reported as a loss, unless AnswerCame() is
  // called within `seconds` of connecting (0: no limit). For a request the server must
  // answer before the link is of any use; a silent or stalled server is otherwise
  // never noticed, as nothing else is awaited. Start consumes it.
  void ExpectAnswerWithin(int seconds) { _answerWithinSec = seconds; }
  // The awaited answer has come.
  void AnswerCame() { _answerDeadlineNs = 0; }
  bool OnReceiveThread() const { return Poco::Thread::current() == &_thread; }

 private:
  void Connect();
  void Disconnect();
  void run() override;
  void JoinReceiveThread();
  bool AnswerOverdue();

  unsigned char* _assembly;
  VmtEncodeBuffer* _encode;
  VmtRecvBuffer* _frame;
  VmtDecodeBuffer* _packet;
  VmtCommunicatorListener* _listener = nullptr;
  Poco::Net::StreamSocket _socket;
  Poco::Thread _thread;
  std::string _host;
  int _port = 0;
  std::atomic<bool> _connected{false};
  static constexpr int kDefaultConnectTimeoutSec = 5;
  int _connectTimeoutSec = kDefaultConnectTimeoutSec;
  int _answerWithinSec = 0;     // the caller's, read by Start on the caller's thread
  int _answerArmedSec = 0;      // the limit of the current link, for the report
  std::atomic<int64_t> _answerDeadlineNs{0};  // steady clock; 0 while nothing is awaited
  Poco::FastMutex _sendMutex;
  Poco::Mutex _lifeMutex;  // Start/Stop of callers' threads against each other
  bool _threadStarted = false;
};

}  // namespace WY
