#include "platform/xmpp/XamvoConnection.h"

#include <gloox/connectiontcpclient.h>
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/loghandler.h>
#include <gloox/message.h>
#include <gloox/presence.h>
#include <gloox/tag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/SecretText.h"
#include "platform/base/XmlText.h"
#include "platform/xmpp/Xamvo.h"
#include "platform/xmpp/XamvoTls.h"
#include "platform/xmpp/XamvoXml.h"

namespace {

std::atomic<int> g_keepAliveMs{30000};

int ShowCode(gloox::Presence::PresenceType type) {
  switch (type) {
    case gloox::Presence::Available:
      return XAMVO_SHOW_AVAILABLE;
    case gloox::Presence::Away:
      return XAMVO_SHOW_AWAY;
    case gloox::Presence::Chat:
      return XAMVO_SHOW_CHAT;
    case gloox::Presence::DND:
      return XAMVO_SHOW_DND;
    case gloox::Presence::Unavailable:
      return XAMVO_SHOW_UNAVAILABLE;
    case gloox::Presence::XA:
      return XAMVO_SHOW_XA;
    default:
      return XAMVO_SHOW_NONE;
  }
}

gloox::TLSPolicy ToTlsPolicy(int policy) {
  switch (policy) {
    case XAMVO_TLS_DISABLED:
      return gloox::TLSDisabled;
    case XAMVO_TLS_OPTIONAL:
      return gloox::TLSOptional;
    default:
      return gloox::TLSRequired;
  }
}

// ZALVO_XMPP_TRACE=1 prints gloox's log and the XML (never SASL exchanges, and with
// passwords and tokens masked).
class Trace : public gloox::LogHandler {
 public:
  void handleLog(gloox::LogLevel, gloox::LogArea area, const std::string& message) override {
    if (message.find("urn:ietf:params:xml:ns:xmpp-sasl") != std::string::npos) return;
    const char* dir = area == gloox::LogAreaXmlIncoming   ? "<<"
                      : area == gloox::LogAreaXmlOutgoing ? ">>"
                                                          : "--";
    std::fprintf(stderr, "xmpp %s %s\n", dir, MaskSecretText(message).c_str());
  }
};

Trace* TraceSink() {
  static Trace* trace = std::getenv("ZALVO_XMPP_TRACE") ? new Trace : nullptr;
  return trace;
}

// gloox's TCP connection, but a read without a timeout goes straight to the socket: the
// socket notifier has already said it is readable, and gloox's own check before each
// read (a select) would cost a system call a wake-up for nothing.
class NotifiedTcp : public gloox::ConnectionTCPClient {
 public:
  using gloox::ConnectionTCPClient::ConnectionTCPClient;

  gloox::ConnectionError recv(int timeout) override {
    if (timeout != 0) return gloox::ConnectionTCPClient::recv(timeout);
    m_recvMutex.lock();
    if (m_cancel || m_socket < 0) {
      m_recvMutex.unlock();
      return gloox::ConnNotConnected;
    }
    // One read a wake-up, as gloox does: the notifier fires again while data remain.
    const ssize_t n = ::recv(m_socket, m_buf, static_cast<size_t>(m_bufsize), MSG_DONTWAIT);
    const int err = errno;
    if (n > 0) m_totalBytesIn += n;
    m_recvMutex.unlock();
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) return gloox::ConnNoError;
    if (n <= 0) {
      // The handler's clean-up closes the socket; it takes the locks itself.
      const gloox::ConnectionError error = n == 0 ? gloox::ConnStreamClosed : gloox::ConnIoError;
      if (m_handler) m_handler->handleDisconnect(this, error);
      return error;
    }
    if (m_handler) m_handler->handleReceivedData(this, std::string(m_buf, static_cast<size_t>(n)));
    return gloox::ConnNoError;
  }

  gloox::ConnectionBase* newInstance() const override {
    return new NotifiedTcp(m_handler, m_logInstance, m_server, m_port);
  }
};

const gloox::Tag* FirstChildElement(const gloox::Tag* tag) {
  const gloox::TagList& children = tag->children();
  return children.empty() ? nullptr : children.front();
}

}  // namespace

void SetXamvoKeepAliveMs(int ms) { g_keepAliveMs = ms; }
int XamvoKeepAliveMs() { return g_keepAliveMs.load(); }

