/*
 * Serves published files over HTTP for as long as the session is connected: a connect picks a
 * local IPv4 address and starts a listener on it, a disconnect stops it. Publish enters a file in
 * the map, OpenSession turns a request for it into a session with its own stream, and the
 * session's begin, progress and end are copied into contexts and posted to the UI thread, where
 * the signals fire. A file can be tied to one peer address by AwaitPeer, PeerPinged and HasPeer,
 * in that order.
 */
#include "filetransfer/server/HttpServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include <algorithm>

#include "core/dispatch/ITrdDispatch.h"
#include "core/file/PathSplit.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/server/HttpHandlers.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Addresses noted per ping URL: two already mean the link went astray.
constexpr size_t kMaxPingHosts = 4;

// The timeout is static, shared by every HttpServer, so none of the object's own locks could guard
// it.
std::mutex g_timeoutMutex;
// Seconds and microseconds: one minute until SetTimeout is called.
Poco::Timespan g_timeout(60, 0);

}  // namespace

// StartOn copies the value into the server's parameters, so those of a server already listening
// keep the old time until the next start.
void HttpServer::SetTimeout(const Poco::Timespan& timeout) {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  g_timeout = timeout;
}

Poco::Timespan HttpServer::Timeout() {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  return g_timeout;
}

// The pool starts with one thread and grows to 16. It belongs to this object, not to one listener,
// so requests left from a stopped server use up threads its successor would have.
HttpServer::HttpServer() : pool_(std::make_unique<Poco::ThreadPool>(1, kMaxThreads)) {}

HttpServer::~HttpServer() { Shutdown(); }

// The order matters: the listener closes first, then the connections of this server and of earlier
// ones are ended, then the sessions are told to cancel, and only then does joinAll wait. Waiting
// sooner could last as long as the slowest download. It may run twice, as when the destructor
// follows Uninit.
void HttpServer::Shutdown() {
  StopServer(true);
  // The pointers are weak, so a limit whose last owner is gone gives null and is skipped.
  for (const auto& old : oldLimits_)
    if (auto limit = old.lock()) limit->ShutdownAll();
  oldLimits_.clear();
  {
    // The lock must end before joinAll: a server thread needs it in DropSession to finish, and
    // holding it while waiting would deadlock.
    Poco::FastMutex::ScopedLock lock(sessionsLock_);
    for (auto& [key, session] : sessions_) session->Cancel = true;
  }
  pool_->joinAll();
}

void HttpServer::Init() {
  dispatch_ = GetModule<ITrdDispatch>();
  sessionData_ = GetModule<IData_UserSession>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    session_->OnConnect.Connect(Signal<>::Slot(this, &HttpServer::OnConnect));
    session_->OnDisConnect.Connect(Signal<int>::Slot(this, &HttpServer::OnDisConnect));
  }
}

// Requests still running post to the dispatcher, which may be released before this
// module: they end here, while every module still exists.
void HttpServer::Uninit() {
  Shutdown();
  // With a null dispatcher Post deletes its context instead of queuing it.
  dispatch_ = nullptr;
}

// Without an address, a server left from an earlier connection is stopped too, instead of going on
// under its old address.
void HttpServer::OnConnect() {
  const std::string address = ConnectionAddress();
  if (address.empty()) {
    LogPrint(u"Local host: %s", u"");
    StopServer(false);
    return;
  }
  StartOn(address);
}

void HttpServer::OnDisConnect(int) { Stop(); }

// Asks for the route to the XMPP server first; without session data, or when that attempt throws,
// it takes the first IPv4 address listed for this host. When both fail the result is empty, which
// OnConnect treats as no address.
std::string HttpServer::ConnectionAddress() {
  // The kernel's source address towards the XMPP server: the address its
  // connection goes out from, and the one a peer on that network can reach.
  if (sessionData_) {
    const ServerInfo& info = sessionData_->GetServerInfo();
    const std::string host = CStringToUtf8(info.CurrentServerAddr);
    const int port =
        info.CurrentServerPort > 0 ? info.CurrentServerPort : ServerInfo::kDefaultXmppPort;
    try {
      Poco::Net::SocketAddress server(Poco::Net::AddressFamily::IPv4, host,
                                      static_cast<Poco::UInt16>(port));
      Poco::Net::DatagramSocket probe(Poco::Net::AddressFamily::IPv4);
      // Connecting a datagram socket sends nothing. It only makes the kernel choose a route and
      // with it a local address, which address() then returns.
      probe.connect(server);
      const std::string local = probe.address().host().toString();
      LogPrint(u"Find Local ip: %hs", local.c_str());
      return local;
    } catch (const Poco::Exception& e) {
      LogPrint(u"HttpServer: no route to %hs: %hs", host.c_str(), e.displayText().c_str());
    }
  }
  try {
    const Poco::Net::HostEntry host = Poco::Net::DNS::thisHost();
    for (const auto& address : host.addresses()) {
      // StartOn writes the address straight before the colon and port; an IPv6 address would need
      // brackets there.
      if (address.family() != Poco::Net::AddressFamily::IPv4) continue;
      const std::string local = address.toString();
      LogPrint(u"Find Local ip: %hs", local.c_str());
      return local;
    }
  } catch (const Poco::Exception&) {
  }
  return std::string();
}

