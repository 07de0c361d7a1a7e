// The listener's thread and its failure paths, against loopback peers of the test's own
// (no XMPP server needed).
#include <arpa/inet.h>
#include <gloox/gloox.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "platform/xmpp/Xamvo.h"
#include "platform/xmpp/XamvoConnection.h"
#include "tests/platform/xmpp/XamvoProbe.h"

namespace {

// A loopback peer that plays the first steps of an XMPP server and then misbehaves.
class FakeServer {
 public:
  // The modes that log in and then end the stream with a conflict error give the test a definite
  // end to wait for: once the disconnection is reported, the stanzas sent before it have been
  // dealt with.
  enum class Mode {
    kGarbageAfterStartTls,  // offers STARTTLS, then answers the TLS hello with garbage
    kStreamErrorConflict,   // ends the stream at once with <conflict/>
    kReset,                 // accepts and resets the connection
    kEndOfFile,             // reads the stream header and closes its side
    kDeepMessage,           // logs in, sends a message nested 200 000 deep, a plain one, ends
    kEarlyStanzas,          // sends stanzas before the login, logs in, sends one more, ends
    kAfterProceed,          // agrees to TLS, then in clear a SASL success and a message
    kCloseAfterStreamOpen,  // answers the stream header with its own and closes
    kCloseInsideStanza,     // logs in, sends half a message and closes
    kLargeInSmallPieces,    // logs in, sends a 100 000-character message a few bytes a write
    kSilent,                // logs in and sends nothing until the client's ping
  };

  // The port is left at 0, so the kernel picks a free one, and getsockname reads back which. The
  // socket listens before the constructor returns, so a client may connect at once even if the
  // thread has not reached accept yet.
  explicit FakeServer(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    // Wakes a thread still blocked in accept, which then fails and lets Serve return. A connection
    // already accepted is not touched by this, so the join then lasts until Serve has finished
    // with that client.
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }
  int port() const { return port_; }
  // kSilent: the client's keep-alive ping came.
  bool pinged() const { return pinged_; }

