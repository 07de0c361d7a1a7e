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

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filetransfer/server/HttpServer.h"

// Connections open at once, in all and per peer address. Any thread.
// A connection whose answer has ended (the server closed its sending side) no longer
// counts: the library closes it before the connection gives its place back, and a peer
// that asks again as soon as it sees the close must not be refused for it.
class HttpConnectionLimit {
 public:
  HttpConnectionLimit(int total, int perPeer) : total_(total), perPeer_(perPeer) {}
  ~HttpConnectionLimit();
  HttpConnectionLimit(const HttpConnectionLimit&) = delete;
  HttpConnectionLimit& operator=(const HttpConnectionLimit&) = delete;
  // false when the connection must be refused.
  bool Add(const Poco::Net::StreamSocket& socket);
  void Remove(const Poco::Net::StreamSocket& socket);
  // Shuts every open connection down (the server is going away).
  void ShutdownAll();

 private:
  struct Open {
    std::string peer;
    Poco::Net::StreamSocket socket;
    // A duplicate of the descriptor, for the state of the connection: the socket's own
    // may be closed, and its number taken again, on the connection's thread meanwhile.
    int watch = -1;
  };
  using OpenMap = std::map<const void*, Open>;
  void Drop(OpenMap::iterator entry);
  // Drops the connections whose answer has ended (of `peer` only, unless empty).
  void DropEnded(const std::string& peer);

  std::mutex lock_;
  const int total_;
  const int perPeer_;
  int count_ = 0;
  std::map<std::string, int> perAddress_;
  OpenMap open_;
};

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