// The base URL is replaced only at the end, after a successful start. After a failure or a stop,
// GetAddress therefore still returns the last one that was set.
int HttpServer::StartOn(const std::string& address) {
  StopServer(false);
  try {
    Poco::Net::ServerSocket socket;
    // Port 0 lets the system choose, so the real number can be read only after the bind.
    socket.bind(Poco::Net::SocketAddress(address, 0), true);
    socket.listen(64);
    port_ = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kMaxQueued);
    params->setTimeout(Timeout());
    params->setKeepAliveTimeout(Timeout());
    // A server thread that ends a connection just as the server stops misses the
    // library's wake-up and sleeps out its idle time, which the stop then waits for.
    params->setThreadIdleTime(Poco::Timespan(1, 0));
    // Each server gets a limit of its own, so connections left from the previous one do not count
    // against it. The first argument is 16 running plus 64 queued, 80 in all.
    limit_ = std::make_shared<HttpConnectionLimit>(kMaxThreads + kMaxQueued, kConnectionsPerPeer,
                                                   kWaitingPerPeer, kWaitingTotal);
    // The factory gets a bare pointer to this object, one more reason why Shutdown has to join the
    // threads before the object goes.
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers = new HttpTaskFactory(this);
    server_ = std::make_unique<Poco::Net::TCPServer>(
        new HttpConnectionFactory(params, handlers, limit_), *pool_, socket, params);
    server_->setConnectionFilter(new HttpConnectionFilter(limit_));
    server_->start();
  } catch (const Poco::Exception& e) {
    LogPrint(u"HttpServer: cannot listen on %hs: %hs", address.c_str(), e.displayText().c_str());
    // The exception may come from the bind or as late as start(), so everything set up to then is
    // undone, whether it was reached or not.
    server_.reset();
    limit_.reset();
    port_ = 0;
    return 0;
  }
  CString url;
  url.Format(u"http://%hs:%d/", address.c_str(), static_cast<int>(port_));
  {
    Poco::FastMutex::ScopedLock lock(addressLock_);
    baseUrl_ = url;
  }
  LogPrint(u"Local host: %s", url.GetString());
  return 1;
}

void HttpServer::Stop() { StopServer(false); }

// Without abortCurrent the limit moves to oldLimits_, so that a later Shutdown can still reach the
// requests that run on; with it, the connections end now and nothing needs keeping. Calling it
// with no server running does no harm: both pointers are tested.
void HttpServer::StopServer(bool abortCurrent) {
  if (server_) {
    server_->stop();
    server_.reset();
  }
  if (limit_ && abortCurrent) limit_->ShutdownAll();
  // Only requests in progress go on: connections kept waiting, or open between two
  // requests, end with the server.
  if (limit_ && !abortCurrent) limit_->StopServing();
  // Connections of a stopped server may still run; they are ended at shutdown.
  std::erase_if(oldLimits_, [](const auto& old) { return old.expired(); });
  if (limit_ && !abortCurrent) oldLimits_.push_back(limit_);
  limit_.reset();
  port_ = 0;
}

// Fills the caller's record and keeps a copy of it. Publishing an id again replaces the whole
// entry, including the peer and how far it has read, so AwaitPeer has to follow Publish, not
// precede it.
void HttpServer::Publish(const PublishedFileInfo& info, ServerFile* file) {
  if (!file) return;
  if (file->Id.IsEmpty()) file->Id = NewGuidString();
  if (file->Name.IsEmpty()) {
    CString folder;
    SplitDirFile(folder, info.Path, file->Name);
  }
  file->Size = info.Size;
  file->Digest = info.Digest;
  file->CreateTime = GetServerNow();
  // The URL is fixed from the base URL of this moment. Before the first start that is empty,
  // leaving just "tempfile/" and the id.
  file->Url = GetAddress() + u"tempfile/" + file->Id;

  Published published;
  published.Path = info.Path;
  published.Digest = info.Digest;
  published.Size = info.Size;
  published.File = std::make_unique<ServerFile>();
  file->CopyTo(published.File.get());
  Poco::FastMutex::ScopedLock lock(filesLock_);
  files_[file->Id] = std::move(published);
}

