// Login against a raw loopback peer: a login the server leaves unanswered (silent, a
// frame cut short, a link cut half-way) ends as a reported loss; a new login while
// linked, two logins at once and a logout during a login leave every packet with one
// user and that user's digest, and report each link's loss once under its own user.
#include <Poco/MD5Engine.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cti/VmtCti.h"
#include "tests/cti/RawPeer.h"
#include "tests/cti/RecordingListener.h"
#include "tests/support/CaseName.h"
#include "tests/support/WaitUntil.h"

namespace {

std::string LtDigest(const std::string& user, const std::string& password) {
  Poco::MD5Engine md5;
  md5.update(user + "_" + password);
  return Poco::DigestEngine::digestToHex(md5.digest()).substr(0, 15);
}

std::string LtCStr(const std::string& field) { return field.substr(0, field.find('\0')); }

// The login and keep-alive packets of one wire: type, the route head's user, the body's
// user and digest. Other packets are left out.
struct LtLogin {
  int type;
  std::string source, user, digest;
};

std::vector<LtLogin> LtLogins(const std::vector<std::string>& frames) {
  std::vector<LtLogin> out;
  for (const std::string& f : frames) {
    const std::string p = RawPeer::Unstuff(f);
    if (p.size() != 77 + 65 || p[75] != 0 || p[76] != 1) continue;
    const std::string body = p.substr(77);
    out.push_back({static_cast<unsigned char>(body[0]), LtCStr(p.substr(0, 32)), LtCStr(body.substr(1, 48)),
                   LtCStr(body.substr(49, 16))});
  }
  return out;
}

std::string LtLoginAck(int result) {
  std::string body(175, '\0');
  body[0] = static_cast<char>(result);
  return RawPeer::Stuff(RawPeer::Payload(1, 0, 0, 1, body, "AppRouter"));
}

std::string LtEndCallAck(int seq) { return RawPeer::Stuff(RawPeer::Payload(1, seq, 1, 3, std::string(1, '\0'))); }

// Every login packet of a wire carries `user` in the route head and the body, with the
// digest of `user` and `password`.
::testing::AssertionResult LtAllOf(const std::vector<LtLogin>& logins, const std::string& user,
                                   const std::string& password) {
  const std::string digest = LtDigest(user, password);
  for (size_t i = 0; i < logins.size(); ++i) {
    const LtLogin& l = logins[i];
    if (l.source != user || l.user != user || l.digest != digest)
      return ::testing::AssertionFailure() << "packet " << i << " (type " << l.type << ") carries source " << l.source
                                           << ", user " << l.user << ", digest " << l.digest << "; expected " << user
                                           << " with " << digest;
  }
  return ::testing::AssertionSuccess();
}

// ---- a login the server does not answer -----------------------------------------

struct UnansweredCase {
  const char* name;
  std::string wire;        // what the server writes after the login request
  bool cut;                // and then ends the connection
  const char* delivered;   // a listener operation the wire still reaches, or ""
};

std::vector<UnansweredCase> UnansweredCases() {
  const std::string ack = LtLoginAck(0);
  return {
      {"AcceptsAndNeverAnswers", "", false, ""},
      {"HalfAFrameThenStalls", ack.substr(0, ack.size() / 2), false, ""},
      {"OtherAnswersButNotTheLogin", LtEndCallAck(5), false, "OnEndCallAck"},
      {"CutHalfWay", ack.substr(0, ack.size() / 2), true, ""},
  };
}

class LoginUnanswered : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(LoginUnanswered, ReportedAsALostLinkOnceAndTheSessionLogsInAgain) {
  const UnansweredCase& c = GetParam();
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCti cti;
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 1));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  peer.Write(c.wire);
  if (c.cut) peer.Close();
  ASSERT_TRUE(listener.WaitFor("OnLinkLost", 1, 15000)) << "the unanswered login was never reported";
  EXPECT_EQ(listener.Count("OnLoginAck"), 0u);
  EXPECT_EQ(listener.Last("OnLinkLost").user, "8001");
  if (*c.delivered) {
    EXPECT_EQ(listener.Count(c.delivered), 1u);
  }
  // The session ended the connection itself.
  if (!c.cut) {
    EXPECT_TRUE(peer.ReadToEnd()) << "the connection was left open";
  }

  // A new login on a server that answers works, and the old link is not reported again.
  RawPeer second;
  cti.SetKeepAliveInterval(50);
  cti.SetRemoteAddr("127.0.0.1", second.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 1));
  ASSERT_TRUE(second.Accept());
  ASSERT_EQ(second.ReadFrames(1).size(), 1u);
  second.Write(LtLoginAck(0));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  // Keep-alives every 50 ms: thirty of them outlast the one-second limit.
  EXPECT_EQ(second.ReadFrames(31, 15000).size(), 31u);
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  cti.Logout("8001");
  EXPECT_EQ(listener.Count("OnLinkLost"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, LoginUnanswered, ::testing::ValuesIn(UnansweredCases()), CaseName());

// ---- logging in again ---------------------------------------------------------

class LoginAgain : public ::testing::Test {
 protected:
  // Logs in on `peer` and answers; the keep-alive runs every millisecond.
  void LogInOn(RawPeer& peer, const char* user, const char* password) {
    cti.SetRemoteAddr("127.0.0.1", peer.Port());
    ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, user, password, 5));
    ASSERT_TRUE(peer.Accept());
    peer.ClearWire();
    ASSERT_FALSE(peer.ReadFrames(1).empty());
    peer.Write(LtLoginAck(0));
  }
  void SetUp() override {
    cti.RegisterListener(&listener);
    cti.SetKeepAliveInterval(1);
  }
  void TearDown() override {
    cti.Logout("");
    cti.RegisterListener(nullptr);
  }
  RecordingListener listener;
  WY::VmtCti cti;
};

