// The headless program keeps its session when the connection is lost without the user
// asking: the server killed (SIGKILL) and started again on the same address and ports,
// the TCP connection cut (closed or reset, through a loopback relay the test cuts), the
// server ending the stream. A conflict (the same account logging in elsewhere) and a
// refused password are not retried.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace {

constexpr int kReconnectMs = 300;

// A loopback TCP relay to the server's client port, which the test cuts: every relayed
// connection is closed (a FIN, no stream end) or reset (an RST) on both sides at once,
// or frozen (kept open on both sides, nothing passed any more either way). New
// connections are relayed again afterwards.
class TcpRelay {
 public:
  enum class Cut { kClose, kReset };

  TcpRelay(const std::string& host, int upstreamPort) : host_(host), upstreamPort_(upstreamPort) {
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
  ~TcpRelay() {
    Command('q');
    thread_.join();
    for (const auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    for (const auto& [a, b] : frozen_) {
      ::close(a);
      ::close(b);
    }
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  void FreezeAll() {
    Command('f');
    WaitUntil([&] { return commandsDone_.load() == commandsSent_; }, 5000);
  }
  void CutAll(Cut how) {
    Command(how == Cut::kReset ? 'r' : 'c');
    // Done once the relay thread has taken the command.
    WaitUntil([&] { return commandsDone_.load() == commandsSent_; }, 5000);
  }

 private:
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
  static bool Forward(int from, int to) {
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }
  void CloseAll(bool reset) {
    for (const auto& [a, b] : pairs_) {
      for (int fd : {a, b}) {
        if (reset) {
          const linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
      }
    }
    pairs_.clear();
  }
  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char c = 0;
        if (::read(wake_[0], &c, 1) == 1) {
          if (c == 'q') return;
          if (c == 'f') {
            frozen_.insert(frozen_.end(), pairs_.begin(), pairs_.end());
            pairs_.clear();
          } else {
            CloseAll(c == 'r');
          }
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
          pairs_.emplace_back(client, upstream);
          ++accepted_;
        } else {
          if (client >= 0) ::close(client);
          ::close(upstream);
        }
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const short fromClient = fds[2 + 2 * i].revents;
        const short fromServer = fds[3 + 2 * i].revents;
        const auto [a, b] = pairs_[i];
        bool open = true;
        if (fromClient) open = Forward(a, b);
        if (open && fromServer) open = Forward(b, a);
        if (!open) {
          // One side ended: the other sees the same.
          ::close(a);
          ::close(b);
          pairs_.erase(pairs_.begin() + static_cast<long>(i));
          break;  // the poll set no longer matches
        }
      }
    }
  }

  std::string host_;
  int upstreamPort_;
  int listen_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::vector<std::pair<int, int>> pairs_;  // (client, server); relay thread only
  std::vector<std::pair<int, int>> frozen_;  // open, no longer served; relay thread only
  std::atomic<int> accepted_{0};
  int commandsSent_ = 0;
  std::atomic<int> commandsDone_{0};
  std::thread thread_;
};

class ReconnectE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "carol"});
    // Outside the range other servers take the first free address of (127.0.0.x): while
    // this one is killed, none of them moves onto its address and ports.
    const int pid = static_cast<int>(getpid());
    o.address = "127.0." + std::to_string(100 + pid % 100) + "." + std::to_string(1 + pid / 100 % 250);
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->Reset(); }

  static std::vector<std::string> Options(const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {"--reconnect-ms", std::to_string(kReconnectMs)};
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }
  // Many times the reconnection wait, for proving that no attempt follows.
  static void WaitSomeReconnectPeriods() { WaitUntil([] { return false; }, kReconnectMs * 8); }

  static DevServer* server;
};
DevServer* ReconnectE2eTest::server = nullptr;

// How many times the program reported its connection up.
int Connections(ProgramClient& client) {
  int n = 0;
  for (const std::string& line : client.Lines("connected")) n += line == "connected";
  return n;
}

// The reconnection followed the loss: reason 2, a new attempt after the wait, and the
// connection up again.
void ExpectReconnected(ProgramClient& client) {
  EXPECT_FALSE(client.WaitForLine("disconnected: reason 2", 20000).empty()) << client.Output();
  EXPECT_FALSE(client.WaitForLine("reconnecting", 20000).empty()) << client.Output();
  EXPECT_TRUE(WaitUntil([&] { return Connections(client) == 2; }, 30000)) << client.Output();
  EXPECT_EQ(client.Count("disconnected: reason 1"), 0) << client.Output();
}

