/*
 * Runs a gloox client on a background thread and lets a test drive it with blocking calls. Connect
 * starts that thread; Run logs in, then alternates between flushing the outbox and receiving,
 * while gloox's callbacks store results in the peer. Both sides meet at one mutex and one
 * condition variable: senders fill a queue, and waiters sleep until a callback or the end of Run
 * changes the state they test. The mutex is not recursive, so it is never held across a gloox
 * network call, whose callbacks lock it themselves.
 */
#include "tests/support/XmppTestPeer.h"

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/loghandler.h>
#include <gloox/parser.h>
#include <gloox/taghandler.h>

#include <chrono>

#include "tests/support/DevServer.h"

namespace {

class TagCollector : public gloox::TagHandler {
 public:
  // The parser keeps ownership of the tag and deletes it after this call, so a clone is kept.
  void handleTag(gloox::Tag* tag) override { tag_.reset(tag->clone()); }
  std::unique_ptr<gloox::Tag> tag_;
};

// gloox keeps its raw send to itself; the peer's whole point is to send XML as written.
class RawClient : public gloox::Client {
 public:
  using gloox::Client::Client;
  void SendXml(const std::string& xml) { gloox::ClientBase::send(xml); }
};

// Marks IQ requests with a given child, so that the handler below can claim them.
class KeptIq : public gloox::StanzaExtension {
 public:
  // Ties the registered extension to the handler: both registrations in Run must use this same
  // number.
  static constexpr int kType = gloox::ExtUser + 71;
  explicit KeptIq(const std::string& child) : gloox::StanzaExtension(kType), filter_("/iq/" + child) {}
  const std::string& filterString() const override { return filter_; }
  // The parsed tag is ignored: the filter match alone is the mark.
  gloox::StanzaExtension* newInstance(const gloox::Tag*) const override { return clone(); }
  gloox::Tag* tag() const override { return nullptr; }
  gloox::StanzaExtension* clone() const override { return new KeptIq(*this); }

 private:
  std::string filter_;
};

// Claims the marked requests: gloox then leaves them unanswered.
class KeepIq : public gloox::IqHandler {
 public:
  bool handleIq(const gloox::IQ&) override { return true; }
  void handleIqID(const gloox::IQ&, int) override {}
};

// A fixed end point, so that wakeups which leave a condition unmet don't lengthen the total wait.
std::chrono::steady_clock::time_point Deadline(int timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// Receives gloox's callbacks on the peer thread. Incoming stanzas are taken from
// gloox's XML log, which sees every element as the server sent it.
class XmppTestPeer::Client : public gloox::ConnectionListener, public gloox::LogHandler {
 public:
  explicit Client(XmppTestPeer& peer) : peer_(peer) {}

  void onConnect() override {
    std::lock_guard<std::mutex> lock(peer_.mutex_);
    peer_.connected_ = true;
    peer_.fullJid_ = client_->jid().full();
    peer_.changed_.notify_all();
  }

  // Leaves ended_ alone: the session is down here, but Run still has to leave its loop and sets
  // ended_ last.
  void onDisconnect(gloox::ConnectionError e) override {
    std::lock_guard<std::mutex> lock(peer_.mutex_);
    peer_.connected_ = false;
    peer_.lastError_ = e;
    peer_.lastStreamError_ = client_->streamError();
    peer_.changed_.notify_all();
  }

  bool onTLSConnect(const gloox::CertInfo&) override { return true; }  // self-signed

  void handleLog(gloox::LogLevel, gloox::LogArea area, const std::string& message) override {
    if (area != gloox::LogAreaXmlIncoming) return;
    std::lock_guard<std::mutex> lock(peer_.mutex_);
    peer_.received_.push_back(message);
    peer_.changed_.notify_all();
  }

  XmppTestPeer& peer_;
  // Points at a local of Run and must be set before connecting, since the callbacks above use it
  // unchecked.
  gloox::Client* client_ = nullptr;
};

XmppTestPeer::XmppTestPeer(const DevServer& server, std::string user, std::string password)
    : XmppTestPeer(server, std::move(user), std::move(password), Options()) {}

XmppTestPeer::XmppTestPeer(const DevServer& server, std::string user, std::string password,
                           Options options)
    : host_(server.Host()),
      port_(server.C2sPort()),
      domain_(server.Domain()),
      user_(std::move(user)),
      password_(std::move(password)),
      options_(std::move(options)) {}

XmppTestPeer::~XmppTestPeer() { Disconnect(); }

// After a timeout the thread goes on trying, so IsConnected may still turn true later. Received
// stanzas and unsent ones carry over from an earlier session.
bool XmppTestPeer::Connect(int timeoutMs) {
  Disconnect();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    ended_ = false;
    lastError_ = gloox::ConnNoError;
    lastStreamError_ = gloox::StreamErrorUndefined;
    fullJid_.clear();
  }
  // Reset only after the old thread is joined and before the new one starts; a leftover true would
  // make Run quit on its first pass.
  stop_ = false;
  thread_ = std::thread(&XmppTestPeer::Run, this);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, Deadline(timeoutMs), [this] { return connected_ || ended_; });
  return connected_;
}

