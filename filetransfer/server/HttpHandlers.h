#pragma once
// The request side of the embedded HTTP server, on the server's threads: the handler
// factory, the "/ping" and "/tempfile/" handlers, and the connection accounting that
// keeps one peer address from taking every server thread.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filetransfer/server/HttpServer.h"

// Connections open at once, in all and per peer address. Any thread.
// A connection whose answer has ended (the server closed its sending side) no longer
// counts: the library closes it before the connection gives its place back, and a peer
// that asks again as soon as it sees the close must not be refused for it.
// A peer over its number is not refused: its further connections wait (holding no
// server thread, and within a bound) and are served in turn by the thread of its
// connection that ends, so one peer fetching many files at once gets them all.
class HttpConnectionLimit {
 public:
  HttpConnectionLimit(int total, int perPeer, int waitingPerPeer, int waitingTotal)
      : total_(total),
        perPeer_(perPeer),
        waitingPerPeer_(waitingPerPeer),
        waitingTotal_(waitingTotal) {}
  ~HttpConnectionLimit();
  HttpConnectionLimit(const HttpConnectionLimit&) = delete;
  HttpConnectionLimit& operator=(const HttpConnectionLimit&) = delete;
  // true: served now. false: refused, or kept waiting for a place of its peer.
  bool Add(const Poco::Net::StreamSocket& socket);
  void Remove(const Poco::Net::StreamSocket& socket);
  // The peer address the connection was counted for (empty when it is not counted).
  std::string PeerOf(const Poco::Net::StreamSocket& socket);
  // The connection `done` of `peer` has ended: its place goes to the first connection
  // of that peer waiting for one, handed over in `next` (true), to be served by the
  // caller's thread.
  bool PassOn(const Poco::Net::StreamSocket& done, const std::string& peer,
              Poco::Net::StreamSocket& next);
  // Shuts every open and waiting connection down (the server is going away).
  void ShutdownAll();
  // The server stops and serves nothing new: the connections still waiting (none of
  // them read yet) are closed, and the open ones end once their answer in progress is
  // sent (no further request is read on them).
  void StopServing();
  size_t WaitingCount();

 private:
  struct Open {
    std::string peer;
    Poco::Net::StreamSocket socket;
    // A duplicate of the descriptor, for the state of the connection: the socket's own
    // may be closed, and its number taken again, on the connection's thread meanwhile.
    int watch = -1;
  };
  using OpenMap = std::map<const void*, Open>;
  void Count(const std::string& peer, const Poco::Net::StreamSocket& socket);
  void Drop(OpenMap::iterator entry);
  // Drops the connections whose answer has ended (of `peer` only, unless empty).
  void DropEnded(const std::string& peer);
  void CloseWaitingLocked();

  std::mutex lock_;
  const int total_;
  const int perPeer_;
  const int waitingPerPeer_;
  const int waitingTotal_;
  int count_ = 0;
  std::map<std::string, int> perAddress_;
  OpenMap open_;
  std::map<std::string, std::deque<Poco::Net::StreamSocket>> waiting_;
  int waitingCount_ = 0;
};

// A connection kept waiting is refused to the library (which drops its copy of the
// socket) and stays open through the limit's copy.
class HttpConnectionFilter : public Poco::Net::TCPServerConnectionFilter {
 public:
  explicit HttpConnectionFilter(std::shared_ptr<HttpConnectionLimit> limit)
      : limit_(std::move(limit)) {}
  bool accept(const Poco::Net::StreamSocket& socket) override { return limit_->Add(socket); }

 private:
  std::shared_ptr<HttpConnectionLimit> limit_;
};

// Makes HTTP server connections that give their place back when they end.
class HttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  HttpConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                        Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                        std::shared_ptr<HttpConnectionLimit> limit)
      : params_(std::move(params)), handlers_(std::move(handlers)), limit_(std::move(limit)) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr handlers_;
  std::shared_ptr<HttpConnectionLimit> limit_;
};

class HttpTaskFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit HttpTaskFactory(HttpServer* server) : server_(server) {}
  // Null (the library answers 501) for any path but "/ping" and "/tempfile/" + a
  // published id, and for a file that cannot be opened.
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;

 private:
  HttpServer* server_;
};

class HttpPingHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;
};

// A request for a file kept for another peer: 403, and the connection ends.
class HttpForbiddenHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;
};

class HttpFileTransferHandler : public Poco::Net::HTTPRequestHandler {
 public:
  HttpFileTransferHandler(HttpServer* server, HttpServer::SessionPtr session)
      : server_(server), session_(std::move(session)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

 private:
  HttpServer* server_;
  HttpServer::SessionPtr session_;
};