TEST_F(ReconnectE2eTest, ServerKilledAndStartedAgain_Reconnects) {
  ProgramClient alice(*server, "alice", "alice123", Options());
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  const std::string jid = server->UserJid("alice") + "/uc";
  server->Kill();
  // Down for a few reconnection waits: the attempts meanwhile fail and are made again.
  EXPECT_FALSE(alice.WaitForLine("disconnected: reason 2", 20000).empty()) << alice.Output();
  WaitUntil([] { return false; }, kReconnectMs * 4);
  server->Restart();
  EXPECT_TRUE(WaitUntil([&] { return Connections(alice) == 2; }, 30000)) << alice.Output();
  EXPECT_EQ(alice.Count("disconnected: reason 1"), 0) << alice.Output();
  EXPECT_TRUE(server->WaitForSession(jid)) << alice.Output();
}

struct CutCase {
  const char* name;
  TcpRelay::Cut how;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ReconnectAfterCut : public ReconnectE2eTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReconnectAfterCut, TcpConnectionCut_Reconnects) {
  TcpRelay relay(server->Host(), server->C2sPort());
  // The last --server wins: the XMPP connection goes through the relay (the account
  // look-up still asks the server's own HTTP port).
  ProgramClient alice(*server, "alice", "alice123",
                      Options({"--server", server->Host() + ":" + std::to_string(relay.Port())}));
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  ASSERT_EQ(relay.Accepted(), 1);
  relay.CutAll(GetParam().how);
  ExpectReconnected(alice);
  EXPECT_EQ(relay.Accepted(), 2);
  EXPECT_TRUE(server->WaitForSession(server->UserJid("alice") + "/uc")) << alice.Output();
}

// The link stops passing data while its TCP connection stays open (a blocked port): the
// keep-alive ping goes unanswered, the loss is noticed and the program reconnects; a
// message sent meanwhile ends failed, not sent. The keep-alive is long enough that a
// login slowed by busy cores (the server silent for two intervals) is not taken for
// the loss, the first or the reconnection's.
TEST_F(ReconnectE2eTest, LinkStopsPassingData_NoticedByThePing_MessageSentMeanwhileFails) {
  TcpRelay relay(server->Host(), server->C2sPort());
  ProgramClient alice(*server, "alice", "alice123",
                      Options({"--server", server->Host() + ":" + std::to_string(relay.Port()),
                               "--keepalive-ms", "3000", "--receipt-limit-ms", "1000", "--send-to",
                               "carol", "--text", "meanwhile", "--send-every-ms", "2000"}));
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  relay.FreezeAll();
  const std::string sent = alice.WaitForLine("sent: id=", 20000);
  ASSERT_FALSE(sent.empty()) << alice.Output();
  const std::string id = sent.substr(sent.find("id=") + 3, sent.find(' ', sent.find("id=")) - sent.find("id=") - 3);
  ExpectReconnected(alice);
  EXPECT_FALSE(alice.WaitForLine("send failed: id=" + id, 30000).empty()) << alice.Output();
  EXPECT_EQ(relay.Accepted(), 2);
}

struct BrokenStreamCase {
  const char* name;
  const char* cut;      // what the server writes, a stanza cut off
  const char* noticed;  // the program's line saying what ended the connection
};

void PrintTo(const BrokenStreamCase& c, std::ostream* os) { *os << c.name; }

class ReconnectAfterBrokenStream : public ReconnectE2eTest,
                                   public ::testing::WithParamInterface<BrokenStreamCase> {};