int XamvoOpenTimeLimitMs() {
  constexpr int kMostMs = 10000;
  const int keepAlive = XamvoKeepAliveMs();
  if (keepAlive <= 0) return kMostMs;
  // Not so short that a server held up half-way through one write would hit it.
  return std::clamp(keepAlive / 3, 1000, kMostMs);
}

int XamvoSendTimeLimitMs() {
  constexpr int kMostMs = 60000;
  const int keepAlive = XamvoKeepAliveMs();
  if (keepAlive <= 0) return kMostMs;
  // As long as the keep-alive takes to call a silent link broken: its timer cannot run
  // while this thread waits in a send.
  return std::clamp(2 * keepAlive, 2000, kMostMs);
}

XamvoConnection::XamvoConnection(const gloox::JID& jid, const std::string& password,
                                 const std::string& server, int port, const XamvoTlsOptions& tls,
                                 XamvoConnectionEvents* events)
    : gloox::Client(jid, password, port > 0 ? port : 5222),
      events_(events),
      server_(server),
      tls_(tls) {
  setServer(server);
  setConnectionImpl(new NotifiedTcp(this, logInstance(), server, port > 0 ? port : 5222));
  setTls(ToTlsPolicy(tls.policy));
  setEncryptionImpl(new XamvoTls(this, server, tls));
  setCompression(false);
  // PLAIN would show the password to anyone on the path: only once TLS is up.
  setSASLMechanisms(gloox::SaslMechAll & ~gloox::SaslMechPlain);
  disableRoster();
  registerConnectionListener(this);
  registerPresenceHandler(this);
  if (Trace* trace = TraceSink())
    logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, trace);
}

XamvoConnection::~XamvoConnection() {
  StopKeepAlive();
  UnwatchSocket();
  removeConnectionListener(this);
  removePresenceHandler(this);
  if (state() != gloox::StateDisconnected) disconnect();
}

void XamvoConnection::Start() {
  if (!connect(false)) {
    if (!ended_) onDisconnect(gloox::ConnConnectionRefused);
    return;
  }
  if (!ended_) WatchSocket();
}

void XamvoConnection::Close() {
  if (ended_) return;
  disconnect();  // gives onDisconnect(ConnUserDisconnected)
  if (!ended_) onDisconnect(gloox::ConnUserDisconnected);
}