// A second login while the first is linked and its keep-alive runs: the first link's
// packets all carry the first user and digest to its end, its loss is reported once
// under the first user, and the second link carries only the second pair.
TEST_F(LoginAgain, WhileLinked_EachLinkCarriesItsOwnUserAndDigest) {
  RawPeer first, second;
  LogInOn(first, "8001", "secret");
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  ASSERT_GE(first.ReadFrames(4).size(), 4u) << "no keep-alive on the first link";
  cti.SetRemoteAddr("127.0.0.1", second.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8002", "other", 5));
  ASSERT_TRUE(first.ReadToEnd()) << "the first link was not ended";
  EXPECT_TRUE(LtAllOf(LtLogins(first.FramesSoFar()), "8001", "secret"));
  ASSERT_EQ(listener.Count("OnLinkLost"), 1u);
  EXPECT_EQ(listener.Last("OnLinkLost").user, "8001");

  ASSERT_TRUE(second.Accept());
  ASSERT_EQ(second.ReadFrames(1).size(), 1u);
  second.Write(LtLoginAck(0));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck", 2));
  EXPECT_EQ(listener.Last("OnLoginAck").user, "8002");
  const auto logins = LtLogins(second.ReadFrames(6));
  ASSERT_GE(logins.size(), 6u);
  EXPECT_EQ(logins[0].type, 0);
  EXPECT_EQ(logins[1].type, 1);
  EXPECT_TRUE(LtAllOf(logins, "8002", "other"));
  EXPECT_EQ(cti.User(), "8002");
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
}

// Log in again and again while the keep-alive of the last login runs, in turn with a
// new password and as another user: no packet of any link carries the next pair.
TEST_F(LoginAgain, RepeatedWhileTheKeepAliveRuns_NoPacketMixesTwoLogins) {
  RawPeer peer;
  const char* users[3][2] = {{"8001", "secret"}, {"8001", "changed"}, {"8002", "other"}};
  LogInOn(peer, users[0][0], users[0][1]);
  for (int i = 1; i <= 60; ++i) {
    ASSERT_GE(peer.ReadFrames(3).size(), 3u) << "no keep-alive on link " << i;
    const auto& last = users[(i - 1) % 3];
    const auto& next = users[i % 3];
    ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, next[0], next[1], 5));
    ASSERT_TRUE(peer.ReadToEnd()) << "link " << i << " was not ended";
    ASSERT_TRUE(LtAllOf(LtLogins(peer.FramesSoFar()), last[0], last[1])) << "link " << i;
    ASSERT_EQ(listener.Count("OnLinkLost"), static_cast<size_t>(i));
    ASSERT_EQ(listener.Last("OnLinkLost").user, last[0]);
    ASSERT_TRUE(peer.Accept());
    peer.ClearWire();
    ASSERT_FALSE(peer.ReadFrames(1).empty());
    peer.Write(LtLoginAck(0));
  }
}