 private:
  // Does a single recv of at most 4096 bytes. An empty result means that the client closed or that
  // the read failed; callers don't tell the two apart.
  static std::string ReadSome(int fd) {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // MSG_NOSIGNAL turns a write to a client that has gone into an error return; otherwise SIGPIPE
  // would end the whole test program.
  static void Write(int fd, const std::string& s) { send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  // Joins reads until the marker shows up, since TCP may split the text anywhere. It also gives up
  // at the end of input or at 65536 bytes, so a caller that must know whether the marker came has
  // to search the result. Bytes that arrive behind the marker are returned too and are not seen by
  // the next read.
  static std::string ReadUntil(int fd, const std::string& end) {
    std::string got;
    while (got.find(end) == std::string::npos && got.size() < 65536) {
      const std::string more = ReadSome(fd);
      if (more.empty()) break;
      got += more;
    }
    return got;
  }

  // The login of a server that takes any password (DIGEST-MD5, the password never
  // checked, then the resource bind); `early` goes out before the stream features.
  static void LogIn(int fd, const std::string& header, const std::string& early) {
    ReadUntil(fd, "<stream:stream");
    Write(fd, header + early +
                  "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                  "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
    ReadUntil(fd, "mechanism=");  // <auth/>
    // realm="127.0.0.1",nonce="OA6MG9tEQGm2hh",qop="auth",charset=utf-8,algorithm=md5-sess
    Write(fd,
          "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
          "cmVhbG09IjEyNy4wLjAuMSIsbm9uY2U9Ik9BNk1HOXRFUUdtMmhoIixxb3A9ImF1dGgiLGNoYXJzZXQ9dXRm"
          "LTgsYWxnb3JpdGhtPW1kNS1zZXNz</challenge>");
    ReadUntil(fd, "</response>");
    Write(fd, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // After a SASL success the client opens a new stream on the same connection, so the header is
    // awaited and answered a second time.
    ReadUntil(fd, "<stream:stream");
    Write(fd, header +
                  "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                  "</stream:features>");
    // The result must carry the id of the client's own bind request. With id='uid:1' found at 10,
    // the value starts at 14 and the closing quote is at 19, so 19 - 10 - 4 = 5 characters are
    // taken. Without an id, an empty one is sent.
    const std::string bind = ReadUntil(fd, "</iq>");
    const size_t at = bind.find("id='");
    const std::string id =
        at == std::string::npos ? "" : bind.substr(at + 4, bind.find('\'', at + 4) - at - 4);
    Write(fd, "<iq type='result' id='" + id +
                  "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<jid>alice@127.0.0.1/uc</jid></bind></iq>");
  }

  void Serve() {
    int fd = accept(listen_, nullptr, nullptr);
    // This is also the way out when the peer is destroyed before anyone connected.
    if (fd < 0) return;
    // Opens the stream element without closing it; the modes that end the stream properly send the
    // closing tag themselves.
    const std::string header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='127.0.0.1' "
        "version='1.0'>";
    switch (mode_) {
      case Mode::kGarbageAfterStartTls:
        ReadSome(fd);
        Write(fd, header +
                      "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                      "</stream:features>");
        ReadSome(fd);  // <starttls/>
        Write(fd, "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        ReadSome(fd);  // the TLS client hello
        Write(fd, std::string(64, '\x15') + "this is not TLS");
        // Waits for the client to react or close before this side closes. Closing at once, with
        // input still unread, could reset the connection and lose what was just written.
        ReadSome(fd);
        break;
      // The forged elements go out in the same write as <proceed/>, so they can already lie in the
      // client's buffer when it turns to TLS.
      case Mode::kAfterProceed:
        ReadSome(fd);
        Write(fd, header +
                      "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                      "</stream:features>");
        ReadSome(fd);  // <starttls/>
        // What an on-path host could add behind the server's <proceed/>.
        Write(fd,
              "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
              "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"
              "<message from='mallory@127.0.0.1/x' type='chat'><body>forged</body></message>");
        ReadSome(fd);  // the TLS client hello
        Write(fd, std::string(64, '\x15') + "this is not TLS");
        ReadSome(fd);
        break;
      case Mode::kStreamErrorConflict:
        ReadSome(fd);
        Write(fd, header +
                      "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                      "</stream:error></stream:stream>");
        ReadSome(fd);
        break;
      case Mode::kReset: {
        // Lingering switched on with a time of zero makes the close after the switch send a reset
        // in place of an orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        break;
      }
      case Mode::kEndOfFile:
        ReadSome(fd);
        // Closes only the sending direction: the client reads an end of file, while this side can
        // still take what it sends. The client must see an orderly end here, not the reset of the
        // mode above.
        shutdown(fd, SHUT_WR);
        ReadSome(fd);
        break;
      case Mode::kDeepMessage: {
        LogIn(fd, header, "");
        std::string deep = "<message from='mallory@127.0.0.1/x' type='chat'>";
        // Opening and closing tags match in number, so the message is well formed and only its
        // depth is unusual. The tags alone come to 200000 * 3 + 200000 * 4 = 1 400 000 bytes, far
        // more than one read.
        for (int i = 0; i < 200000; ++i) deep += "<b>";
        for (int i = 0; i < 200000; ++i) deep += "</b>";
        deep += "</message>";
        // The plain message behind the deep one shows whether the parser found its way back to the
        // top level of the stream.
        Write(fd, deep +
                      "<message from='bob@127.0.0.1/x' type='chat'><body>after</body></message>"
                      "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                      "</stream:error></stream:stream>");
        ReadSome(fd);
        break;
      }
      case Mode::kEarlyStanzas:
        LogIn(fd, header,
              "<message from='mallory@127.0.0.1/x' type='chat'><body>early</body></message>"
              "<iq type='set' id='e1' from='mallory@127.0.0.1/x'><query xmlns='urn:x'/></iq>"
              "<presence from='mallory@127.0.0.1/x'><show>chat</show></presence>");
        Write(fd,
              "<message from='bob@127.0.0.1/x' type='chat'><body>after</body></message>"
              "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
              "</stream:error></stream:stream>");
        ReadSome(fd);
        break;
      case Mode::kCloseAfterStreamOpen:
        ReadSome(fd);
        // No stream features follow, so the client is never offered a way to log in before the
        // connection closes.
        Write(fd, header);
        break;
      case Mode::kCloseInsideStanza:
        LogIn(fd, header, "");
        // The body and the message are left open, so there is no complete stanza to report when
        // the connection closes.
        Write(fd, "<message from='bob@127.0.0.1/x' type='chat'><body>half of it");
        break;
      case Mode::kLargeInSmallPieces: {
        LogIn(fd, header, "");
        int one = 1;
        // Without this the kernel could gather the small writes into larger segments, and the
        // client would not have to put the stanza together from many pieces.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const std::string text = "<message from='bob@127.0.0.1/x' type='chat'><body>" +
                                 std::string(100000, 'x') +
                                 "</body></message>"
                                 "<message from='bob@127.0.0.1/x' type='chat'><body>after</body>"
                                 "</message><stream:error><conflict "
                                 "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                                 "</stream:stream>";
        // Makes more than a thousand writes; substr shortens the last piece to what is left.
        for (size_t at = 0; at < text.size(); at += 97) Write(fd, text.substr(at, 97));
        ReadSome(fd);
        break;
      }
      case Mode::kSilent:
        LogIn(fd, header, "");
        // Stored before the stream error goes out, so a test that has seen the disconnection reads
        // the final value. It stays false if the client leaves without a ping.
        pinged_ = ReadUntil(fd, "urn:xmpp:ping").find("urn:xmpp:ping") != std::string::npos;
        Write(fd,
              "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
              "</stream:error></stream:stream>");
        ReadSome(fd);
        break;
    }
    // Reached by each mode after its break; for kReset this is the call that sends the reset.
    close(fd);
  }

  // Set before the thread starts and not changed afterwards, so the thread reads it without a
  // lock.
  Mode mode_;
  // Atomic because the server's thread writes it while the test's thread may read it.
  std::atomic<bool> pinged_{false};
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(XamvoListenerTest, ThreadStart_RunsOnTheListenersThreadWhichRunsPostedWork) {
  XamvoProbe probe(101);
  ASSERT_TRUE(probe.WaitFor([&] { return probe.threadStarts == 1; }));
  QObject* window = nullptr;
  QThread* listenerThread = nullptr;
  {
    // The listener's thread fills these fields, so they are copied under the lock. The lock is let
    // go before the wait below, so callbacks that need it are not held up.
    std::lock_guard<std::mutex> lock(probe.mutex());
    window = probe.window;
    listenerThread = probe.callbackThread;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_NE(listenerThread, QThread::currentThread());
  EXPECT_EQ(window->thread(), listenerThread);
  // Shared with the posted call, so the promise is still there if the wait times out and the test
  // returns before the call runs.
  auto ranOn = std::make_shared<std::promise<QThread*>>();
  std::future<QThread*> ran = ranOn->get_future();
  QMetaObject::invokeMethod(
      window, [ranOn] { ranOn->set_value(QThread::currentThread()); }, Qt::QueuedConnection);
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(15)), std::future_status::ready)
      << "what was posted to the listener's window did not run within 15 s";
  EXPECT_EQ(ran.get(), listenerThread);
}

TEST(XamvoListenerTest, ReleaseListener_CallsThreadEndOnItsThreadAndForgetsTheHandle) {
  auto* probe = new XamvoProbe(102);
  ASSERT_TRUE(probe->WaitFor([&] { return probe->threadStarts == 1; }));
  EXPECT_EQ(Xamvo_ReleaseListener(102), 1);
  {
    std::lock_guard<std::mutex> lock(probe->mutex());
    // Nothing is waited for here: the release must have run the end callback on the listener's
    // thread before it returned.
    EXPECT_EQ(probe->threadEnds, 1);
    EXPECT_EQ(probe->window, nullptr);
    EXPECT_FALSE(probe->wrongThread);
    EXPECT_TRUE(probe->disconnected.empty()) << "nothing was connected";
  }
  // From here on the handle counts as unknown: a second release and a logout give 0, and the
  // stream error reads as undefined.
  EXPECT_EQ(Xamvo_ReleaseListener(102), 0);
  EXPECT_EQ(Xamvo_Logout(102), 0);
  EXPECT_EQ(Xamvo_GetStreamError(102), gloox::StreamErrorUndefined);
  delete probe;
}

TEST(XamvoListenerTest, InitListener_RefusesAHandleInUse) {
  XamvoProbe probe(103);
  // The probe holds this handle, so a second listener under it is refused.
  EXPECT_EQ(Xamvo_InitListener(103), 0);
  EXPECT_EQ(Xamvo_RegIqRequest(103, ""), 0);
  EXPECT_EQ(Xamvo_RegIqRequest(104, "urn:x"), 0) << "unknown handle";
}

TEST(XamvoListenerTest, LoginTlsPolicy_RefusesUnknownHandlesAndPolicies) {
  XamvoProbe probe(106);
  EXPECT_EQ(Xamvo_SetLoginTlsPolicy(106, XAMVO_TLS_REQUIRED), 1);
  // -1 is accepted although it is negative; 3 and -2 below are refused as out of range.
  EXPECT_EQ(Xamvo_SetLoginTlsPolicy(106, -1), 1);
  EXPECT_EQ(Xamvo_SetLoginTlsPolicy(106, 3), 0);
  EXPECT_EQ(Xamvo_SetLoginTlsPolicy(106, -2), 0);
  EXPECT_EQ(Xamvo_SetLoginTlsPolicy(107, XAMVO_TLS_OPTIONAL), 0) << "unknown handle";
  EXPECT_EQ(Xamvo_IsEncrypted(106), 0) << "not connected";
  EXPECT_EQ(Xamvo_IsEncrypted(107), 0) << "unknown handle";
}

TEST(XamvoListenerTest, Sends_AreRefusedWhileNotConnected) {
  // The handle is a known one, so the refusals below come from the missing connection and not from
  // an unknown handle.
  XamvoProbe probe(105);
  EXPECT_EQ(Xamvo_SendXml(105, "<presence/>"), 0);
  EXPECT_EQ(Xamvo_SendPresence(105, "<presence/>"), 0);
  EXPECT_EQ(Xamvo_SendIq(105, "<iq type='get'/>", 1000), 0);
  EXPECT_EQ(Xamvo_SendMessageSession(105, "a@b", "", "", "", "x"), 0);
  EXPECT_EQ(Xamvo_Logout(105), 0);
}

struct PeerCase {
  const char* name;
  FakeServer::Mode mode;
  // The one code the disconnection callback must report; streamError is what Xamvo_GetStreamError
  // must give afterwards, undefined where the peer sent no stream error.
  int code;
  int streamError;
};

TEST(XamvoListenerTest, Login_PeerFailuresEndWithGlooxCodes) {
  const PeerCase cases[] = {
      // gloox's own TLS layer crashes on this one (double free); ours must not.
      {"broken TLS", FakeServer::Mode::kGarbageAfterStartTls, gloox::ConnTlsFailed,
       gloox::StreamErrorUndefined},
      {"stream error", FakeServer::Mode::kStreamErrorConflict, gloox::ConnStreamError,
       gloox::StreamErrorConflict},
      {"reset", FakeServer::Mode::kReset, gloox::ConnIoError, gloox::StreamErrorUndefined},
      {"end of file", FakeServer::Mode::kEndOfFile, gloox::ConnStreamClosed,
       gloox::StreamErrorUndefined},
  };
  int handle = 110;
  for (const PeerCase& c : cases) {
    // Declared before the probe so that it is destroyed after it: the peer's destructor joins a
    // thread that may still be waiting for the client to close.
    FakeServer peer(c.mode);
    XamvoProbe probe(handle++);
    // Login gives back the bound address, or an empty text when it failed. The disconnection is
    // checked right after it without a further wait, so it must have been reported by then.
    EXPECT_EQ(probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port()), "")
        << c.name;
    // Declared last in the loop body, so the lock is released before the probe is destroyed.
    std::lock_guard<std::mutex> lock(probe.mutex());
    // Comparing whole lists also catches a failure that is reported twice.
    EXPECT_EQ(probe.disconnected, std::vector<int>{c.code}) << c.name;
    EXPECT_EQ(Xamvo_GetStreamError(probe.handle()), c.streamError) << c.name;
  }
}

TEST(XamvoListenerTest, Receive_StanzaNestedTooDeep_ComesWithoutItsDeepPartAndTheStreamGoesOn) {
  FakeServer peer(FakeServer::Mode::kDeepMessage);
  XamvoProbe probe(120);
  // This peer offers no STARTTLS, so the login can only go through under a policy that lets it
  // continue in clear.
  ASSERT_EQ(Xamvo_SetLoginTlsPolicy(probe.handle(), XAMVO_TLS_OPTIONAL), 1);
  probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port());
  ASSERT_TRUE(probe.WaitFor([&] { return !probe.disconnected.empty(); }))
      << "the stream did not end within 15 s";
  std::lock_guard<std::mutex> lock(probe.mutex());
  EXPECT_EQ(probe.messageSenders,
            (std::vector<std::string>{"mallory@127.0.0.1/x", "bob@127.0.0.1/x"}));
  ASSERT_EQ(probe.messages.size(), 2u);
  // The deep message is still delivered with its sender; only the nested elements are missing from
  // it.
  EXPECT_EQ(probe.messages[0].find("<b>"), std::string::npos);
  EXPECT_NE(probe.messages[1].find("after"), std::string::npos);
  EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnStreamError});
  EXPECT_EQ(Xamvo_GetStreamError(probe.handle()), gloox::StreamErrorConflict);
}

// Before the login nobody has shown to be the server: what comes then may be forged.
TEST(XamvoListenerTest, Receive_StanzasBeforeTheLogin_AreDroppedAndLaterOnesCome) {
  FakeServer peer(FakeServer::Mode::kEarlyStanzas);
  XamvoProbe probe(121);
  ASSERT_EQ(Xamvo_SetLoginTlsPolicy(probe.handle(), XAMVO_TLS_OPTIONAL), 1);
  // With the namespace registered, an empty request list below shows that the early request was
  // dropped, not merely that nobody had asked for it.
  ASSERT_EQ(Xamvo_RegIqRequest(probe.handle(), "urn:x"), 1);
  EXPECT_EQ(probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port()),
            "alice@127.0.0.1/uc");
  ASSERT_TRUE(probe.WaitFor([&] { return !probe.disconnected.empty(); }))
      << "the stream did not end within 15 s";
  std::lock_guard<std::mutex> lock(probe.mutex());
  EXPECT_EQ(probe.messageSenders, std::vector<std::string>{"bob@127.0.0.1/x"});
  EXPECT_TRUE(probe.requests.empty());
  EXPECT_TRUE(probe.presences.empty());
  EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnStreamError});
}

// Between the server's <proceed/> and the handshake nothing may act: a SASL success and
// a message put behind it in clear neither log in nor reach the program.
TEST(XamvoListenerTest, Login_WhatFollowsProceedInClear_IsDropped) {
  FakeServer peer(FakeServer::Mode::kAfterProceed);
  XamvoProbe probe(122);
  // The empty result shows that the forged SASL success did not count as a login.
  EXPECT_EQ(probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port()), "");
  std::lock_guard<std::mutex> lock(probe.mutex());
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(probe.messages.empty()) << probe.messages.front();
  EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnTlsFailed});
}

// Processor time of the whole test program so far, in seconds.
double ProcessorSeconds() {
  // Covers all threads of the process, the fake server's and the test's own included. User and
  // system time are added: 1 s and 250 000 us of user time with 150 000 us of system time give
  // 1.4.
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Processor time the program takes while the listener's thread runs its event loop for
// `ms`: a connection that wakes up without cause would spin all that time.
double ProcessorSecondsIdling(XamvoProbe& probe, int ms) {
  QObject* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(probe.mutex());
    window = probe.window;
  }
  // A negative result means that nothing could be measured; the caller checks for it before
  // comparing the time with a limit.
  if (!window) return -1;
  auto fired = std::make_shared<std::promise<void>>();
  std::future<void> done = fired->get_future();
  const double before = ProcessorSeconds();
  // The timer is started from within the posted call, so its time counts from when the listener's
  // thread gets to it. That it fires at all also shows that the thread's event loop still runs.
  QMetaObject::invokeMethod(
      window,
      [window, fired, ms] { QTimer::singleShot(ms, window, [fired] { fired->set_value(); }); },
      Qt::QueuedConnection);
  if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return -1;
  return ProcessorSeconds() - before;
}

struct ClosedCase {
  const char* name;
  FakeServer::Mode mode;
  // Decides what Login must return: the bound address if the peer closes only after the login, an
  // empty text if it closes before.
  bool logsIn;
};

// A server that closes is heard once, and the closed socket wakes nobody afterwards.
TEST(XamvoListenerTest, Receive_ServerClosing_IsOneDisconnectionAndLeavesNothingSpinning) {
  const ClosedCase cases[] = {
      {"right after the stream opens", FakeServer::Mode::kCloseAfterStreamOpen, false},
      {"half-way through a stanza", FakeServer::Mode::kCloseInsideStanza, true},
  };
  int handle = 130;
  for (const ClosedCase& c : cases) {
    FakeServer peer(c.mode);
    XamvoProbe probe(handle++);
    ASSERT_EQ(Xamvo_SetLoginTlsPolicy(probe.handle(), XAMVO_TLS_OPTIONAL), 1);
    EXPECT_EQ(probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port()),
              c.logsIn ? "alice@127.0.0.1/uc" : "")
        << c.name;
    ASSERT_TRUE(probe.WaitFor([&] { return !probe.disconnected.empty(); }))
        << c.name << ": the disconnection was not reported within 15 s";
    // Measured only after the disconnection, so the login's own cost is left out. A thread that
    // spins would use close to 1 s of this second, well over the limit of 0.3.
    const double cpu = ProcessorSecondsIdling(probe, 1000);
    ASSERT_GE(cpu, 0) << c.name << ": the listener's thread did not run a 1 s timer within 15 s";
    EXPECT_LT(cpu, 0.3) << c.name << ": processor time in the second after the disconnection";
    std::lock_guard<std::mutex> lock(probe.mutex());
    // Checked after the idle second, so a second report that comes late would show up here too.
    EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnStreamClosed}) << c.name;
    EXPECT_TRUE(probe.messages.empty()) << c.name << ": " << probe.messages.front();
  }
}