// Each call starts the wait afresh: the new secret makes earlier ping URLs useless, and the noted
// addresses, the chosen peer and its progress are cleared. Until HasPeer returns 1, OpenSession
// refuses everyone, because PeerHost is empty.
CString HttpServer::AwaitPeer(const CString& fileId) {
  std::string secret = CStringToUtf8(NewGuidString());
  std::erase(secret, '-');
  {
    Poco::FastMutex::ScopedLock lock(filesLock_);
    auto it = files_.find(fileId);
    if (it == files_.end()) return CString();
    it->second.PeerOnly = true;
    it->second.PingSecret = secret;
    it->second.PeerHost.clear();
    it->second.PingHosts.clear();
    it->second.ReadUpTo = 0;
  }
  return GetAddress() + Utf8ToCString(secret) + u"/ping/";
}

// The peer is chosen here and not in PeerPinged, so all fetches up to the peer's answer are
// weighed together. Once chosen it stays, and later calls return 1 at once; -1 repeats until
// AwaitPeer clears the list. An unknown file, or one not kept for a peer, also gives 0.
int HttpServer::HasPeer(const CString& fileId) {
  Poco::FastMutex::ScopedLock lock(filesLock_);
  auto it = files_.find(fileId);
  if (it == files_.end() || !it->second.PeerOnly) return 0;
  Published& file = it->second;
  if (!file.PeerHost.empty()) return 1;
  if (file.PingHosts.empty()) return 0;
  // Another address fetched the link too: which one is the peer cannot be told.
  if (file.PingHosts.size() > 1) return -1;
  file.PeerHost = file.PingHosts.front();
  LogPrint(u"HttpServer: %s kept for %hs", fileId, file.PeerHost.c_str());
  return 1;
}

void HttpServer::PeerPinged(const std::string& secret, const std::string& peerHost) {
  // An empty host must not be noted: HasPeer would make it the PeerHost, where empty means that no
  // peer is chosen yet.
  if (secret.empty() || peerHost.empty()) return;
  Poco::FastMutex::ScopedLock lock(filesLock_);
  for (auto& [id, file] : files_) {
    // Every address is noted until the peer answers its ping (HasPeer); the order of
    // the fetches proves nothing.
    if (!file.PeerOnly || file.PingSecret != secret || !file.PeerHost.empty()) continue;
    if (std::find(file.PingHosts.begin(), file.PingHosts.end(), peerHost) != file.PingHosts.end())
      continue;
    // With room for 4, a fifth address overwrites the fourth. The list stays bounded and HasPeer
    // still returns -1.
    if (file.PingHosts.size() < kMaxPingHosts) file.PingHosts.push_back(peerHost);
    else file.PingHosts.back() = peerHost;  // still more than one
  }
}

// Joins partial downloads into one count from the start of the file. With a size of 1000, a
// session from 0 that sent 400 sets ReadUpTo to 400 and gives false; one from 700 leaves a gap and
// is ignored; one from 400 that sent 600 reaches 1000 and gives true. An overlap never lowers the
// count, thanks to max. Files not kept for a peer, or no longer published, give true.
bool HttpServer::ReadWhole(const SessionPtr& session) {
  Poco::FastMutex::ScopedLock lock(filesLock_);
  auto it = files_.find(session->FileId);
  if (it == files_.end() || !it->second.PeerOnly) return true;
  Published& file = it->second;
  // Ranges the peer took from where its copy ends on lengthen its copy.
  if (session->First <= file.ReadUpTo)
    file.ReadUpTo = std::max(file.ReadUpTo, session->First + session->Sent.load());
  return file.ReadUpTo >= session->Size;
}