// Must be called without mutex_ held, because Run locks it before it returns and the join would
// never finish.
void XmppTestPeer::Disconnect() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
}

bool XmppTestPeer::WaitForDisconnect(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, Deadline(timeoutMs), [this] { return ended_; });
}

bool XmppTestPeer::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

gloox::ConnectionError XmppTestPeer::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

gloox::StreamError XmppTestPeer::LastStreamError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastStreamError_;
}

std::string XmppTestPeer::FullJid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullJid_;
}

void XmppTestPeer::Run() {
  Client listener(*this);
  KeepIq keep;  // outlives the client
  RawClient client(gloox::JID(user_ + "@" + domain_ + "/" + options_.resource), password_, port_);
  listener.client_ = &client;
  client.setServer(host_);
  client.setTls(options_.tls);
  client.disableRoster();
  client.registerConnectionListener(&listener);
  // gloox takes ownership of the extension, but not of the handler, which stays on this stack.
  if (!keptIqChild_.empty()) {
    client.registerStanzaExtension(new KeptIq(keptIqChild_));
    client.registerIqHandler(&keep, KeptIq::kType);
  }
  client.logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaXmlIncoming,
                                          &listener);
  // The non-blocking form returns once the connection is opened, and the login proceeds inside the
  // recv calls below. A failure skips the loop and goes straight to the final state.
  gloox::ConnectionError state =
      client.connect(false) ? gloox::ConnNoError : gloox::ConnNotConnected;
  while (state == gloox::ConnNoError) {
    if (stop_) {
      client.disconnect();
      break;
    }
    std::deque<std::string> outgoing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stanzas queued before login stay in the outbox until the session is up. Swapping keeps
      // their order and lets the sending happen without the lock.
      if (connected_) outgoing.swap(outbox_);
    }
    for (const std::string& xml : outgoing) client.SendXml(xml);
    // The 10 ms timeout also bounds how long a stop request or a new outgoing stanza waits on an
    // idle connection.
    state = client.recv(10000);  // microseconds
  }
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = false;
  ended_ = true;
  // A reason already stored by onDisconnect wins; the loop's own result only fills the gap.
  if (lastError_ == gloox::ConnNoError) lastError_ = state;
  changed_.notify_all();
}

// Only queues the text and wakes nobody, as Run looks at the outbox on every pass.
void XmppTestPeer::SendRaw(const std::string& xml) {
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.push_back(xml);
}

std::string XmppTestPeer::SendIq(const std::string& type, const std::string& to,
                                 const std::string& childXml) {
  std::string id;
  {
    // This scope ends before SendRaw, which locks the same mutex. Ids run peer1, peer2 and so on,
    // and continue across reconnects.
    std::lock_guard<std::mutex> lock(mutex_);
    id = "peer" + std::to_string(nextId_++);
  }
  // Values go in unescaped, so they must already be valid inside single quotes. With type get, an
  // empty to and child <ping/>, the first call yields <iq type='get' id='peer1'><ping/></iq>.
  std::string xml = "<iq type='" + type + "' id='" + id + "'";
  if (!to.empty()) xml += " to='" + to + "'";
  xml += ">" + childXml + "</iq>";
  SendRaw(xml);
  return id;
}

// The stanza stays in received_, so a second call with the same match returns it again unless
// ClearReceived comes between. The match function runs on the caller's thread with mutex_ held and
// must not call back into the peer's locking methods.
std::string XmppTestPeer::WaitForStanza(const std::function<bool(const gloox::Tag&)>& match,
                                        int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Kept across wakeups so that a stanza is parsed and tested once per call; with three already
  // rejected, the next wakeup starts at index 3.
  size_t checked = 0;
  std::string found;
  changed_.wait_until(lock, Deadline(timeoutMs), [&] {
    for (; checked < received_.size(); ++checked) {
      std::unique_ptr<gloox::Tag> tag = Parse(received_[checked]);
      if (tag && match(*tag)) {
        found = received_[checked];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string XmppTestPeer::WaitForIqAnswer(const std::string& id, int timeoutMs) {
  return WaitForStanza(
      [&](const gloox::Tag& tag) {
        // The type test keeps a get or set from the server that happens to carry the same id from
        // passing as the answer.
        const std::string type = tag.findAttribute("type");
        return tag.name() == "iq" && tag.findAttribute("id") == id &&
               (type == "result" || type == "error");
      },
      timeoutMs);
}

std::vector<std::string> XmppTestPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void XmppTestPeer::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

std::unique_ptr<gloox::Tag> XmppTestPeer::Parse(const std::string& xml) {
  TagCollector collector;
  gloox::Parser parser(&collector);
  std::string copy = xml;
  // feed returns -1 on success and otherwise the position of the error. Text that merely stops
  // early, such as <a>, is no error, but no tag is delivered and the result is still null.
  if (parser.feed(copy) >= 0) return nullptr;
  return std::move(collector.tag_);
}