void XamvoConnection::WatchSocket() {
  auto* tcp = dynamic_cast<gloox::ConnectionTCPBase*>(connectionImpl());
  if (!tcp || tcp->socket() < 0) return;
  // A server that stops reading would hold this thread in a blocking send for good, and
  // the keep-alive with it: a send that moves nothing for this long fails, and the link
  // ends as one cut does.
  const int limitMs = XamvoSendTimeLimitMs();
  const timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
  setsockopt(tcp->socket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  notifier_ = std::make_unique<QSocketNotifier>(tcp->socket(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { recv(0); });
}

void XamvoConnection::UnwatchSocket() {
  if (!notifier_) return;
  notifier_->setEnabled(false);
  // May run inside the notifier's own signal: let the event loop delete it.
  notifier_.release()->deleteLater();
}

// A link that stops passing data while its TCP connection stays open is noticed
// only by asking: without an answer the program would stay "online" for good.
void XamvoConnection::StartKeepAlive() {
  const int ms = XamvoKeepAliveMs();
  if (ms <= 0) return;
  heard_ = false;
  pinging_ = false;
  keepAlive_ = std::make_unique<QTimer>();
  QObject::connect(keepAlive_.get(), &QTimer::timeout, [this] { OnKeepAliveTick(); });
  keepAlive_->start(ms);
}

void XamvoConnection::StopKeepAlive() {
  // Either may run inside its timer's own signal: let the event loop delete them.
  if (open_) {
    open_->stop();
    open_.release()->deleteLater();
  }
  if (!keepAlive_) return;
  keepAlive_->stop();
  keepAlive_.release()->deleteLater();
}

// Called after each piece of text from the server went through the guard.
void XamvoConnection::WatchOpen() {
  if (!up_ || ended_) return;
  const unsigned long long open = guard_.Open();
  if (open == 0) {
    if (open_) open_->stop();
    return;
  }
  // The same one still open: its time runs from when it was first seen open.
  if (open_ && open_->isActive() && openNumber_ == open) return;
  openNumber_ = open;
  if (!open_) {
    open_ = std::make_unique<QTimer>();
    open_->setSingleShot(true);
    QObject::connect(open_.get(), &QTimer::timeout, [this] { OnOpenTimeOut(); });
  }
  open_->start(XamvoOpenTimeLimitMs());
}

void XamvoConnection::OnOpenTimeOut() {
  if (!up_ || ended_ || guard_.Open() != openNumber_) return;
  const std::string why = std::string(openNumber_ % 2 ? "a stanza" : "a tag") +
                          " stayed open for " + std::to_string(XamvoOpenTimeLimitMs()) + " ms";
  EndAsBroken(why.c_str());
}

void XamvoConnection::EndAsBroken(const char* why) {
  std::fprintf(stderr, "xmpp: %s from %s: the link is broken\n", why, server_.c_str());
  gloox::ClientBase::disconnect(gloox::ConnIoError);  // gives onDisconnect(ConnIoError)
  if (!ended_) onDisconnect(gloox::ConnIoError);
}

void XamvoConnection::OnKeepAliveTick() {
  if (!up_) return;
  if (heard_) {
    heard_ = false;
    pinging_ = false;
    return;
  }
  if (pinging_) {
    EndAsBroken("no stanza, nor an answer to a ping,");
    return;
  }
  pinging_ = true;
  gloox::ClientBase::send("<iq type='get' to='" + jid().server() + "' id='xamvo-ping-" +
                          std::to_string(++pings_) + "'><ping xmlns='urn:xmpp:ping'/></iq>");
}

bool XamvoConnection::SendRaw(const std::string& xml) {
  if (!up_) return false;
  gloox::ClientBase::send(xml);
  return true;
}

bool XamvoConnection::SendIq(gloox::Tag& iq, int id) {
  if (!up_) return false;
  const std::string idText = std::to_string(id);
  iq.addAttribute("id", idText);
  tracker_.Add(id, iq.findAttribute("to"));
  gloox::ClientBase::send(iq.xml());
  return true;
}

bool XamvoConnection::SendMessage(int type, const std::string& to, const std::string& body,
                                  const std::string& subject, const std::string& thread) {
  if (!up_) return false;
  gloox::Message message(static_cast<gloox::Message::MessageType>(type), gloox::JID(to), body,
                         subject, thread);
  std::unique_ptr<gloox::Tag> tag(message.tag());
  if (!tag) return false;
  gloox::ClientBase::send(tag->xml());
  return true;
}

template <class HandOn>
std::string XamvoConnection::Guard(const std::string& data, HandOn&& handOn) {
  std::string passed;
  passed.reserve(data.size());
  guard_.Feed(
      data, passed,
      [this](const XamvoStreamGuard::Dropped& dropped) {
        std::fprintf(stderr, "xmpp: %s from %s %s (%zu bytes read)\n",
                     dropped.partly ? "cut a child out of a stanza" : "dropped a stanza",
                     server_.c_str(),
                     dropped.tooManyAttributes ? "with too many attributes"
                     : dropped.tooDeep         ? "nested too deep"
                                               : "too large",
                     dropped.bytes);
        if (dropped.partly) return;
        heard_ = true;  // a whole stanza came, if not one to take in
        if (!ended_) AnswerDroppedIq(dropped);
      },
      kLargeIqBytes,
      [&](std::string& before, std::string& stanza) {
        // What came before it goes first, so the order of the stream is kept.
        if (!before.empty()) {
          handOn(before);
          before.clear();
        }
        if (ended_ || !RouteLargeIqAnswer(stanza)) {
          before += stanza;
        } else {
          heard_ = true;
        }
      });
  return passed;
}

namespace {

std::string EscapeAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void XamvoConnection::AnswerDroppedIq(const XamvoStreamGuard::Dropped& dropped) {
  if (dropped.head.compare(0, 3, "<iq") != 0) return;
  std::string head = dropped.head;
  if (head.size() >= 2 && head[head.size() - 2] == '/') head.erase(head.size() - 2, 1);
  std::unique_ptr<gloox::Tag> tag = ParseSingleStanza(head + "</iq>", "iq");
  if (!tag || !(tag->xmlns().empty() || tag->xmlns() == gloox::XMLNS_CLIENT)) return;
  const std::string& type = tag->findAttribute("type");
  if (type != "result" && type != "error") return;
  const std::string& from = tag->findAttribute("from");
  int id = 0;
  if (!tracker_.Take(tag->findAttribute("id"), from, &id)) return;
  // The caller hears at once that its answer came and was too much to take in.
  const std::string why = dropped.tooManyAttributes ? "with too many attributes"
                          : dropped.tooDeep         ? "nested too deep"
                                                    : "too large";
  events_->OnIqAnswer("<iq type='error' id='" + std::to_string(id) + "' from='" +
                          EscapeAttribute(from) +
                          "'><error type='wait'><resource-constraint "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>answer " +
                          why + " (" + std::to_string(dropped.bytes) +
                          " bytes)</text></error></iq>",
                      id);
}

bool XamvoConnection::RouteLargeIqAnswer(const std::string& stanza) {
  // Only the start tag is parsed: its attributes say whose answer it is.
  const size_t end = stanza.empty() ? std::string::npos : FindTagEnd(stanza, 0);
  if (end == std::string::npos || stanza[end - 1] == '/') return false;
  std::unique_ptr<gloox::Tag> head = ParseSingleStanza(stanza.substr(0, end + 1) + "</iq>", "iq");
  if (!head || !(head->xmlns().empty() || head->xmlns() == gloox::XMLNS_CLIENT)) return false;
  const std::string& type = head->findAttribute("type");
  if (type != "result" && type != "error") return false;
  int id = 0;
  if (!tracker_.Take(head->findAttribute("id"), head->findAttribute("from"), &id)) return false;
  events_->OnIqAnswer(stanza, id);
  return true;
}

void XamvoConnection::handleReceivedData(const gloox::ConnectionBase* connection,
                                         const std::string& data) {
  // Bytes alone do not show the link alive (see handleTag); encrypted text is guarded
  // once decrypted (handleDecryptedData).
  if (m_encryptionActive) {
    gloox::Client::handleReceivedData(connection, data);
    return;
  }
  const std::string passed = Guard(data, [&](const std::string& text) {
    gloox::Client::handleReceivedData(connection, text);
  });
  if (!passed.empty()) gloox::Client::handleReceivedData(connection, passed);
  if (guard_.Failed()) EndStreamForGuard();
  WatchOpen();
}

void XamvoConnection::handleDecryptedData(const gloox::TLSBase* base, const std::string& data) {
  const std::string passed =
      Guard(data, [&](const std::string& text) { gloox::Client::handleDecryptedData(base, text); });
  if (!passed.empty()) gloox::Client::handleDecryptedData(base, passed);
  if (guard_.Failed()) EndStreamForGuard();
  WatchOpen();
}

void XamvoConnection::EndStreamForGuard() {
  if (ended_) return;
  std::fprintf(stderr, "xmpp: ended the stream from %s: %s\n", server_.c_str(),
               guard_.Failure().c_str());
  // As gloox ends a stream it cannot parse: the stream error, then the goodbye.
  gloox::ClientBase::send(
      "<stream:error><policy-violation "
      "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
  gloox::ClientBase::disconnect(gloox::ConnParseError);  // gives onDisconnect(ConnParseError)
  if (!ended_) onDisconnect(gloox::ConnParseError);
}

void XamvoConnection::handleTag(gloox::Tag* tag) {
  // What follows <proceed/> until the handshake is done came in clear after TLS was
  // agreed: anyone on the path may have put it there (a SASL success, a stanza).
  if (proceeded_ && !handshaken_) {
    if (!toldAfterProceed_) {
      toldAfterProceed_ = true;
      std::fprintf(stderr, "xmpp: dropped what %s sent in clear after agreeing to TLS\n",
                   server_.c_str());
    }
    return;
  }
  if (tag && tag->name() == "proceed" && tag->xmlns() == gloox::XMLNS_STREAM_TLS) proceeded_ = true;
  if (tag && !authed() && (tag->xmlns().empty() || tag->xmlns() == gloox::XMLNS_CLIENT)) {
    // Before SASL success nobody has shown to be the server: a stanza then may come from
    // anyone on the path. gloox keeps only the answers to its own legacy login requests.
    const std::string& name = tag->name();
    const std::string& type = tag->findAttribute("type");
    if (name == "message" || name == "presence" ||
        (name == "iq" && type != "result" && type != "error")) {
      if (!toldUnauthed_) {
        toldUnauthed_ = true;
        std::fprintf(stderr, "xmpp: dropped a <%s> from %s before the login\n", name.c_str(),
                     server_.c_str());
      }
      return;
    }
    if (name == "iq") {
      gloox::Client::handleTag(tag);
      return;
    }
  }
  // A whole stanza parsed shows the link alive, the answers to the keep-alive's pings
  // among them.
  heard_ = true;
  if (tag && (tag->xmlns().empty() || tag->xmlns() == gloox::XMLNS_CLIENT)) {
    if (tag->name() == "message") {
      // Messages are the caller's alone: gloox would only build its own copy of each
      // (addresses, extensions, a log line) for handlers this connection never has.
      std::string xml = tag->xml();
      if (TraceSink()) logInstance().dbg(gloox::LogAreaXmlIncoming, xml);
      events_->OnMessage(tag->findAttribute("from"), xml);
      return;
    } else if (tag->name() == "iq" && RouteIq(tag)) {
      return;
    }
  }
  gloox::Client::handleTag(tag);
}

// True when the iq was delivered and gloox must not see it.
bool XamvoConnection::RouteIq(gloox::Tag* tag) {
  const std::string& type = tag->findAttribute("type");
  if (type == "result" || type == "error") {
    int id = 0;
    if (!tracker_.Take(tag->findAttribute("id"), tag->findAttribute("from"), &id)) return false;
    events_->OnIqAnswer(tag->xml(), id);
    return true;
  }
  if (type == "get" || type == "set") {
    const gloox::Tag* child = FirstChildElement(tag);
    if (!child || !events_->IsRequestNamespace(child->xmlns())) return false;
    if (!events_->OnIqRequest(type == "set", child->name(), tag->xml())) {
      // Nobody took it: refuse it as a namespace nobody serves.
      gloox::IQ refusal(gloox::IQ::Error, gloox::JID(tag->findAttribute("from")),
                        tag->findAttribute("id"));
      refusal.addExtension(
          new gloox::Error(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorServiceUnavailable));
      send(refusal);
    }
    return true;
  }
  return false;
}

// gloox would send an available presence here; the program sends its own.
void XamvoConnection::rosterFilled() {
  notifyStreamEvent(gloox::StreamEventFinished);
  notifyOnConnect();
}

void XamvoConnection::onConnect() {
  up_ = true;
  tracker_.SetOwnJid(jid().full());
  StartKeepAlive();
  events_->OnConnected(jid().full());
}

void XamvoConnection::onDisconnect(gloox::ConnectionError error) {
  if (ended_) return;
  // The goodbye gloox writes after a stream error fails when the server has already
  // closed, and that write error comes first: the stream error is why it ended.
  if (error == gloox::ConnIoError && streamError() != gloox::StreamErrorUndefined)
    error = gloox::ConnStreamError;
  ended_ = true;
  up_ = false;
  StopKeepAlive();
  UnwatchSocket();
  tracker_.Clear();
  events_->OnDisconnected(
      error, error == gloox::ConnStreamError ? streamError() : gloox::StreamErrorUndefined);
}

bool XamvoConnection::onTLSConnect(const gloox::CertInfo& info) {
  if (info.status != gloox::CertOk) {
    std::fprintf(stderr, "xmpp: certificate of %s rejected (status %d, subject %s)\n",
                 server_.c_str(), info.status, info.server.c_str());
    return false;
  }
  setSASLMechanisms(gloox::SaslMechAll);
  handshaken_ = true;
  return true;
}

void XamvoConnection::onStreamEvent(gloox::StreamEvent event) { events_->OnProgress(event); }

void XamvoConnection::handlePresence(const gloox::Presence& presence) {
  const int show = ShowCode(presence.subtype());
  if (show == XAMVO_SHOW_NONE) return;
  const gloox::JID& from = presence.from();
  events_->OnPresence(from.bare() == jid().bare(), from.bare(), from.resource(), show,
                      presence.status());
}