// The file leaves the map first, so later requests find nothing; then its sessions are cancelled.
// Erasing a session only drops the map's share: its handler holds its own pointer and learns of
// the end through Cancel.
void HttpServer::Unpublish(const CString& fileId) {
  {
    Poco::FastMutex::ScopedLock lock(filesLock_);
    if (files_.erase(fileId) == 0) return;
  }
  Poco::FastMutex::ScopedLock lock(sessionsLock_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->FileId == fileId) {
      it->second->Cancel = true;
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// From here on GetSessionFileId no longer finds the key, even while the handler is still winding
// down. Unknown keys are ignored.
void HttpServer::CancelSession(const CString& sessionKey) {
  Poco::FastMutex::ScopedLock lock(sessionsLock_);
  auto it = sessions_.find(sessionKey);
  if (it == sessions_.end()) return;
  it->second->Cancel = true;
  sessions_.erase(it);
}

CString HttpServer::GetAddress() {
  Poco::FastMutex::ScopedLock lock(addressLock_);
  return baseUrl_;
}

int HttpServer::GetSessionFileId(const CString& sessionKey, CString& fileId) {
  Poco::FastMutex::ScopedLock lock(sessionsLock_);
  auto it = sessions_.find(sessionKey);
  if (it == sessions_.end()) return 0;
  fileId = it->second->FileId;
  return 1;
}

size_t HttpServer::SessionCount() {
  Poco::FastMutex::ScopedLock lock(sessionsLock_);
  return sessions_.size();
}

// Null has several causes, but only a file kept for another peer sets *forbidden. The flag is
// never cleared here, so the caller must start it at false.
HttpServer::SessionPtr HttpServer::OpenSession(const CString& fileId, const std::string& peerHost,
                                               bool* forbidden) {
  CString path;
  {
    Poco::FastMutex::ScopedLock lock(filesLock_);
    auto it = files_.find(fileId);
    if (it == files_.end()) return nullptr;
    const Published& file = it->second;
    if (file.PeerOnly && (file.PeerHost.empty() || file.PeerHost != peerHost)) {
      if (forbidden) *forbidden = true;
      return nullptr;
    }
    // Only the path is copied under the lock; opening the file may be slow and happens outside it.
    path = file.Path;
  }
  auto session = std::make_shared<Session>();
  session->Stream.open(CStringToUtf8(path), std::ios::binary);
  if (!session->Stream.is_open()) return nullptr;
  session->Stream.seekg(0, std::ios::end);
  // The size is measured on the opened file, not taken from the published record, which may no
  // longer match. tellg gives -1 on failure, hence the test below.
  const std::streamoff size = session->Stream.tellg();
  session->Stream.seekg(0, std::ios::beg);
  if (size < 0) return nullptr;
  session->Size = size;
  session->Key = NewGuidString();
  session->FileId = fileId;
  Poco::FastMutex::ScopedLock lock(sessionsLock_);
  sessions_[session->Key] = session;
  return session;
}

void HttpServer::BeginSession(const SessionPtr& session) {
  auto* context = new BeginContext;
  context->Key = session->Key;
  context->FileId = session->FileId;
  Post(&HttpServer::FireBegin, context);
}

void HttpServer::ReportProgress(const SessionPtr& session) {
  auto* context = new ProgressContext;
  context->Key = session->Key;
  context->FileId = session->FileId;
  context->Sent = session->Sent;
  context->Size = session->Size;
  context->Speed = session->Speed;
  Post(&HttpServer::FireProgress, context);
}

// The session leaves the map before the result is posted, so its key is already unknown when
// OnResult fires. ReadWhole is asked only about complete sessions: bytes of a stopped or failed
// one are not counted, and its result is always posted.
void HttpServer::EndSession(const SessionPtr& session, int32_t result, const CString& text) {
  DropSession(session);
  // A part of a file kept for its peer does not end its transfer.
  if (result == kSessionComplete && !ReadWhole(session)) return;
  auto* context = new ResultContext;
  context->Key = session->Key;
  context->FileId = session->FileId;
  context->Result = result;
  context->Sent = session->Sent;
  context->Text = text;
  Post(&HttpServer::FireResult, context);
}

void HttpServer::DropSession(const SessionPtr& session) {
  {
    Poco::FastMutex::ScopedLock lock(sessionsLock_);
    auto it = sessions_.find(session->Key);
    // The entry may already be gone through CancelSession or Unpublish; the comparison makes sure
    // that only this very session is removed.
    if (it != sessions_.end() && it->second == session) sessions_.erase(it);
  }
  session->Stream.close();
}

// Owns the context until the dispatcher accepts it; after that the Fire method frees it. If there
// is no dispatcher or it refuses, the context is deleted here and the signal is lost.
template <typename Context>
void HttpServer::Post(void (HttpServer::*fire)(Context*), Context* context) {
  if (!dispatch_ ||
      !dispatch_->Post(TaskDelegate(this, fire), UiThread, context, TaskDelegate(), 0))
    delete context;
}

// Like the two methods after it, takes over the context before firing, so it is freed even if a
// slot throws.
void HttpServer::FireBegin(BeginContext* argument) {
  std::unique_ptr<BeginContext> context(argument);
  OnBegin.Fire(context->Key, context->FileId);
}

void HttpServer::FireProgress(ProgressContext* argument) {
  std::unique_ptr<ProgressContext> context(argument);
  OnProgress.Fire(context->Key, context->FileId, context->Sent, context->Size, context->Speed);
}

void HttpServer::FireResult(ResultContext* argument) {
  std::unique_ptr<ResultContext> context(argument);
  OnResult.Fire(context->Key, context->FileId, context->Result, context->Sent, context->Text);
}
