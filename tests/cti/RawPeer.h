// A bare TCP peer on loopback for wire-level tests: accepts one connection, reads
// whatever arrives and writes exactly the bytes a test gives it.
#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <string>
#include <vector>

class RawPeer {
 public:
  RawPeer() : server_(Poco::Net::SocketAddress("127.0.0.1", 0)) {}
  int Port() const { return server_.address().port(); }
  // Before the client connects: a small window for a peer that is to fall behind.
  void SetReceiveBufferSize(int bytes) { server_.setReceiveBufferSize(bytes); }
  bool Accept(int timeoutMs = 5000) {
    if (!server_.poll(Poco::Timespan(timeoutMs * 1000L), Poco::Net::Socket::SELECT_READ)) return false;
    conn_ = server_.acceptConnection();
    conn_.setNoDelay(true);
    return true;
  }
  void Write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) sent += conn_.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
  }
  void Close() { conn_.close(); }
  void Shutdown() { conn_.shutdown(); }
  // Reads until `count` complete frames (0xE9 ... 0xEA) have arrived or the time is up;
  // returns the raw wire bytes of each frame, markers included.
  std::vector<std::string> ReadFrames(size_t count, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Frames().size() < count && std::chrono::steady_clock::now() < end) {
      if (!conn_.poll(Poco::Timespan(20000), Poco::Net::Socket::SELECT_READ)) continue;
      char buf[65536];
      const int n = conn_.receiveBytes(buf, sizeof(buf));
      if (n <= 0) break;
      wire_.append(buf, static_cast<size_t>(n));
    }
    return Frames();
  }
  // Reads all that arrives until the client ends the connection; false when it has
  // not ended it within the time.
  bool ReadToEnd(int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (!conn_.poll(Poco::Timespan(20000), Poco::Net::Socket::SELECT_READ)) continue;
      char buf[65536];
      int n = 0;
      try {
        n = conn_.receiveBytes(buf, sizeof(buf));
      } catch (const Poco::Exception&) {
        return true;  // reset by the client: ended too
      }
      if (n <= 0) return true;
      wire_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  std::vector<std::string> FramesSoFar() const { return Frames(); }
  const std::string& Wire() const { return wire_; }
  void ClearWire() { wire_.clear(); }

  // Independent reading of the stuffing, for cross-checking the library.
  static std::string Unstuff(const std::string& frame) {
    std::string out;
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
      const auto b = static_cast<unsigned char>(frame[i]);
      if (b == 0xE8 && i + 2 < frame.size()) {
        out.push_back(static_cast<char>(0xE8 + static_cast<unsigned char>(frame[++i])));
      } else {
        out.push_back(static_cast<char>(b));
      }
    }
    return out;
  }
  static std::string Stuff(const std::string& payload) {
    std::string out(1, '\xE9');
    for (const unsigned char b : payload) {
      if (b >= 0xE8) {
        out.push_back('\xE8');
        out.push_back(static_cast<char>(b - 0xE8));
      } else {
        out.push_back(static_cast<char>(b));
      }
    }
    out.push_back('\xEA');
    return out;
  }
  // A payload from the server: route head, kind, sequence, codes, body.
  static std::string Payload(int kind, int seq, int mainCode, int subCode, const std::string& body,
                             const std::string& source = "CallServer", const std::string& dest = "8001") {
    std::string p(72, '\0');
    p.replace(0, std::min<size_t>(source.size(), 31), source.substr(0, 31));
    p.replace(36, std::min<size_t>(dest.size(), 31), dest.substr(0, 31));
    p.push_back(static_cast<char>(kind));
    p.push_back(static_cast<char>(seq & 0xFF));
    p.push_back(static_cast<char>((seq >> 8) & 0xFF));
    p.push_back(static_cast<char>(mainCode));
    p.push_back(static_cast<char>(subCode));
    return p + body;
  }

 private:
  std::vector<std::string> Frames() const {
    std::vector<std::string> frames;
    size_t pos = 0;
    for (;;) {
      const size_t s = wire_.find('\xE9', pos);
      if (s == std::string::npos) break;
      const size_t e = wire_.find('\xEA', s);
      if (e == std::string::npos) break;
      frames.push_back(wire_.substr(s, e - s + 1));
      pos = e + 1;
    }
    return frames;
  }

  Poco::Net::ServerSocket server_;
  Poco::Net::StreamSocket conn_;
  std::string wire_;
};
