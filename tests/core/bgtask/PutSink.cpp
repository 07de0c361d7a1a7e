/*
 * Accepts HTTP requests on port 9090 of a loopback address, records them, and can hold back the
 * answers until the test allows them. Factory creates a Handler per request; the Handler reads the
 * body and calls Take, which stores the request, wakes waiting tests and blocks while the gate is
 * closed. The mutex guards the request list, the status and the gate, and one condition variable
 * signals both new requests and gate changes.
 */
#include "PutSink.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <chrono>
#include <stdexcept>

namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(PutSink* sink) : sink_(sink) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    PutSink::Request taken{request.getMethod(), request.getURI(), {}};
    Poco::StreamCopier::copyToString(request.stream(), taken.body);
    // Take may block here for as long as the gate is closed, so the client gets no answer until
    // then.
    response.setStatusAndReason(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(sink_->Take(std::move(taken))));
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
    return new Handler(sink_);
  }

 private:
  PutSink* sink_;
};

}  // namespace

PutSink::PutSink() {
  for (int last = 2; last < 250 && !server_; ++last) {
    const std::string host = "127.0.0." + std::to_string(last);
    try {
      Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(host, 9090));
      server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(this), socket,
                                                         new Poco::Net::HTTPServerParams);
      host_ = host;
    } catch (const Poco::Exception&) {  // address not there or port taken
    }
  }
  if (!server_) throw std::runtime_error("no loopback address with port 9090 free");
  server_->start();
}

std::string PutSink::UnusedHost() {
  for (int last = 250; last > 2; --last) {
    const std::string host = "127.0.0." + std::to_string(last);
    try {
      Poco::Net::ServerSocket probe(Poco::Net::SocketAddress(host, 9090));
      return host;
    } catch (const Poco::Exception&) {
    }
  }
  throw std::runtime_error("no loopback address with port 9090 free");
}

PutSink::~PutSink() {
  // Opens the gate first, because handlers blocked in Take would otherwise never finish.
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
  // Wakes all waiters, since handlers in Take and tests in WaitForRequests share this condition
  // variable and a single wake-up could reach the wrong one.
  changed_.notify_all();
}

std::vector<PutSink::Request> PutSink::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns true at once if enough requests are already there, and false if the time runs out first.
// A request held at the gate counts as well.
bool PutSink::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

int PutSink::Take(Request request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
  // Read after the wait, so a status set while the request was held is the one that gets sent.
  return status_;
}
