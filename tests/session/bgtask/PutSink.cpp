/*
 * Serves HTTP on port 9090 of a loopback address and records what clients send to the store path.
 * The factory makes a new handler per request; the handler reads the body and passes the request
 * to Take, which stores it, wakes waiting tests, and holds the server thread until the gate is
 * open. One mutex and one condition variable cover the request list, the gate and the status. A
 * second class only occupies the same port on another address, so that connecting to it fails.
 */
#include "PutSink.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Poco's address constructor also sets SO_REUSEPORT, which would let two test
// processes share the port and receive each other's requests.
Poco::Net::ServerSocket Listen(const std::string& host) {
  Poco::Net::ServerSocket socket;
  // The flags are reuse-address on and reuse-port off. The first lets a new run bind while
  // connections of an earlier one are still in TIME_WAIT.
  socket.bind(Poco::Net::SocketAddress(host, 9090), true, false);
  socket.listen();
  return socket;
}

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(PutSink* sink) : sink_(sink) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    PutSink::Request taken{request.getMethod(), request.getURI(), {}};
    Poco::StreamCopier::copyToString(request.stream(), taken.body);
    // Anything but the store (a development server probing for its own port) is
    // not the client's and is not kept.
    const int status = taken.target.rfind(PutSink::kStorePath, 0) == 0
                           ? sink_->Take(std::move(taken))
                           : Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setContentLength(0);
    response.send();
  }

 private:
  PutSink* sink_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(PutSink* sink) : sink_(sink) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // The HTTP server deletes the handler after the request, so nothing that must outlive one
    // request can be kept in it.
    return new Handler(sink_);
  }

 private:
  PutSink* sink_;
};

}  // namespace

PutSink::PutSink() {
  // From the top of the range: development servers take addresses from the bottom.
  for (int last = 200; last > 2 && !server_; --last) {
    const std::string host = "127.0.0." + std::to_string(last);
    try {
      Poco::Net::ServerSocket socket = Listen(host);
      server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(this), socket,
                                                        new Poco::Net::HTTPServerParams);
      // Set only after the bind succeeded, so Host() names the address the server really holds.
      host_ = host;
    } catch (const Poco::Exception&) {  // address not there or port taken
    }
  }
  if (!server_) throw std::runtime_error("no loopback address with port 9090 free");
  server_->start();
}

PutSink::~PutSink() {
  // A handler may be waiting in Take for the gate. Without opening it first, that thread would
  // stay blocked while the server shuts down.
  SetGate(true);
  server_->stopAll(true);
}

void PutSink::SetStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void PutSink::SetGate(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
  changed_.notify_all();
}

std::vector<PutSink::Request> PutSink::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool PutSink::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so requests that have already arrived count.
  // The result is false if the time runs out first.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

int PutSink::Take(Request request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
  // Waiting releases the mutex, so further requests can still be recorded while the gate is
  // closed. The status is read after the wait, so one set in the meantime applies to the held
  // answers as well.
  changed_.wait(lock, [&] { return open_; });
  return status_;
}

RefusingPort::RefusingPort() {
  // Starts above 200, the sink's highest address, so both can live in one test. Should it come
  // down to an address in use, the bind fails and the next one is tried.
  for (int last = 250; last > 2 && host_.empty(); --last) {
    const std::string host = "127.0.0." + std::to_string(last);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9090);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // No SO_REUSEADDR: nobody else may bind the port while it is held.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      host_ = host;
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (host_.empty()) throw std::runtime_error("no loopback address with port 9090 free");
}

RefusingPort::~RefusingPort() { ::close(fd_); }
