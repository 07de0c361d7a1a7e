/*
 * Admits connections under a total and a per-address limit, routes their requests and streams
 * files in blocks while reporting progress. A new socket goes through Add, which counts, parks or
 * refuses it; a counted one is served by a CountedConnection, whose thread then takes over parked
 * connections of the same address through PassOn. Requests on both kinds reach the same factory,
 * which answers pings and opens a session before it creates a file handler. The limit's maps and
 * counters change under lock_. A session goes from OpenSession to BeginSession and EndSession, or
 * to DropSession when the range is invalid.
 */
#include "filetransfer/server/HttpHandlers.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/String.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>

#include "filetransfer/server/ByteRange.h"
#include "platform/base/TextConv.h"

using Poco::Net::HTTPResponse;

namespace {

constexpr size_t kBlockBytes = 16384;
constexpr int64_t kReportMs = 500;

constexpr char16_t kCancelledHere[] = u"主动取消了传输";
constexpr char16_t kPeerStopped[] = u"可能是对方停止了传输";

std::string PeerHost(const Poco::Net::StreamSocket& socket) {
  try {
    return socket.peerAddress().host().toString();
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

// The server has closed its sending side: the answer is over and the connection goes.
bool SendingEnded(int fd) {
  if (fd < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  switch (info.tcpi_state) {
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_TIME_WAIT:
    case TCP_CLOSE:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    // This includes TCP_CLOSE_WAIT: there the peer has closed its side, but the server may still
    // be sending.
    default:
      return false;
  }
}

// Ends a served connection: the library's queue may still hold a copy of the socket,
// which would keep it open.
void CloseServed(Poco::Net::StreamSocket& socket) {
  try {
    // Shutdown acts on the connection itself, whereas close gives up one descriptor; the limit's
    // duplicate in Open::watch would otherwise keep the connection up.
    socket.shutdown();
  } catch (const Poco::Exception&) {
  }
  socket.close();
}

// A server connection that gives its place in the limit back when it ends, and serves
// in its thread the connections of its peer that wait for a place.
class CountedConnection : public Poco::Net::HTTPServerConnection {
 public:
  CountedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                    std::shared_ptr<HttpConnectionLimit> limit)
      : HTTPServerConnection(socket, params, handlers),
        params_(std::move(params)),
        handlers_(std::move(handlers)),
        limit_(std::move(limit)),
        socket_(socket),
        peer_(limit_->PeerOf(socket)) {}
  // Gives the place back when run() did not, for instance if the connection is destroyed unserved;
  // after PassOn has dropped the entry, this finds nothing.
  ~CountedConnection() override { limit_->Remove(socket_); }

  void run() override {
    // An exception must not leave run() early: the parked connections of this address depend on
    // this thread reaching PassOn.
    try {
      HTTPServerConnection::run();
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    CloseServed(socket());
    Poco::Net::StreamSocket next;
    // Holding socket_ keeps its impl alive, so the address that PassOn looks up in open_ cannot
    // meanwhile belong to another connection.
    while (limit_->PassOn(socket_, peer_, next)) {
      socket_ = next;
      try {
        next.setNoDelay(true);
        // A plain connection, not a counted one: PassOn has already counted this socket, and the
        // next PassOn gives its place back.
        Poco::Net::HTTPServerConnection waited(next, params_, handlers_);
        waited.run();
      } catch (const Poco::Exception&) {
      } catch (const std::exception&) {
      }
      CloseServed(next);
      next = Poco::Net::StreamSocket();
    }
  }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr handlers_;
  std::shared_ptr<HttpConnectionLimit> limit_;
  Poco::Net::StreamSocket socket_;  // the one served last
  std::string peer_;
};

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

HttpConnectionLimit::~HttpConnectionLimit() {
  for (auto& [impl, open] : open_) {
    if (open.watch >= 0) ::close(open.watch);
  }
}

bool HttpConnectionLimit::Add(const Poco::Net::StreamSocket& socket) {
  const std::string peer = PeerHost(socket);
  std::lock_guard<std::mutex> lock(lock_);
  // Ended connections are swept out only when a limit is reached: those of every address for the
  // total, those of this address for its own number.
  if (count_ >= total_) DropEnded(std::string());
  if (perAddress_.count(peer) && perAddress_[peer] >= perPeer_) DropEnded(peer);
  auto queue = waiting_.find(peer);
  // Zero means that no counted connection of this address is left to call PassOn later, so the
  // newcomer is not parked: it is counted, or refused when the total is reached. With perPeer_ 2,
  // a third connection is parked, and so is a second one that finds others already queued.
  const int mine = perAddress_.count(peer) ? perAddress_[peer] : 0;
  // Behind those of its peer that wait already, or over its peer's number: it waits,
  // since a connection of that peer runs and gives its place on when it ends.
  if (mine > 0 && ((queue != waiting_.end() && !queue->second.empty()) || mine >= perPeer_)) {
    if (waitingCount_ >= waitingTotal_ ||
        (queue != waiting_.end() && static_cast<int>(queue->second.size()) >= waitingPerPeer_))
      return false;
    waiting_[peer].push_back(socket);
    ++waitingCount_;
    return false;
  }
  if (count_ >= total_ || mine >= perPeer_) return false;
  Count(peer, socket);
  return true;
}

void HttpConnectionLimit::Count(const std::string& peer, const Poco::Net::StreamSocket& socket) {
  ++perAddress_[peer];
  ++count_;
  // If the duplication fails, watch is -1: the connection still counts, but DropEnded cannot see
  // its end and StopServing passes it over.
  Open open{peer, socket, ::fcntl(socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0)};
  // The key is the impl pointer that copies of a StreamSocket share. The copy in the entry keeps
  // the impl alive, so the pointer cannot be reused while it is in the map.
  open_[socket.impl()] = std::move(open);
}

void HttpConnectionLimit::Remove(const Poco::Net::StreamSocket& socket) {
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = open_.find(socket.impl());
  if (entry != open_.end()) Drop(entry);
}

std::string HttpConnectionLimit::PeerOf(const Poco::Net::StreamSocket& socket) {
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = open_.find(socket.impl());
  return entry != open_.end() ? entry->second.peer : std::string();
}

bool HttpConnectionLimit::PassOn(const Poco::Net::StreamSocket& done, const std::string& peer,
                                 Poco::Net::StreamSocket& next) {
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = open_.find(done.impl());
  // DropEnded may have removed the entry already; dropping it only when found keeps the counters
  // from falling twice.
  if (entry != open_.end()) Drop(entry);
  auto queue = waiting_.find(peer);
  if (queue == waiting_.end()) return false;
  // The place is handed over, whatever came in meanwhile: the total is not checked, or a
  // peer with none left running would wait for good.
  const int mine = perAddress_.count(peer) ? perAddress_[peer] : 0;
  // Newcomers may have taken a place that DropEnded freed. The queue then stays for their threads,
  // which call PassOn in turn.
  if (mine >= perPeer_) return false;
  next = queue->second.front();
  queue->second.pop_front();
  --waitingCount_;
  if (queue->second.empty()) waiting_.erase(queue);
  Count(peer, next);
  return true;
}

void HttpConnectionLimit::Drop(OpenMap::iterator entry) {
  const std::string peer = entry->second.peer;
  if (entry->second.watch >= 0) ::close(entry->second.watch);
  open_.erase(entry);
  --count_;
  auto it = perAddress_.find(peer);
  if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

void HttpConnectionLimit::DropEnded(const std::string& peer) {
  for (auto entry = open_.begin(); entry != open_.end();) {
    // Drop erases the entry, so its successor is taken first; erasing from a std::map leaves the
    // other iterators valid.
    const auto next = std::next(entry);
    if ((peer.empty() || entry->second.peer == peer) && SendingEnded(entry->second.watch))
      Drop(entry);
    entry = next;
  }
}

void HttpConnectionLimit::ShutdownAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& [impl, open] : open_) {
    try {
      // Cuts both directions, so a transfer in progress fails. The entries stay in open_ for their
      // own threads to remove.
      open.socket.shutdown();
    } catch (const Poco::Exception&) {
    }
  }
  CloseWaitingLocked();
}

void HttpConnectionLimit::StopServing() {
  std::lock_guard<std::mutex> lock(lock_);
  // Through the duplicate: the connection's own descriptor may be closed meanwhile.
  for (auto& [impl, open] : open_) {
    // Only receiving is shut: the answer in progress can still be written, and the next read meets
    // the end of the stream.
    if (open.watch >= 0) ::shutdown(open.watch, SHUT_RD);
  }
  CloseWaitingLocked();
}

// The caller holds lock_. With the queues emptied, PassOn finds nothing more to hand over and the
// loops in CountedConnection::run end.
void HttpConnectionLimit::CloseWaitingLocked() {
  for (auto& [peer, queue] : waiting_) {
    for (Poco::Net::StreamSocket& socket : queue) CloseServed(socket);
  }
  waiting_.clear();
  waitingCount_ = 0;
}

size_t HttpConnectionLimit::WaitingCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<size_t>(waitingCount_);
}

Poco::Net::TCPServerConnection* HttpConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
  return new CountedConnection(socket, params_, handlers_, limit_);
}

Poco::Net::HTTPRequestHandler* HttpTaskFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  std::string uri = request.getURI();
  // Absolute form ("http://host:port/path"), as some clients send it.
  if (Poco::icompare(uri.substr(0, 7), "http://") == 0) {
    const size_t slash = uri.find('/', 7);
    uri = slash == std::string::npos ? std::string("/") : uri.substr(slash);
  }
  const std::string path = uri.substr(0, uri.find('?'));
  const std::string& method = request.getMethod();
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  static const std::string kPing = "/ping";
  if (trimmed.size() >= kPing.size() &&
      trimmed.compare(trimmed.size() - kPing.size(), kPing.size(), kPing) == 0) {
    // The peer's probe is a POST with an empty body; "/<secret>/ping/" names the file
    // kept for the prober.
    if (method != "GET" && method != "POST" && method != "HEAD") return nullptr;
    const std::string secret = trimmed.substr(0, trimmed.size() - kPing.size());
    // "/abc/ping/" leaves "/abc", so PeerPinged gets "abc". "/ping" leaves nothing and "/a/b/ping"
    // has a second slash; both are answered without that call.
    if (secret.size() > 1 && secret.find('/', 1) == std::string::npos)
      server_->PeerPinged(secret.substr(1), request.clientAddress().host().toString());
    return new HttpPingHandler;
  }
  static const std::string kFiles = "/tempfile/";
  if (method != "GET" || path.compare(0, kFiles.size(), kFiles) != 0) return nullptr;
  const std::string id = path.substr(kFiles.size());
  if (id.empty() || id.find('/') != std::string::npos) return nullptr;
  bool forbidden = false;
  HttpServer::SessionPtr session =
      server_->OpenSession(Utf8ToCString(id), request.clientAddress().host().toString(), &forbidden);
  if (forbidden) return new HttpForbiddenHandler;
  if (!session) return nullptr;
  return new HttpFileTransferHandler(server_, std::move(session));
}

void HttpPingHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                    Poco::Net::HTTPServerResponse& response) {
  response.setStatusAndReason(HTTPResponse::HTTP_OK);
  response.setContentLength(0);
  response.send();
}

void HttpForbiddenHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                         Poco::Net::HTTPServerResponse& response) {
  response.setStatusAndReason(HTTPResponse::HTTP_FORBIDDEN);
  response.setContentLength(0);
  response.setKeepAlive(false);
  response.send();
}

void HttpFileTransferHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
  HttpServer::Session& session = *session_;
  const ByteRange range = ParseByteRange(request.get("Range", std::string()), session.Size);
  if (!range.Valid) {
    // Ends the request and the connection; the session never began.
    server_->DropSession(session_);
    response.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
    response.setContentLength(0);
    response.setKeepAlive(false);
    try {
      response.send();
    } catch (const Poco::Exception&) {
    }
    return;
  }

  // Sent, as set below, counts from this offset and not from the start of the file.
  session.First = range.First;
  server_->BeginSession(session_);
  int32_t result = kSessionOther;
  CString text;
  const int64_t count = range.Count();
  try {
    // For size 1000, "bytes=200-499" gives 206 with "bytes 200-499/1000" and length 300.
    // "bytes=0-" covers the whole file and gives 200, as does an empty file.
    if (range.IsWhole(session.Size)) {
      response.setStatusAndReason(HTTPResponse::HTTP_OK);
    } else {
      response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
      response.set("Content-Range", "bytes " + std::to_string(range.First) + "-" +
                                        std::to_string(range.Last) + "/" +
                                        std::to_string(session.Size));
    }
    response.setContentType("application/octet-stream");
    response.setContentLength64(count);
    session.Stream.seekg(range.First);
    std::ostream& out = response.send();

    std::unique_ptr<char[]> buffer(new char[kBlockBytes]);
    int64_t sent = 0;
    int64_t lastReport = 0;
    const auto start = std::chrono::steady_clock::now();
    // Cancel is looked at between blocks, so a cancelled transfer still finishes the block in
    // hand. With a count of 0 the loop is skipped and the session ends as complete.
    while (sent < count && !session.Cancel && session.Stream.good() && out.good()) {
      const std::streamsize want =
          static_cast<std::streamsize>(std::min<int64_t>(kBlockBytes, count - sent));
      session.Stream.read(buffer.get(), want);
      const std::streamsize got = session.Stream.gcount();
      if (got <= 0) break;
      out.write(buffer.get(), got);
      if (!out.good()) break;
      sent += got;
      session.Sent = sent;
      const int64_t ms = MsSince(start);
      if (ms > kReportMs && ms - lastReport >= kReportMs) {
        // The average since the start, in bytes per second: 1048576 bytes after 512 ms give
        // 2048000. The test above keeps ms over 500, so the division cannot meet zero.
        session.Speed = static_cast<int32_t>(sent * 1000 / ms);
        server_->ReportProgress(session_);
        lastReport = ms;
      }
    }
    // The last bytes may still sit in the stream's buffer, so a failed flush makes the session
    // stopped even though sent equals count.
    if (out.good()) out.flush();
    if (sent == count && out.good()) {
      result = kSessionComplete;
    } else {
      result = kSessionStopped;
      text = session.Cancel ? CString(kCancelledHere) : CString(kPeerStopped);
      response.setKeepAlive(false);  // the body fell short: the connection ends
    }
  } catch (const Poco::Exception& e) {
    result = kSessionNetwork;
    text = Utf8ToCString(e.displayText());
    response.setKeepAlive(false);
  } catch (const std::exception& e) {
    result = kSessionOther;
    text = Utf8ToCString(e.what());
    response.setKeepAlive(false);
  }
  server_->EndSession(session_, result, text);
}