TEST(XamvoListenerTest, Receive_LargeStanzaInManySmallSegments_ComesWhole) {
  FakeServer peer(FakeServer::Mode::kLargeInSmallPieces);
  XamvoProbe probe(135);
  ASSERT_EQ(Xamvo_SetLoginTlsPolicy(probe.handle(), XAMVO_TLS_OPTIONAL), 1);
  probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port());
  ASSERT_TRUE(probe.WaitFor([&] { return !probe.disconnected.empty(); }))
      << "the stream did not end within 15 s";
  std::lock_guard<std::mutex> lock(probe.mutex());
  ASSERT_EQ(probe.messages.size(), 2u);
  // Searching with the tags on both sides makes the length exact: a lost or doubled piece would
  // break the match.
  EXPECT_NE(probe.messages[0].find("<body>" + std::string(100000, 'x') + "</body>"),
            std::string::npos);
  EXPECT_NE(probe.messages[1].find("after"), std::string::npos);
  EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnStreamError});
}

// A quiet server costs no processor time until the keep-alive asks it something.
TEST(XamvoListenerTest, Receive_SilentServer_WakesNobodyUntilThePing) {
  FakeServer peer(FakeServer::Mode::kSilent);
  // The keep-alive is set without a handle and so is not this probe's alone; the old value is kept
  // to be put back.
  const int keepAlive = XamvoKeepAliveMs();
  Xamvo_SetKeepAlive(1500);
  XamvoProbe probe(136);
  ASSERT_EQ(Xamvo_SetLoginTlsPolicy(probe.handle(), XAMVO_TLS_OPTIONAL), 1);
  // Taken before the login, so the limit below covers the handshake as well as the silence.
  const double before = ProcessorSeconds();
  EXPECT_EQ(probe.Login("alice@127.0.0.1/uc", "127.0.0.1", "alice123", peer.port()),
            "alice@127.0.0.1/uc");
  const bool ended = probe.WaitFor([&] { return !probe.disconnected.empty(); });
  const double cpu = ProcessorSeconds() - before;
  // Put back before the checks, since a failing ASSERT leaves the test at once and later tests
  // would run with the short interval.
  Xamvo_SetKeepAlive(keepAlive);
  ASSERT_TRUE(ended) << "the stream did not end within 15 s";
  EXPECT_TRUE(peer.pinged()) << "the server ended the stream before the client's ping";
  // A thread that spins through the silence would use about 1.5 s, three times the limit.
  EXPECT_LT(cpu, 0.5) << "processor time over the login and the 1.5 s of silence";
  std::lock_guard<std::mutex> lock(probe.mutex());
  EXPECT_EQ(probe.disconnected, std::vector<int>{gloox::ConnStreamError});
}

}  // namespace