// Two threads log in at once: one login ends the other's link; each link carries
// one login request and only its own pair, and the loss of the first is reported once.
TEST_F(LoginAgain, TwoAtOnce_OneEndsTheOtherAndNoPacketMixesThem) {
  RawPeer peer;
  for (int round = 0; round < 20; ++round) {
    listener.Clear();
    cti.SetRemoteAddr("127.0.0.1", peer.Port());
    bool ok1 = false, ok2 = false;
    std::thread a([&] { ok1 = cti.Login(WY::VmtLoginNormal, "8001", "secret", 5); });
    std::thread b([&] { ok2 = cti.Login(WY::VmtLoginNormal, "8002", "other", 5); });
    a.join();
    b.join();
    ASSERT_TRUE(ok1 && ok2);
    ASSERT_TRUE(peer.Accept());
    peer.ClearWire();
    ASSERT_TRUE(peer.ReadToEnd()) << "the first link was not ended";
    const auto first = LtLogins(peer.FramesSoFar());
    ASSERT_EQ(first.size(), 1u) << "round " << round;
    const bool firstIsA = first[0].user == "8001";
    EXPECT_TRUE(LtAllOf(first, firstIsA ? "8001" : "8002", firstIsA ? "secret" : "other")) << "round " << round;
    ASSERT_TRUE(peer.Accept());
    peer.ClearWire();
    const auto second = LtLogins(peer.ReadFrames(1));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(LtAllOf(second, firstIsA ? "8002" : "8001", firstIsA ? "other" : "secret")) << "round " << round;
    peer.Write(LtLoginAck(0));
    ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
    EXPECT_EQ(listener.Last("OnLoginAck").user, second[0].user);
    EXPECT_EQ(cti.User(), second[0].user);
    ASSERT_EQ(listener.Count("OnLinkLost"), 1u);
    EXPECT_EQ(listener.Last("OnLinkLost").user, first[0].user);
    cti.Logout(second[0].user.c_str());
    ASSERT_TRUE(peer.ReadToEnd());
  }
}

// A logout while the login waits for its answer: the link ends and is reported once,
// the logout request is its last packet, and the login's time limit, gone with the
// link, reports nothing later.
TEST_F(LoginAgain, LogoutDuringAPendingLogin_OneLossAndNoLateReport) {
  RawPeer peer;
  cti.SetKeepAliveInterval(50);
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 1));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  cti.Logout("8001");
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  ASSERT_TRUE(peer.ReadToEnd());
  const auto frames = peer.FramesSoFar();
  ASSERT_EQ(frames.size(), 2u);
  const std::string last = RawPeer::Unstuff(frames.back());
  EXPECT_EQ(last[76], 2);  // the logout request

  // A second login that is answered; its keep-alives outlast the first login's limit.
  RawPeer second;
  cti.SetRemoteAddr("127.0.0.1", second.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 1));
  ASSERT_TRUE(second.Accept());
  ASSERT_EQ(second.ReadFrames(1).size(), 1u);
  second.Write(LtLoginAck(0));
  EXPECT_EQ(second.ReadFrames(31, 15000).size(), 31u);
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  EXPECT_EQ(listener.Count("OnLoginAck"), 1u);
}

