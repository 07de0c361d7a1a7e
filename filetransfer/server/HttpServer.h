#pragma once
// The embedded HTTP server module. Listens on the local address of the XMPP
// connection (never on every interface) on a port the system picks, restarted at
// every connection and stopped at disconnection. Requests run on the server's own
// threads (at most 16); the published files and the sessions are each under a lock
// of their own, never both at once; signals are posted to the UI thread.

#include <Poco/Mutex.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/IModule.h"
#include "filetransfer/server/IHttpServer.h"

class ITrdDispatch;
class ICtrl_UserSession;
class IData_UserSession;

namespace Poco {
class ThreadPool;
namespace Net {
class TCPServer;
}
}  // namespace Poco

class HttpConnectionLimit;

class HttpServer : public IHttpServer, public ModuleBase<HttpServer> {
 public:
  // One download of a published file, shared by the session map and its handler.
  struct Session {
    CString Key;
    CString Spare;
    std::atomic<int64_t> Sent{0};
    int64_t Size = 0;
    std::atomic<int32_t> Speed{0};
    CString FileId;
    std::atomic<bool> Cancel{false};
    std::ifstream Stream;
    int64_t First = 0;  // the first byte the request asked for
  };
  using SessionPtr = std::shared_ptr<Session>;

  class BeginContext : public AsyContext {
   public:
    CString Key, FileId;
  };
  class ProgressContext : public AsyContext {
   public:
    CString Key, FileId;
    int64_t Sent = 0, Size = 0;
    int32_t Speed = 0;
  };
  class ResultContext : public AsyContext {
   public:
    CString Key, FileId, Text;
    int32_t Result = 0;
    int64_t Sent = 0;
  };

  HttpServer();
  ~HttpServer() override;

  // Takes the dispatcher and the session; starts and stops with the connection.
  void Init() override;
  void Uninit() override;

  void Publish(const PublishedFileInfo& info, ServerFile* file) override;
  CString AwaitPeer(const CString& fileId) override;
  int HasPeer(const CString& fileId) override;
  void Unpublish(const CString& fileId) override;
  void CancelSession(const CString& sessionKey) override;
  CString GetAddress() override;
  int GetSessionFileId(const CString& sessionKey, CString& fileId) override;

  // Stops a running server (requests in progress go on) and starts anew on the
  // IPv4 address, port chosen by the system. 1 when listening. UI thread.
  int StartOn(const std::string& address);
  // Stops accepting and ends the connections kept waiting or open between requests;
  // requests in progress go on. UI thread.
  void Stop();
  uint16_t Port() const { return port_; }
  size_t SessionCount();

  // How long a connection may stay silent (reading a request or taking the body)
  // and how many connections one peer address may hold at once (its further ones wait
  // for a place, so many at most). Tests shorten the time.
  static void SetTimeout(const Poco::Timespan& timeout);
  static Poco::Timespan Timeout();
  static constexpr int kMaxThreads = 16;
  static constexpr int kMaxQueued = 64;
  static constexpr int kConnectionsPerPeer = 4;
  static constexpr int kWaitingPerPeer = 32;
  static constexpr int kWaitingTotal = 64;

  // Server threads: the session of a "/tempfile/" request from peerHost (null: no
  // handler; *forbidden set when the file is kept for another peer), and its steps.
  // A dropped session leaves the map without a report.
  SessionPtr OpenSession(const CString& fileId, const std::string& peerHost,
                         bool* forbidden = nullptr);
  // A fetch of a ping URL from peerHost: noted for HasPeer.
  void PeerPinged(const std::string& secret, const std::string& peerHost);
  void BeginSession(const SessionPtr& session);
  void ReportProgress(const SessionPtr& session);
  void EndSession(const SessionPtr& session, int32_t result, const CString& text);
  void DropSession(const SessionPtr& session);

 private:
  struct Published {
    CString Path;
    CString Digest;
    int64_t Size = 0;
    std::unique_ptr<ServerFile> File;
    // Kept for one peer (AwaitPeer): its ping secret, its address once seen, and how
    // far from the start it has read the file.
    bool PeerOnly = false;
    std::string PingSecret;
    std::string PeerHost;                // set by HasPeer once the peer answered
    std::vector<std::string> PingHosts;  // distinct addresses that fetched the ping URL
    int64_t ReadUpTo = 0;
  };
  // Counts a whole session's bytes for its peer; false while the peer of a file kept
  // for one has not read it all.
  bool ReadWhole(const SessionPtr& session);

  void OnConnect();
  void OnDisConnect(int code);
  // The address the XMPP connection goes out from; empty when none is found.
  std::string ConnectionAddress();
  void StopServer(bool abortCurrent);
  // Stops the server, ends every connection and waits for the server's threads.
  void Shutdown();

  template <typename Context>
  void Post(void (HttpServer::*fire)(Context*), Context* context);
  void FireBegin(BeginContext* context);
  void FireProgress(ProgressContext* context);
  void FireResult(ResultContext* context);

  ITrdDispatch* dispatch_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* sessionData_ = nullptr;

  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::TCPServer> server_;
  std::shared_ptr<HttpConnectionLimit> limit_;
  std::vector<std::weak_ptr<HttpConnectionLimit>> oldLimits_;
  uint16_t port_ = 0;

  Poco::FastMutex addressLock_;
  CString baseUrl_;

  Poco::FastMutex filesLock_;  // first lock
  std::map<CString, Published> files_;
  Poco::FastMutex sessionsLock_;  // second lock
  std::map<CString, SessionPtr> sessions_;
};
