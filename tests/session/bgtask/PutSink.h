#pragma once
// A loopback HTTP server that keeps every request it gets for the server's store
// (method, target, body) and answers with a status the test chooses. It listens on port 9090 of the
// first loopback address 127.0.0.200, 199 ... where that port is free, because the client builds
// dump URLs with that fixed port. A gate can hold the answers back.
//
// Thread: requests are served on the server's own threads; every operation may be
// called from any thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

class PutSink {
 public:
  // Requests outside this path are answered 404 and not kept.
  static constexpr const char* kStorePath = "/plugins/rodiruvid/webdav/";

  struct Request {
    std::string method;
    std::string target;
    std::string body;
  };

  PutSink();
  ~PutSink();
  PutSink(const PutSink&) = delete;
  PutSink& operator=(const PutSink&) = delete;

  const std::string& Host() const { return host_; }
  void SetStatus(int status);
  // While closed, requests are read in full but not answered.
  void SetGate(bool open);
  std::vector<Request> Requests() const;
  // Waits until at least count requests have arrived.
  bool WaitForRequests(size_t count, int timeoutMs) const;

  // Called by the request handler.
  int Take(Request request);

 private:
  std::string host_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  int status_ = 201;
  bool open_ = true;
};

// Port 9090 of a loopback address held bound but not listening, so connections are
// refused and no other process can start listening there while this lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  const std::string& Host() const { return host_; }

 private:
  int fd_ = -1;
  std::string host_;
};
