// A loopback HTTP server that answers every request badly on purpose: a byte at a
// time for ever, an answer that never ends, no answer at all, headers and then
// silence, or a fixed answer. For tests of clients
// that must not hang or grow without bound. Header-only; one thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HostileHttpServer {
 public:
  enum class Mode {
    kTrickleHeaders,  // a header line that grows by one byte every interval
    kTrickleBody,     // headers promise 1 MB, then one byte every interval
    kEndlessBody,     // a body without length, written as fast as it is read, for ever
    kFixed,           // the given answer body with status 200
    kCloseAtOnce,     // reads the request and closes without a byte of answer
    kStall,           // headers promise 1 MB, then nothing until the server stops
    kNotFound,        // 404 with a short page
    kStallMidBody,    // headers promise twice the given body, which is sent, then nothing
    kReadThenFixed,   // reads the request's body, then the given body with its length
    kReadThenChunked, // reads the request's body, then the given body in chunks, no length
    kPartFromStart,   // 206 whatever was asked, the given body named as the file's first bytes
    kPartNoRange,     // 206 whatever was asked, the given body with no Content-Range at all
    kRaw,             // the given bytes as the whole answer, headers included, then close
    kRawThenReset,    // the given bytes, then the connection reset (RST, no orderly close)
  };

  // Listens on host:port (port 0: any free port).
  HostileHttpServer(Mode mode, const std::string& host = "127.0.0.1", int port = 0,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : mode_(mode), interval_(interval) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_, 16) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~HostileHttpServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : connections_) t.join();
  }

  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  void SetBody(const std::string& body) { body_ = body; }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }
  size_t bytesSent() const { return sent_.load(); }
  // Connections not yet ended by either side (a stall ends when the client hangs up).
  int openConnections() const { return open_.load(); }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      ++open_;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
        --open_;
      });
    }
  }

  bool Send(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      if (stop_) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
      sent_ += static_cast<size_t>(n);
    }
    return true;
  }

  // The deliberate stall between two pieces; false once the server stops or the
  // client has hung up (what else it sends is read and dropped).
  bool Pause(int fd) {
    const auto end = std::chrono::steady_clock::now() + interval_;
    while (std::chrono::steady_clock::now() < end) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      char dropped[4096];
      const ssize_t n = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (p.revents & (POLLHUP | POLLERR)) return false;
    }
    return true;
  }

  // Waits for the client to hang up (or the server to stop), so that nothing it has not
  // read yet is thrown away by an early close.
  void Linger(int fd) {
    ::shutdown(fd, SHUT_WR);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char dropped[4096];
      if (::recv(fd, dropped, sizeof dropped, 0) <= 0) return;
    }
  }

  void Serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stop_) return;
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    ++requests_;
    if (mode_ == Mode::kReadThenFixed || mode_ == Mode::kReadThenChunked) {
      // An upload's answer comes after its body, as a server's would.
      size_t head = request.find("\r\n\r\n") + 4;
      size_t length = 0;
      const std::string key = "\r\ncontent-length:";
      std::string lower = request.substr(0, head);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = lower.find(key);
      if (at != std::string::npos) length = std::strtoull(lower.c_str() + at + key.size(), nullptr, 10);
      while (request.size() - head < length) {
        pollfd p{fd, POLLIN, 0};
        if (stop_) return;
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
      }
    }
    switch (mode_) {
      case Mode::kTrickleHeaders:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
        while (Pause(fd) && Send(fd, "a")) {
        }
        return;
      case Mode::kTrickleBody:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
        while (Pause(fd) && Send(fd, "[")) {
        }
        return;
      case Mode::kEndlessBody: {
        if (!Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string block(64 * 1024, '[');
        while (Send(fd, block)) {
        }
        return;
      }
      case Mode::kCloseAtOnce:
        return;
      case Mode::kStall:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
        while (Pause(fd)) {
        }
        return;
      case Mode::kStallMidBody:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * body_.size()) +
                          "\r\n\r\n" + body_))
          return;
        while (Pause(fd)) {
        }
        return;
      case Mode::kNotFound:
        Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
                 "Connection: close\r\n\r\nnot found");
        return;
      case Mode::kReadThenChunked: {
        if (!Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
          return;
        const size_t piece = 64 * 1024;
        for (size_t at = 0; at < body_.size(); at += piece) {
          const std::string part = body_.substr(at, piece);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          if (!Send(fd, size + part + "\r\n")) return;
        }
        Send(fd, "0\r\n\r\n");
        Linger(fd);
        return;
      }
      case Mode::kReadThenFixed:
        if (Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_))
          Linger(fd);
        return;
      case Mode::kPartFromStart:
        if (Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                         std::to_string(body_.size() - 1) + "/" + std::to_string(2 * body_.size()) +
                         "\r\nContent-Length: " + std::to_string(body_.size()) +
                         "\r\nConnection: close\r\n\r\n" + body_))
          Linger(fd);
        return;
      case Mode::kPartNoRange:
        if (Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_))
          Linger(fd);
        return;
      case Mode::kRaw:
        if (Send(fd, body_)) Linger(fd);
        return;
      case Mode::kRawThenReset: {
        if (!Send(fd, body_)) return;
        const linger reset{1, 0};  // closing sends RST, not FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;
      }
      case Mode::kFixed:
        Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
        return;
    }
  }

  const Mode mode_;
  const std::chrono::milliseconds interval_;
  std::string body_;
  int listen_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<size_t> sent_{0};
  std::atomic<int> open_{0};
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
