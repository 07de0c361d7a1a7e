// A scripted XMPP user for end-to-end tests: a raw gloox client against the
// development server that sends XML as written and keeps every stanza it
// receives as XML text. An IQ request it receives is also refused by gloox
// itself (service-unavailable) at once, unless KeepIqRequests names its child.
//
// Thread: the gloox client lives on the peer's own thread, which does every
// network call; the public operations may be called from any thread.
#pragma once

#include <gloox/gloox.h>
#include <gloox/tag.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class DevServer;

class XmppTestPeer {
 public:
  struct Options {
    std::string resource = "uc";
    gloox::TLSPolicy tls = gloox::TLSOptional;
  };

  XmppTestPeer(const DevServer& server, std::string user, std::string password);
  XmppTestPeer(const DevServer& server, std::string user, std::string password, Options options);
  ~XmppTestPeer();
  XmppTestPeer(const XmppTestPeer&) = delete;
  XmppTestPeer& operator=(const XmppTestPeer&) = delete;

  // Logs in; true once the session is up, false when the attempt ended (LastError).
  bool Connect(int timeoutMs = 10000);
  void Disconnect();
  // From the next Connect on, IQ requests whose child element has this name are left
  // unanswered, for the test to answer as it likes (with SendRaw).
  void KeepIqRequests(std::string child) { keptIqChild_ = std::move(child); }
  bool WaitForDisconnect(int timeoutMs);
  bool IsConnected() const;
  gloox::ConnectionError LastError() const;
  gloox::StreamError LastStreamError() const;
  std::string FullJid() const;  // as the server bound it

  void SendRaw(const std::string& xml);
  // Sends <iq type to id>childXml</iq> (no "to" when to is empty); returns the id.
  std::string SendIq(const std::string& type, const std::string& to, const std::string& childXml);

  // The first received stanza (oldest first) that match accepts; "" after timeoutMs.
  std::string WaitForStanza(const std::function<bool(const gloox::Tag&)>& match, int timeoutMs);
  std::string WaitForIqAnswer(const std::string& id, int timeoutMs);
  std::vector<std::string> Received() const;
  void ClearReceived();

  // Parses one element; null when the text is not well-formed.
  static std::unique_ptr<gloox::Tag> Parse(const std::string& xml);

 private:
  class Client;
  void Run();

  std::string host_;
  int port_;
  std::string domain_;
  std::string user_;
  std::string password_;
  Options options_;
  std::string keptIqChild_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> outbox_;
  std::vector<std::string> received_;
  bool connected_ = false;
  bool ended_ = false;
  std::string fullJid_;
  gloox::ConnectionError lastError_ = gloox::ConnNoError;
  gloox::StreamError lastStreamError_ = gloox::StreamErrorUndefined;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int nextId_ = 1;
};
