/*
 * Carries calls from any thread to the single thread that owns the XMPP connection, and hands the
 * connection's events back to C-style callbacks. An operation checks its arguments and the atomic
 * state first, then passes a task to OnThread, which checks the connection again because it may
 * have ended meanwhile. The state goes from idle to connecting in Login, to connected in
 * OnConnected and back to idle in OnDisconnected. Callback pointers are copied under the lock and
 * called after it is released, so a callback may itself call the setters. An ended connection is
 * parked in retired_ and deleted by a later task.
 */
#include "platform/xmpp/XamvoListener.h"

#include <gloox/jid.h>
#include <gloox/message.h>

#include <QUuid>

#include "platform/xmpp/XamvoTlsOptions.h"
#include "platform/xmpp/XamvoXml.h"

namespace {

// A missing type counts as chat. An unknown one becomes Invalid, which makes SendMessageSession
// refuse the message.
int MessageType(const std::string& type) {
  if (type.empty() || type == "chat") return gloox::Message::Chat;
  if (type == "normal") return gloox::Message::Normal;
  if (type == "groupchat") return gloox::Message::Groupchat;
  if (type == "headline") return gloox::Message::Headline;
  return gloox::Message::Invalid;
}

bool IsValidAddress(const std::string& jid) { return !jid.empty() && gloox::JID(jid); }

}  // namespace

XamvoListener::XamvoListener(int handle)
    : handle_(handle), streamError_(gloox::StreamErrorUndefined) {
  thread_.onFinished = [this] {
    // Connections are destroyed on the thread they lived on.
    connection_.reset();
    retired_.clear();
  };
}

XamvoListener::~XamvoListener() { Stop(); }

void XamvoListener::Start() { thread_.StartAndWait(); }

void XamvoListener::Stop() {
  // On the listener's own thread, wait() would block the very thread it waits for.
  if (!thread_.isRunning() || thread_.IsCurrent()) return;
  if (thread_.Post([this] { Shutdown(); })) thread_.wait();
}

void XamvoListener::Shutdown() {
  if (connection_ && !connection_->HasEnded()) connection_->Close();
  XamvoThreadCallback threadEnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // threadEnd is reported only to a client that was told of the start, so the two calls stay
    // paired.
    if (threadStartAnnounced_) threadEnd = callbacks_.threadEnd;
  }
  if (threadEnd) threadEnd(handle_);
  thread_.quit();
}

XamvoListener::Callbacks XamvoListener::Copy() const {
  std::lock_guard<std::mutex> lock(lock_);
  return callbacks_;
}

bool XamvoListener::OnThread(std::function<bool()> task) {
  if (thread_.IsCurrent()) return task();
  // The task's own result is lost here: a send queued from another thread returns 1 even if the
  // connection is gone when the task runs.
  return thread_.Post([task = std::move(task)] { task(); });
}

void XamvoListener::SetPresenceCallbacks(XamvoPresenceCallback others, XamvoPresenceCallback own) {
  std::lock_guard<std::mutex> lock(lock_);
  callbacks_.presenceOthers = others;
  callbacks_.presenceOwn = own;
}

void XamvoListener::SetIqCallbacks(XamvoIqAnswerCallback answer, XamvoIqRequestCallback set,
                                   XamvoIqRequestCallback get) {
  std::lock_guard<std::mutex> lock(lock_);
  callbacks_.iqAnswer = answer;
  callbacks_.iqSet = set;
  callbacks_.iqGet = get;
}

void XamvoListener::SetLoginCallbacks(XamvoConnectedCallback connected,
                                      XamvoDisconnectedCallback disconnected,
                                      XamvoProgressCallback progress,
                                      XamvoThreadCallback threadStart,
                                      XamvoThreadCallback threadEnd) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    callbacks_.connected = connected;
    callbacks_.disconnected = disconnected;
    callbacks_.progress = progress;
    callbacks_.threadStart = threadStart;
    callbacks_.threadEnd = threadEnd;
  }
  OnThread([this] {
    AnnounceThreadStart();
    return true;
  });
}

void XamvoListener::AnnounceThreadStart() {
  XamvoThreadCallback threadStart = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Without a callback the flag stays unset, so a later SetLoginCallbacks can still announce the
    // start. Setting it under the lock keeps the announcement to one.
    if (threadStartAnnounced_ || !callbacks_.threadStart) return;
    threadStartAnnounced_ = true;
    threadStart = callbacks_.threadStart;
  }
  threadStart(handle_);
}

void XamvoListener::SetMessageCallback(XamvoMessageCallback message) {
  std::lock_guard<std::mutex> lock(lock_);
  callbacks_.message = message;
}

void XamvoListener::AddRequestNamespace(const std::string& xmlns) {
  std::lock_guard<std::mutex> lock(lock_);
  namespaces_.insert(xmlns);
}

int XamvoListener::Login(const std::string& jid, const std::string& server,
                         const std::string& password, int port) {
  gloox::JID address(jid);
  if (!address || address.username().empty() || server.empty() || port < 0 || port > 65535)
    return 0;
  int idle = kIdle;
  // The exchange lets one of several simultaneous logins through; the others find the state no
  // longer idle and get 0.
  if (!state_.compare_exchange_strong(idle, kConnecting)) return 0;
  XamvoTlsOptions tls = CurrentXamvoTlsOptions();
  if (const int policy = tlsPolicy_.load(); policy >= 0) tls.policy = policy;
  bool started = OnThread([this, address, server, password, port, tls] {
    // Assigning over connection_ would destroy the old object at once, and this task may be
    // running inside one of its events.
    if (connection_) retired_.push_back(std::move(connection_));
    // The base class is private, so the conversion has to happen in this member; make_unique could
    // not do it.
    XamvoConnectionEvents* events = this;
    connection_ = std::make_unique<XamvoConnection>(address, password, server, port, tls, events);
    connection_->Start();  // may end at once (and retire itself)
    return true;
  });
  // If the task was never queued, no event will reset the state, and each later Login would be
  // refused.
  if (!started) state_ = kIdle;
  return started ? 1 : 0;
}

