// One XMPP client connection of the component: a gloox client whose socket is watched
// by the owning thread's Qt event loop, so the same loop also runs posted work.
// Incoming stanzas are routed before gloox sees them: message stanzas and IQ answers
// to the caller's ids go out as raw XML, and IQ requests under a registered namespace
// go to the caller, who may take them (gloox then neither sees nor refuses them).
// Message, presence and IQ request stanzas that come before the login succeeds are
// dropped: until then nobody has shown to be the server.
//
// Lives on one thread (the listener's) and must be used and destroyed only there, and
// never destroyed from inside one of its own events: retire it to a later task.
#pragma once

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/presencehandler.h>

#include <memory>
#include <string>

#include "platform/xmpp/XamvoIqTracker.h"
#include "platform/xmpp/XamvoStreamGuard.h"
#include "platform/xmpp/XamvoTlsOptions.h"

class QSocketNotifier;
class QTimer;

// The keep-alive interval of connections made from now on (Xamvo_SetKeepAlive).
void SetXamvoKeepAliveMs(int ms);
int XamvoKeepAliveMs();
// How long a stanza other than an answer, or one tag of an answer, may stay open: well
// under the keep-alive interval.
int XamvoOpenTimeLimitMs();
// How long one send may move nothing before the link is taken as broken.
int XamvoSendTimeLimitMs();

// What a connection reports, on its thread.
class XamvoConnectionEvents {
 public:
  virtual ~XamvoConnectionEvents() = default;
  virtual void OnConnected(const std::string& fullJid) = 0;
  virtual void OnDisconnected(int code, int streamError) = 0;
  virtual void OnProgress(int streamEvent) = 0;
  virtual void OnMessage(const std::string& from, const std::string& xml) = 0;
  virtual void OnIqAnswer(const std::string& xml, int id) = 0;
  virtual bool IsRequestNamespace(const std::string& xmlns) = 0;
  // True when the request was taken (and will be answered by the caller); otherwise the
  // connection refuses it with service-unavailable.
  virtual bool OnIqRequest(bool isSet, const std::string& child, const std::string& xml) = 0;
  virtual void OnPresence(bool ownAccount, const std::string& bareJid, const std::string& resource,
                          int show, const std::string& status) = 0;
};

class XamvoConnection : private gloox::Client,
                        private gloox::ConnectionListener,
                        private gloox::PresenceHandler {
 public:
  XamvoConnection(const gloox::JID& jid, const std::string& password, const std::string& server,
                  int port, const XamvoTlsOptions& tls, XamvoConnectionEvents* events);
  ~XamvoConnection() override;

  // Connects (blocking for the TCP connect) and starts watching the socket. When it
  // fails at once the disconnected event has already been given.
  void Start();
  // Ends the stream; the disconnected event (ConnUserDisconnected) follows at once.
  void Close();
  // The stream is up (the connected event was given and no disconnection since).
  bool IsUp() const { return up_; }
  // The disconnected event was given: the connection is done and may be retired.
  bool HasEnded() const { return ended_; }
  // The stream runs over TLS.
  bool IsEncrypted() const { return m_encryptionActive; }

  // Sends text as it is (the caller has checked it).
  bool SendRaw(const std::string& xml);
  // Sends the iq with `id` as its stanza id and tracks the answer.
  bool SendIq(gloox::Tag& iq, int id);
  bool SendMessage(int type, const std::string& to, const std::string& body,
                   const std::string& subject, const std::string& thread);

 private:
  // gloox::Client
  void handleTag(gloox::Tag* tag) override;
  void handleReceivedData(const gloox::ConnectionBase* connection,
                          const std::string& data) override;
  void handleDecryptedData(const gloox::TLSBase* base, const std::string& data) override;
  void rosterFilled() override;
  // gloox::ConnectionListener
  void onConnect() override;
  void onDisconnect(gloox::ConnectionError error) override;
  bool onTLSConnect(const gloox::CertInfo& info) override;
  void onStreamEvent(gloox::StreamEvent event) override;
  // gloox::PresenceHandler
  void handlePresence(const gloox::Presence& presence) override;

  bool RouteIq(gloox::Tag* tag);
  // A large answer to one of the caller's iqs goes out as it came, unparsed; true when
  // it was one (else the parser must have it).
  bool RouteLargeIqAnswer(const std::string& stanza);
  // An answer to one of the caller's iqs left out for its size or depth: the caller
  // gets an error answer (resource-constraint) in its place rather than a time-out.
  void AnswerDroppedIq(const XamvoStreamGuard::Dropped& dropped);
  // What the guard could not let pass ends the stream (ConnParseError).
  void EndStreamForGuard();
  // What of the received text may reach the parser (see XamvoStreamGuard); handOn
  // gives text to the parser before a large answer that bypasses it.
  template <class HandOn>
  std::string Guard(const std::string& data, HandOn&& handOn);
  void WatchSocket();
  void UnwatchSocket();
  void StartKeepAlive();
  void StopKeepAlive();
  void OnKeepAliveTick();
  // What the guard sees open (XamvoStreamGuard::Open) past XamvoOpenTimeLimitMs ends
  // the connection as broken: after a stream cut inside a stanza every later byte would
  // be read as part of it.
  void WatchOpen();
  void OnOpenTimeOut();
  // Ends the connection as one that stopped passing stanzas (ConnIoError).
  void EndAsBroken(const char* why);

  // An iq answer of at least this many bytes is not built as a tree by the parser.
  static constexpr size_t kLargeIqBytes = 256u << 10;

  XamvoConnectionEvents* events_;
  std::string server_;
  XamvoTlsOptions tls_;
  XamvoIqTracker tracker_;
  XamvoStreamGuard guard_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> keepAlive_;
  std::unique_ptr<QTimer> open_;
  unsigned long long openNumber_ = 0;  // the guard's Open() being timed
  bool heard_ = false;                 // a whole stanza came from the server since the last tick
  bool pinging_ = false;               // a ping went out at the last tick and nothing came since
  int pings_ = 0;
  bool up_ = false;
  bool ended_ = false;
  bool toldUnauthed_ = false;  // a stanza before the login was dropped and logged
  bool proceeded_ = false;          // the server agreed to TLS (<proceed/>)
  bool handshaken_ = false;        // the TLS handshake that followed it is done
  bool toldAfterProceed_ = false;  // something after it, in clear, was dropped and logged
};