// Logins and logouts from two threads at once: each login packet carries one pair.
TEST_F(LoginAgain, LogoutRacingALogin_EveryLinkCarriesOnePairAndEndsReportedOnce) {
  RawPeer peer;
  cti.SetRemoteAddr("127.0.0.1", peer.Port());
  for (int round = 0; round < 20; ++round) {
    listener.Clear();
    bool ok = false;
    std::thread a([&] { ok = cti.Login(WY::VmtLoginNormal, "8001", "secret", 5); });
    std::thread b([&] { cti.Logout("8001"); });
    a.join();
    b.join();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(peer.Accept());
    peer.ClearWire();
    // Either the logout came first and the link is up, or it ended the link.
    const size_t lost = listener.Count("OnLinkLost");
    if (lost == 0) {
      ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
      cti.Logout("8001");
      ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
    }
    ASSERT_TRUE(peer.ReadToEnd());
    EXPECT_TRUE(LtAllOf(LtLogins(peer.FramesSoFar()), "8001", "secret")) << "round " << round;
    EXPECT_EQ(listener.Count("OnLinkLost"), 1u) << "round " << round;
  }
}

// ---- logging in from a listener callback ---------------------------------------

// A listener that logs in again from its callback (say, to reconnect once the link is
// lost): that login is refused (false) and changes nothing, whichever thread the
// callback runs on, so it neither recurses nor waits for itself.
struct CallbackLoginCase {
  const char* name;
  const char* callback;  // the listener operation that logs in again
  bool serverUp;         // false: nothing listens, the connect itself fails
  bool answer;           // the server answers the login
};

std::vector<CallbackLoginCase> CallbackLoginCases() {
  return {
      {"LinkLostOnAFailedConnect", "OnLinkLost", false, false},
      {"LoginAck", "OnLoginAck", true, true},
      {"LinkLostOnTheReceiveThread", "OnLinkLost", true, false},
  };
}

class LoginFromACallback : public ::testing::TestWithParam<CallbackLoginCase> {};

TEST_P(LoginFromACallback, IsRefusedWithoutRecursingOrWaiting) {
  const CallbackLoginCase& c = GetParam();
  auto peer = std::make_unique<RawPeer>();
  const int port = peer->Port();
  if (!c.serverUp) peer.reset();  // the port refuses connections from now on
  RecordingListener listener;
  WY::VmtCti cti;
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr("127.0.0.1", port);
  std::atomic<int> depth{0}, nested{0}, accepted{0};
  listener.SetHook([&](const ListenerEvent& e) {
    if (e.name != c.callback) return;
    // A few levels at most, so a recursing session fails the test instead of the stack.
    if (depth.fetch_add(1) >= 3) return;
    ++nested;
    if (cti.Login(WY::VmtLoginNormal, "8002", "other", 1)) ++accepted;
    --depth;
  });
  const bool linked = cti.Login(WY::VmtLoginNormal, "8001", "pw", 1);
  EXPECT_EQ(linked, c.serverUp);
  if (c.serverUp) {
    ASSERT_TRUE(peer->Accept());
    ASSERT_EQ(peer->ReadFrames(1).size(), 1u);
    if (c.answer) {
      peer->Write(LtLoginAck(0));
    } else {
      peer->Close();
    }
    ASSERT_TRUE(listener.WaitFor(c.callback));
    ASSERT_TRUE(WaitUntil([&] { return nested.load() > 0 && depth.load() == 0; }, 10000))
        << "the callback's login never returned";
  }
  listener.SetHook(nullptr);
  EXPECT_EQ(nested.load(), 1) << "the callback's login reported into the callback again";
  EXPECT_EQ(accepted.load(), 0) << "a login from the callback was taken";
  EXPECT_EQ(listener.Last("OnLinkLost").user, c.callback == std::string("OnLoginAck") ? "" : "8001");
  cti.Logout("8001");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, LoginFromACallback, ::testing::ValuesIn(CallbackLoginCases()), CaseName());

}  // namespace