int XamvoListener::Logout() {
  if (state_.load() == kIdle) return 0;
  return OnThread([this] {
    if (!connection_ || connection_->HasEnded()) return false;
    connection_->Close();
    return true;
  })
             ? 1
             : 0;
}

int XamvoListener::SendPresence(const std::string& xml) {
  if (state_.load() != kConnected || !ParseSingleStanza(xml, "presence")) return 0;
  return OnThread([this, xml] { return connection_ && connection_->SendRaw(xml); }) ? 1 : 0;
}

int XamvoListener::SendXml(const std::string& xml) {
  if (state_.load() != kConnected || !IsStanzaText(xml)) return 0;
  return OnThread([this, xml] { return connection_ && connection_->SendRaw(xml); }) ? 1 : 0;
}

int XamvoListener::SendIq(const std::string& xml, int id) {
  if (state_.load() != kConnected) return 0;
  // The parsed tag is shared because std::function needs a copyable task.
  std::shared_ptr<gloox::Tag> iq = ParseSingleStanza(xml, "iq");
  if (!iq) return 0;
  return OnThread([this, iq, id] { return connection_ && connection_->SendIq(*iq, id); }) ? 1 : 0;
}

int XamvoListener::SendMessageSession(const std::string& to, const std::string& thread,
                                      const std::string& type, const std::string& subject,
                                      const std::string& body) {
  const int messageType = MessageType(type);
  if (state_.load() != kConnected || !IsValidAddress(to) || messageType == gloox::Message::Invalid)
    return 0;
  return OnThread([=, this] {
    if (!connection_) return false;
    // The map key is the address exactly as passed, so two resources of one contact have separate
    // threads. With no thread given, the first message creates an id and the second reuses it;
    // passing "t1" replaces it for later messages too.
    std::string& threadId = sessions_[to];  // opened on first use
    if (!thread.empty())
      threadId = thread;
    else if (threadId.empty())
      threadId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    return connection_->SendMessage(messageType, to, body, subject, threadId);
  })
             ? 1
             : 0;
}

int XamvoListener::CloseMessageSession(const std::string& to) {
  // From another thread, 1 means only that the removal was queued, not that a session existed.
  return OnThread([this, to] { return sessions_.erase(to) > 0; }) ? 1 : 0;
}

int XamvoListener::CloseAllMessageSessions() {
  OnThread([this] {
    sessions_.clear();
    return true;
  });
  return 1;
}

void XamvoListener::Retire() {
  if (!connection_) return;
  retired_.push_back(std::move(connection_));
  // Deleted by a later task, never from inside the connection's own event.
  thread_.Post([this] { retired_.clear(); });
}

void XamvoListener::OnConnected(const std::string& fullJid) {
  encrypted_ = connection_ && connection_->IsEncrypted();
  // Set before the callback, so that the client can send from inside it; the send methods refuse
  // any other state.
  state_ = kConnected;
  if (auto cb = Copy().connected) cb(handle_, fullJid.c_str());
}

void XamvoListener::OnDisconnected(int code, int streamError) {
  streamError_ = streamError;
  encrypted_ = false;
  // The idle state and Retire both come before the callback, which may call Login directly.
  // Retiring afterwards would put away the new connection instead of the ended one.
  state_ = kIdle;
  sessions_.clear();
  Retire();
  if (auto cb = Copy().disconnected) cb(handle_, code);
}

void XamvoListener::OnProgress(int streamEvent) {
  if (auto cb = Copy().progress) cb(handle_, streamEvent, 0);
}

void XamvoListener::OnMessage(const std::string& from, const std::string& xml) {
  // The pointers borrow the event's strings, so a callback must copy what it wants to keep after
  // returning.
  if (auto cb = Copy().message) cb(handle_, from.c_str(), xml.c_str());
}

void XamvoListener::OnIqAnswer(const std::string& xml, int id) {
  if (auto cb = Copy().iqAnswer) cb(handle_, xml.c_str(), id);
}

bool XamvoListener::IsRequestNamespace(const std::string& xmlns) {
  std::lock_guard<std::mutex> lock(lock_);
  return namespaces_.count(xmlns) > 0;
}

bool XamvoListener::OnIqRequest(bool isSet, const std::string& child, const std::string& xml) {
  Callbacks cbs = Copy();
  XamvoIqRequestCallback cb = isSet ? cbs.iqSet : cbs.iqGet;
  if (!cb) return false;
  // Starts at 0, so a request counts as handled only when the callback writes a nonzero value.
  unsigned char handled = 0;
  cb(handle_, child.c_str(), xml.c_str(), &handled);
  return handled != 0;
}

void XamvoListener::OnPresence(bool ownAccount, const std::string& bareJid,
                               const std::string& resource, int show, const std::string& status) {
  Callbacks cbs = Copy();
  XamvoPresenceCallback cb = ownAccount ? cbs.presenceOwn : cbs.presenceOthers;
  if (cb) cb(handle_, bareJid.c_str(), resource.c_str(), show, status.c_str());
}
