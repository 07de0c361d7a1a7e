// One listener of the component: its callbacks, its thread and its connection.
//
// Threads: the public operations may be called from any thread (except Stop, which
// must not be called from the listener's own thread). The connection, the message
// sessions and every callback live on the listener's thread; callbacks and namespaces
// are guarded by a lock, the connection state is atomic so callers can refuse work
// without asking the thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/xmpp/Xamvo.h"
#include "platform/xmpp/XamvoConnection.h"
#include "platform/xmpp/XamvoThread.h"

class XamvoListener : private XamvoConnectionEvents {
 public:
  explicit XamvoListener(int handle);
  ~XamvoListener() override;

  void Start();
  void Stop();

  void SetPresenceCallbacks(XamvoPresenceCallback others, XamvoPresenceCallback own);
  void SetIqCallbacks(XamvoIqAnswerCallback answer, XamvoIqRequestCallback set,
                      XamvoIqRequestCallback get);
  void SetLoginCallbacks(XamvoConnectedCallback connected, XamvoDisconnectedCallback disconnected,
                         XamvoProgressCallback progress, XamvoThreadCallback threadStart,
                         XamvoThreadCallback threadEnd);
  void SetMessageCallback(XamvoMessageCallback message);
  void AddRequestNamespace(const std::string& xmlns);

  int Login(const std::string& jid, const std::string& server, const std::string& password,
            int port);
  int Logout();
  int SendPresence(const std::string& xml);
  int SendXml(const std::string& xml);
  int SendIq(const std::string& xml, int id);
  int SendMessageSession(const std::string& to, const std::string& thread, const std::string& type,
                         const std::string& subject, const std::string& body);
  int CloseMessageSession(const std::string& to);
  int CloseAllMessageSessions();
  int StreamError() const { return streamError_.load(); }
  // -1: the process-wide policy (CurrentXamvoTlsOptions).
  void SetTlsPolicy(int policy) { tlsPolicy_ = policy; }
  bool IsEncrypted() const { return encrypted_.load(); }

 private:
  enum State { kIdle, kConnecting, kConnected };

  struct Callbacks {
    XamvoPresenceCallback presenceOthers = nullptr;
    XamvoPresenceCallback presenceOwn = nullptr;
    XamvoIqAnswerCallback iqAnswer = nullptr;
    XamvoIqRequestCallback iqSet = nullptr;
    XamvoIqRequestCallback iqGet = nullptr;
    XamvoConnectedCallback connected = nullptr;
    XamvoDisconnectedCallback disconnected = nullptr;
    XamvoProgressCallback progress = nullptr;
    XamvoThreadCallback threadStart = nullptr;
    XamvoThreadCallback threadEnd = nullptr;
    XamvoMessageCallback message = nullptr;
  };

  // XamvoConnectionEvents, on the listener's thread.
  void OnConnected(const std::string& fullJid) override;
  void OnDisconnected(int code, int streamError) override;
  void OnProgress(int streamEvent) override;
  void OnMessage(const std::string& from, const std::string& xml) override;
  void OnIqAnswer(const std::string& xml, int id) override;
  bool IsRequestNamespace(const std::string& xmlns) override;
  bool OnIqRequest(bool isSet, const std::string& child, const std::string& xml) override;
  void OnPresence(bool ownAccount, const std::string& bareJid, const std::string& resource,
                  int show, const std::string& status) override;

  Callbacks Copy() const;
  // Runs the task at once when called on the listener's thread (returning its result),
  // else queues it there (returning whether it was queued).
  bool OnThread(std::function<bool()> task);
  void AnnounceThreadStart();
  void Shutdown();
  void Retire();

  const int handle_;
  mutable std::mutex lock_;
  Callbacks callbacks_;
  std::set<std::string> namespaces_;
  bool threadStartAnnounced_ = false;
  std::atomic<int> state_{kIdle};
  std::atomic<int> streamError_;
  std::atomic<int> tlsPolicy_{-1};
  std::atomic<bool> encrypted_{false};

  XamvoThread thread_;
  // Thread-only state.
  std::unique_ptr<XamvoConnection> connection_;
  std::vector<std::unique_ptr<XamvoConnection>> retired_;
  std::map<std::string, std::string> sessions_;  // peer -> thread id
};
