/*
 * Runs an HTTP server inside the test process on a loopback port that the system picks. Factory
 * makes a Handler for each request, and the Handler copies method, target, headers of interest and
 * body into requests_ before it answers with status_. Server threads and the test thread share
 * both fields, so the list is guarded by mutex_ and the status is atomic. A test sets the status,
 * sends to Url(), then reads Requests(), which returns a copy.
 */
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A small HTTP server on loopback that keeps every request it gets and
// answers with a status the test chooses.
class PutServer {
 public:
  struct Request {
    std::string method;
    std::string uri;
    std::string body;
    // -1 means the header was absent, which keeps it apart from an explicit length of 0.
    long long contentLength = -1;
    bool keepAlive = false;
  };

  PutServer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    auto* params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(true);
    // HTTPServer takes ownership of the factory and the params. Port 0 in the socket address asks
    // for a free port, and Port() reads the real one back.
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket_, params);
    // Started in the body, when status_, mutex_ and requests_ already exist, because a request may
    // arrive at once.
    server_->start();
  }
  ~PutServer() { server_->stopAll(true); }

  void SetStatus(int status) { status_ = status; }
  int Port() const { return socket_.address().port(); }
  std::string Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + pathAndQuery;
  }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(PutServer& server) : server_(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      Request got;
      got.method = request.getMethod();
      got.uri = request.getURI();
      got.contentLength = request.hasContentLength() ? request.getContentLength64() : -1;
      got.keepAlive = request.getKeepAlive();
      Poco::StreamCopier::copyToString(request.stream(), got.body);
      {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        // Stored before the answer is sent, so a client that has its answer can rely on Requests()
        // holding the entry.
        server_.requests_.push_back(std::move(got));
      }
      response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(server_.status_.load()));
      response.setContentLength(2);
      response.send() << "ok";
    }

   private:
    PutServer& server_;
  };

  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(PutServer& server) : server_(server) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
      return new Handler(server_);
    }

   private:
    PutServer& server_;
  };

  Poco::Net::ServerSocket socket_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::atomic<int> status_{201};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};
