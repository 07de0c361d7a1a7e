#pragma once
// A loopback TCP relay in front of a server's client port for the tests of the rule that
// the program never logs in without TLS. It keeps everything the client sent and can take
// STARTTLS out of the server's features, or spoil the TLS handshake after <proceed/>.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

// Relays each connection to the server's client port and keeps what the client sent.
// kStrip takes <starttls/> out of the server's features; kSpoil lets STARTTLS through
// and turns the server's TLS bytes after <proceed/> into garbage; kPass changes nothing.
class StartTlsRelay {
 public:
  enum class Mode { kPass, kStrip, kSpoil };

  StartTlsRelay(const std::string& host, int upstreamPort, Mode mode)
      : host_(host), upstreamPort_(upstreamPort), mode_(mode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Address(0);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~StartTlsRelay() {
    Command('q');
    thread_.join();
    CloseAll();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  int Stripped() const { return stripped_.load(); }
  // Everything the client sent, all connections in order.
  std::string FromClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromClient_;
  }
  void SetMode(Mode mode) { mode_ = mode; }
  // Closes every relayed connection (the program sees a lost connection).
  void CutAll() {
    Command('c');
    WaitUntil([&] { return commandsDone_.load() == commandsSent_; }, 5000);
  }

 private:
  struct Link {
    int client = -1;
    int server = -1;
    std::string held;    // server text kept back until its features are whole
    bool spoil = false;  // past <proceed/> in kSpoil: the server's bytes are spoilt
  };

  sockaddr_in Address(int port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
    return address;
  }
  void Command(char c) {
    ++commandsSent_;
    if (::write(wake_[1], &c, 1) != 1) ++commandsDone_;
  }
  void CloseAll() {
    for (const Link& link : links_) {
      ::close(link.client);
      ::close(link.server);
    }
    links_.clear();
  }
  static bool SendAll(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t m = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += static_cast<size_t>(m);
    }
    return true;
  }
  static std::string Receive(int fd) {
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Takes every <starttls .../> or <starttls ...>...</starttls> out of the text.
  int StripStartTls(std::string& text) {
    int n = 0;
    for (size_t at; (at = text.find("<starttls")) != std::string::npos;) {
      const size_t close = text.find('>', at);
      if (close == std::string::npos) break;
      size_t end = close + 1;
      if (text[close - 1] != '/') {
        const size_t tail = text.find("</starttls>", close);
        if (tail == std::string::npos) break;
        end = tail + 11;
      }
      text.erase(at, end - at);
      ++n;
    }
    return n;
  }
  bool FromServer(Link& link) {
    std::string data = Receive(link.server);
    if (data.empty()) return false;
    if (link.spoil) {
      for (char& c : data) c = static_cast<char>(c ^ 0x5a);
      return SendAll(link.client, data);
    }
    const Mode mode = mode_.load();
    if (mode == Mode::kStrip) {
      link.held += data;
      // Features still coming: wait for the rest before taking STARTTLS out.
      const size_t open = link.held.find("<stream:features");
      if (open != std::string::npos &&
          link.held.find("</stream:features>", open) == std::string::npos)
        return true;
      stripped_ += StripStartTls(link.held);
      data.swap(link.held);
      link.held.clear();
    } else if (mode == Mode::kSpoil) {
      const size_t proceed = data.find("<proceed");
      if (proceed != std::string::npos) {
        const size_t end = data.find("/>", proceed);
        const size_t cut = end == std::string::npos ? data.size() : end + 2;
        for (size_t i = cut; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ 0x5a);
        link.spoil = true;
      }
    }
    return SendAll(link.client, data);
  }
  bool FromClientSide(Link& link) {
    const std::string data = Receive(link.client);
    if (data.empty()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fromClient_ += data;
    }
    return SendAll(link.server, data);
  }
  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Link& link : links_) {
        fds.push_back({link.client, POLLIN, 0});
        fds.push_back({link.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char c = 0;
        if (::read(wake_[0], &c, 1) == 1) {
          if (c == 'q') return;
          CloseAll();
          ++commandsDone_;
        }
        continue;
      }
      if (fds[1].revents & POLLIN) {
        const int client = ::accept(listen_, nullptr, nullptr);
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Address(upstreamPort_);
        if (client >= 0 &&
            ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          links_.push_back({client, upstream, {}, false});
          ++accepted_;
        } else {
          if (client >= 0) ::close(client);
          ::close(upstream);
        }
      }
      for (size_t i = 0; i < links_.size(); ++i) {
        bool open = true;
        if (fds[2 + 2 * i].revents) open = FromClientSide(links_[i]);
        if (open && fds[3 + 2 * i].revents) open = FromServer(links_[i]);
        if (!open) {
          ::close(links_[i].client);
          ::close(links_[i].server);
          links_.erase(links_.begin() + static_cast<long>(i));
          break;  // the poll set no longer matches
        }
      }
    }
  }

  std::string host_;
  int upstreamPort_;
  std::atomic<Mode> mode_;
  int listen_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::vector<Link> links_;  // relay thread only
  mutable std::mutex mutex_;
  std::string fromClient_;
  std::atomic<int> accepted_{0};
  std::atomic<int> stripped_{0};
  int commandsSent_ = 0;
  std::atomic<int> commandsDone_{0};
  std::thread thread_;
};
