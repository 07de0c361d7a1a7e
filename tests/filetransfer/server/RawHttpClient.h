#pragma once
// A bare TCP client for the embedded server's tests: any bytes out, everything back,
// from a chosen loopback source address, with a receive time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

class RawHttpClient {
 public:
  // Connects from `source` (empty: the system's choice) to host:port.
  RawHttpClient(const std::string& host, uint16_t port, const std::string& source = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    if (!source.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Close();
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &remote.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
      Close();
  }
  ~RawHttpClient() { Close(); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // The other side has closed the connection (without a byte waiting to be read).
  bool ClosedByPeer() const {
    char byte;
    return fd_ >= 0 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the peer closes, `limit` bytes came, or nothing came for timeoutMs.
  // closed tells whether the peer closed the connection.
  std::string ReadAll(int timeoutMs, bool* closed = nullptr, size_t limit = SIZE_MAX) {
    std::string data;
    if (closed) *closed = false;
    char buffer[65536];
    while (fd_ >= 0 && data.size() < limit) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (closed) *closed = true;
        break;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }
  // Reads at most `bytes`, waiting up to timeoutMs.
  std::string ReadSome(size_t bytes, int timeoutMs) {
    std::string data(bytes, '\0');
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeoutMs) <= 0) return std::string();
    const ssize_t got = ::recv(fd_, data.data(), bytes, 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A whole answer split into status, headers and body.
struct RawAnswer {
  int Status = 0;
  std::string Headers;
  std::string Body;
  bool Closed = false;

  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = Headers.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    return Headers.substr(from, Headers.find("\r\n", from) - from);
  }
};

inline RawAnswer ParseAnswer(const std::string& raw, bool closed) {
  RawAnswer answer;
  answer.Closed = closed;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return answer;
  answer.Status = std::stoi(raw.substr(9, 3));
  answer.Headers = raw.substr(0, end + 2);
  answer.Body = raw.substr(end + 4);
  return answer;
}

// One request with "Connection: close" unless keepAlive; reads the answer.
inline RawAnswer Fetch(uint16_t port, const std::string& method, const std::string& path,
                       const std::string& extraHeaders = "", bool keepAlive = false,
                       const std::string& source = "", int timeoutMs = 5000) {
  RawHttpClient client("127.0.0.1", port, source);
  if (!client.Connected()) return RawAnswer();
  client.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
              (keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n");
  bool closed = false;
  const std::string raw = client.ReadAll(timeoutMs, &closed);
  return ParseAnswer(raw, closed);
}