// The server writes a stanza cut off: everything after it would be read as part of it,
// the messages the server delivers meanwhile and the answers to the keep-alive's pings
// among them. A message left open, or a tag of an answer, ends the connection at its
// own bound, well before the keep-alive; an answer left open with its tags whole ends it
// at the keep-alive, which counts whole stanzas, not bytes. The program reconnects, and
// the messages held up come with the reconnection's catch-up.
TEST_P(ReconnectAfterBrokenStream, StanzaCutOff_Reconnects_MessagesHeldUpArriveAfter) {
  ProgramClient alice(*server, "alice", "alice123",
                      Options({"--keepalive-ms", "6000", "--print-messages"}));
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  XmppTestPeer carol(*server, "carol", "carol123");
  ASSERT_TRUE(carol.Connect());
  const std::string to = server->UserJid("alice") + "/uc";
  auto send = [&](const std::string& id) {
    carol.SendRaw("<message type='chat' id='" + id + "' to='" + to + "'><body>text " + id +
                  "</body></message>");
  };
  send("BEFORE-CUT");
  ASSERT_FALSE(alice.WaitForLine("received: id=BEFORE-CUT", 20000).empty()) << alice.Output();

  ASSERT_EQ(server->WriteRaw("alice", GetParam().cut), 1);
  const std::vector<std::string> held = {"HELD-1", "HELD-2", "HELD-3"};
  for (const std::string& id : held) send(id);

  EXPECT_FALSE(alice.WaitForLine(GetParam().noticed, 30000).empty()) << alice.Output();
  ExpectReconnected(alice);
  const size_t reconnecting = alice.Output().find("reconnecting");
  for (const std::string& id : held) {
    EXPECT_FALSE(alice.WaitForLine("received: id=" + id, 30000).empty()) << id << "\n"
                                                                         << alice.Output();
    EXPECT_GT(alice.Output().find("received: id=" + id), reconnecting) << id;
  }
  EXPECT_EQ(alice.Count("received: id=CUT"), 0) << alice.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ReconnectAfterBrokenStream,
    ::testing::Values(BrokenStreamCase{"MessageInsideAQuotedValue",
                                       "<message type='chat' id='CUT'><body>cut</body><x a=\"value",
                                       "a stanza stayed open"},
                      BrokenStreamCase{"MessageInsideText",
                                       "<message type='chat' id='CUT'><body>cut",
                                       "a stanza stayed open"},
                      BrokenStreamCase{"AnswerInsideAQuotedValue",
                                       "<iq type='result' id='CUT'><q a=\"value",
                                       "a tag stayed open"},
                      BrokenStreamCase{"AnswerInsideText", "<iq type='result' id='CUT'><q>cut",
                                       "nor an answer to a ping"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cuts, ReconnectAfterCut,
                         ::testing::Values(CutCase{"ClosedWithoutStreamEnd", TcpRelay::Cut::kClose},
                                           CutCase{"Reset", TcpRelay::Cut::kReset}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DropCase {
  const char* name;
  const char* mode;
  const char* condition;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class ReconnectAfterDrop : public ReconnectE2eTest,
                           public ::testing::WithParamInterface<DropCase> {};

// The server ends the session itself: its socket closed without a stream end, the stream
// ended, or a stream error that asks nothing of the user.
TEST_P(ReconnectAfterDrop, ServerEndsTheSession_Reconnects) {
  ProgramClient alice(*server, "alice", "alice123", Options());
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  ASSERT_EQ(server->DropUser("alice", GetParam().mode, GetParam().condition), 1);
  ExpectReconnected(alice);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReconnectAfterDrop,
    ::testing::Values(DropCase{"SocketClosed", "abrupt", ""}, DropCase{"StreamEnd", "close", ""},
                      DropCase{"UndefinedCondition", "error", "undefined-condition"},
                      DropCase{"ConnectionTimeout", "error", "connection-timeout"},
                      DropCase{"SystemShutdown", "error", "system-shutdown"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same account logging in elsewhere takes the session over: the first client does
// not take it back.
TEST_F(ReconnectE2eTest, Conflict_IsNotRetried) {
  ProgramClient first(*server, "alice", "alice123", Options());
  ASSERT_TRUE(first.WaitReady()) << first.Output();
  ProgramClient second(*server, "alice", "alice123", Options());
  ASSERT_TRUE(second.WaitReady()) << second.Output();
  // Logged in elsewhere (reason 4): told, never tried again.
  EXPECT_FALSE(first.WaitForLine("disconnected: reason 4", "stream error 2").empty())
      << first.Output();
  WaitSomeReconnectPeriods();
  EXPECT_EQ(first.Count("reconnecting"), 0) << first.Output();
  EXPECT_EQ(second.Count("disconnected"), 0) << second.Output();
}

// A reconnection whose password the server no longer takes is not tried again.
TEST_F(ReconnectE2eTest, AuthenticationRefusedOnReconnection_IsNotRetried) {
  ProgramClient carol(*server, "carol", "carol123", Options());
  ASSERT_TRUE(carol.WaitReady()) << carol.Output();
  server->PutUser({"carol", "changed456", "13800000003", "", ""});
  ASSERT_EQ(server->DropUser("carol", "abrupt"), 1);
  EXPECT_FALSE(carol.WaitForLine("disconnected: reason 2", 20000).empty()) << carol.Output();
  EXPECT_FALSE(carol.WaitForLine("disconnected: reason 1", "code 16", 20000).empty())
      << carol.Output();
  WaitSomeReconnectPeriods();
  EXPECT_EQ(carol.Count("reconnecting"), 1) << carol.Output();
  server->PutUser({"carol", "carol123", "13800000003", "", ""});
}

}  // namespace
