// The library against our scripted CTI server: login, keep-alive, a request of each
// family with its acknowledgement, notifications, link loss reported once, Logout
// from inside a callback, split, delayed and malformed frames.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cti/VmtCti.h"
#include "cti/VmtCtiW.h"
#include "tests/cti/RecordingListener.h"
#include "tests/support/CtiTestServer.h"
#include "tests/support/WaitUntil.h"

namespace {

class ScriptedServerTest : public ::testing::Test {
 protected:
  void LogIn(const char* password = "secret") {
    cti.RegisterListener(&listener);
    cti.SetRemoteAddr(server.Host(), server.Port());
    ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", password, 5));
    ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  }
  static bool IsKeepAlive(const Json::Value& p) {
    return p["main"].asInt() == 0 && p["sub"].asInt() == 1 && p["body"].asString().rfind("01", 0) == 0;
  }
  CtiTestServer server;
  RecordingListener listener;
  WY::VmtCti cti;
};

}  // namespace

TEST_F(ScriptedServerTest, Login_ServerChecksTheDigest) {
  LogIn();
  EXPECT_EQ(listener.Last("OnLoginAck").record[0], 0);
  cti.Logout("8001");
  listener.Clear();
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "wrong", 5));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  EXPECT_EQ(listener.Last("OnLoginAck").record[0], 1);
}

TEST_F(ScriptedServerTest, KeepAlive_EveryIntervalAfterLoginUntilLogout) {
  cti.SetKeepAliveInterval(100);
  LogIn();
  ASSERT_FALSE(server.WaitForPacket([](const Json::Value& p) { return IsKeepAlive(p); }).isNull());
  const Json::Value k = server.WaitForPacket([](const Json::Value& p) { return IsKeepAlive(p); });
  EXPECT_EQ(k["length"].asInt(), 65);
  EXPECT_EQ(k["destination"].asString(), "AppRouter");
  // The keep-alive carries the login's user and digest.
  const Json::Value login = server.Received()[0];
  EXPECT_EQ(k["body"].asString().substr(2), login["body"].asString().substr(2));
  EXPECT_TRUE(WaitUntil([&] { return server.CountPackets(IsKeepAlive) >= 3; }, 5000))
      << "three keep-alives did not come within 5 s";
  cti.Logout("8001");
  const int after = server.CountPackets(IsKeepAlive);
  // Once the server has seen the connection end, it has read all that was sent on it.
  ASSERT_TRUE(WaitUntil([&] { return server.Clients() == 0; }, 5000))
      << "the connection did not end";
  EXPECT_EQ(server.CountPackets(IsKeepAlive), after);
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
}

TEST_F(ScriptedServerTest, Requests_OneOfEachFamilyIsAcknowledged) {
  LogIn();
  WY::GetDbPwdReq db{};
  WY::BoundedCopy(db.user, "8001");
  cti.GetDbPwd(11, db);
  WY::MakeCallReq call{};
  WY::BoundedCopy(call.user, "8001");
  WY::BoundedCopy(call.number, "13800000002");
  cti.MakeCall(12, call);
  WY::ConferenceListReq list{};
  cti.GetConferenceList(13, list);
  WY::GetMailListReq mail{};
  cti.GetMailList(14, mail);
  WY::UpdateAAConfigReq aa{};
  cti.UpdateAAConfig(15, aa);
  WY::LoginAcdReq acd{};
  cti.LoginAcd(16, acd);
  WY::SubHeartBeatReq sub{};
  cti.SubHeartBeat(17, sub);
  WY::GetCfgFileReq cfg{};
  cti.GetCfgFile(18, cfg);
  const std::array<std::pair<const char*, int>, 8> expected = {{{"OnGetDbPwdAck", 11},
                                                                  {"OnMakeCallAck", 12},
                                                                  {"OnConferenceListAck", 13},
                                                                  {"OnGetMailListAck", 14},
                                                                  {"OnUpdateAAConfigAck", 15},
                                                                  {"OnLoginAcdAck", 16},
                                                                  {"OnSubHeartBeatAck", 17},
                                                                  {"OnGetCfgFileAck", 18}}};
  for (const auto& [slot, seq] : expected) {
    ASSERT_TRUE(listener.WaitFor(slot)) << slot;
    EXPECT_EQ(listener.Last(slot).seq, seq) << slot;
  }
  EXPECT_NE(std::memcmp(listener.Last("OnMakeCallAck").record.data() + 1, "\0\0\0\0", 4), 0);  // a dialog id
  const Json::Value got = server.Received();
  const std::array<std::tuple<int, const char*, int, int, int>, 8> wire = {{{11, "AppRouter", 0, 3, 48},
                                                                            {12, "CallServer", 1, 2, 96},
                                                                            {13, "ConfServer", 2, 2, 48},
                                                                            {14, "MailServer", 3, 14, 52},
                                                                            {15, "AA", 5, 3, 1},
                                                                            {16, "ACD", 10, 1, 97},
                                                                            {17, "UserStateServer", 15, 2, 48},
                                                                            {18, "FtpPathServer", 16, 1, 49}}};
  for (const auto& [seq, dest, m, s, len] : wire) {
    bool found = false;
    for (const Json::Value& p : got) {
      if (p["seq"].asInt() != seq || p["kind"].asInt() != 0) continue;
      found = true;
      EXPECT_EQ(p["destination"].asString(), dest);
      EXPECT_EQ(p["source"].asString(), "8001");
      EXPECT_EQ(p["main"].asInt(), m);
      EXPECT_EQ(p["sub"].asInt(), s);
      EXPECT_EQ(p["length"].asInt(), len);
    }
    EXPECT_TRUE(found) << seq;
  }
}

TEST_F(ScriptedServerTest, Notifications_ReachTheListener) {
  LogIn();
  std::string offline = std::string("8001") + std::string(44, '\0') + "\x03";
  ASSERT_EQ(server.Notify(0, 0x80, offline), 1);
  std::string callEvent(151, '\0');
  callEvent[52] = 7;
  server.Notify(1, 0x80, callEvent);
  std::string status(54, '\0');
  status[52] = 2;  // two entries follow
  status += std::string(52, 'a') + std::string(52, 'b');
  server.Notify(15, 0x80, status);
  ASSERT_TRUE(listener.WaitFor("OnCtiOfflineNty"));
  EXPECT_EQ(listener.Last("OnCtiOfflineNty").record, offline);
  ASSERT_TRUE(listener.WaitFor("OnCallEventNty"));
  EXPECT_EQ(listener.Last("OnCallEventNty").record, callEvent);
  ASSERT_TRUE(listener.WaitFor("OnUserStatusNty"));
  EXPECT_EQ(listener.Last("OnUserStatusNty").count, 2u);
  EXPECT_EQ(listener.Last("OnUserStatusNty").entries, std::string(52, 'a') + std::string(52, 'b'));
}

TEST_F(ScriptedServerTest, LinkLoss_ReportedExactlyOnceAndNoReconnect) {
  for (const bool abrupt : {false, true}) {
    cti.SetKeepAliveInterval(50);
    listener.Clear();
    LogIn();
    ASSERT_EQ(server.Drop(abrupt), 1);
    ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
    EXPECT_EQ(listener.Last("OnLinkLost").user, "8001");
    server.ClearReceived();
    // Must not happen: six keep-alive intervals, in which a heartbeat or a reconnection
    // left running would have shown. Nothing later on the link could prove it sooner.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listener.Count("OnLinkLost"), 1u) << abrupt;
    EXPECT_EQ(server.Clients(), 0) << abrupt;              // nothing reconnects
    EXPECT_EQ(server.Received().size(), 0u) << abrupt;     // and no keep-alive goes out
  }
}

TEST_F(ScriptedServerTest, LogoutFromInsideACallback_DoesNotDeadlock) {
  LogIn();
  listener.SetHook([&](const ListenerEvent& e) {
    if (e.name == "OnHoldCallAck") cti.Logout("8001");
  });
  WY::HoldCallReq hold{};
  cti.HoldCall(3, hold);
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  listener.SetHook(nullptr);
  // The session can log in again afterwards. The login first ends the old link's
  // receive thread, the one that reports: a second report of its loss would be in.
  const size_t acks = listener.Count("OnLoginAck");
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 5));
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  ASSERT_TRUE(listener.WaitFor("OnLoginAck", acks + 1));
}

TEST_F(ScriptedServerTest, SplitAndDelayedFrames_AreDeliveredWhole) {
  server.Set("split", 1);  // every byte in a write of its own
  LogIn();
  server.Set("delay_ms", 150);
  WY::ConferencePropertyReq req{};
  cti.GetConferenceProperty(21, req);
  ASSERT_TRUE(listener.WaitFor("OnConferencePropertyAck"));
  EXPECT_EQ(listener.Last("OnConferencePropertyAck").seq, 21);
  EXPECT_EQ(listener.Last("OnConferencePropertyAck").record.size(), 223u);
}

TEST_F(ScriptedServerTest, MalformedAndOversizedFrames_AreSkipped) {
  LogIn();
  std::string junk = "garbage\xEA";
  junk += "\xE9" + std::string(30, 'x');                        // a frame cut short
  junk += "\xE9" + std::string(20000, '\x01') + "\xEA";         // longer than any frame
  junk += std::string("\xE9\x01\x02\xEA", 4);                    // too short for the heads
  server.SendRaw(junk);
  server.SendAck(1, 3, 77, std::string(1, '\0'));
  ASSERT_TRUE(listener.WaitFor("OnEndCallAck"));
  EXPECT_EQ(listener.Last("OnEndCallAck").seq, 77);
  // A second good frame behind them: once it is in, the junk before it has been read.
  server.SendAck(1, 3, 78, std::string(1, '\0'));
  ASSERT_TRUE(listener.WaitFor("OnEndCallAck", 2));
  EXPECT_EQ(listener.Last("OnEndCallAck").seq, 78);
  const auto events = listener.Events();
  EXPECT_EQ(events.size(), 3u);  // the login and the two good acknowledgements
  EXPECT_EQ(listener.Count("OnLinkLost"), 0u);
}

TEST_F(ScriptedServerTest, ThreePartyConference_ThroughTheFacade) {
  WY::VmtCtiW w;
  w.RegisterListener(&listener);
  w.SetRemoteAddr(server.Host().c_str(), server.Port());
  ASSERT_TRUE(w.Login(WY::VmtLoginNormal, "8001", "secret", 5));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  w.CreateTripartiteConf(31, 32);
  ASSERT_TRUE(listener.WaitFor("OnMakeCallAck"));
  EXPECT_EQ(w.ConfId(), 4242u);
  EXPECT_STREQ(w.ConfSipAcc(), "sip-conf-4242");
  const Json::Value call = server.WaitForPacket([](const Json::Value& p) { return p["main"] == 1 && p["sub"] == 2; });
  ASSERT_FALSE(call.isNull());
  EXPECT_EQ(call["seq"].asInt(), 5);
  EXPECT_EQ(server.CountPackets([](const Json::Value& p) { return p["main"] == 1 && p["sub"] == 4; }), 2);
  w.ReleaseTripartiteConf();
  w.Logout("8001");
  w.RegisterListener(nullptr);
}

TEST(TelvanoCli_AgainstServer, PrintsAcknowledgementsAndNotifications) {
  CtiTestServer server;
  const std::string command = std::string(TELVANO_CLI) + " --port " + std::to_string(server.Port()) +
                              " --user 8001 --password secret --wait 0.3 make-call 13800000002 hold-call 5 2>&1";
  FILE* cli = popen(command.c_str(), "r");
  ASSERT_NE(cli, nullptr);
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof(buf), cli)) out += buf;
  EXPECT_EQ(pclose(cli), 0) << out;
  EXPECT_NE(out.find("OnLoginAck user=8001 result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("OnMakeCallAck seq=1"), std::string::npos) << out;
  EXPECT_NE(out.find("OnHoldCallAck seq=2 record=00"), std::string::npos) << out;
  // A refused login is the tool's failure.
  const std::string refused = std::string(TELVANO_CLI) + " --port " + std::to_string(server.Port()) +
                              " --user 8001 --password nope --wait 0.1 >/dev/null 2>&1";
  EXPECT_NE(std::system(refused.c_str()), 0);
}

TEST_F(ScriptedServerTest, LoginFromOnLinkLost_FailsWithoutRecursion) {
  LogIn();
  std::atomic<int> attempts{0};
  std::atomic<bool> result{true};
  std::atomic<bool> returned{false};
  listener.SetHook([&](const ListenerEvent& e) {
    if (e.name != "OnLinkLost") return;
    ++attempts;
    result = cti.Login(WY::VmtLoginNormal, "8001", "secret", 5);
    returned = true;
  });
  server.Drop();
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  // A recursion would have happened inside the login the hook made.
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, 5000))
      << "the login from the hook did not return";
  listener.SetHook(nullptr);
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(result);
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  // From the owner's thread it logs in again.
  listener.Clear();
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 5));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
}

// The server takes the login and never answers it: after the login's time limit the
// link ends, reported once, and the next login, answered, works.
TEST_F(ScriptedServerTest, LoginLeftUnanswered_EndsTheLinkAndTheNextLoginWorks) {
  Json::Value silent;
  silent["mode"] = "silent";
  silent["count"] = 1;
  server.Rule(0, 1, silent);
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr(server.Host(), server.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 1));
  ASSERT_TRUE(listener.WaitFor("OnLinkLost", 1, 15000)) << "the unanswered login was never reported";
  EXPECT_EQ(listener.Count("OnLoginAck"), 0u);
  EXPECT_EQ(listener.Last("OnLinkLost").user, "8001");
  ASSERT_TRUE(WaitUntil([&] { return server.Clients() == 0; }, 5000)) << "the connection was left open";
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 1));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  EXPECT_EQ(listener.Last("OnLoginAck").record[0], 0);
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
}

// A login answered late, but within its limit, keeps its link: keep-alives every
// 100 ms go on well past the limit and nothing is reported lost.
TEST_F(ScriptedServerTest, LoginAnsweredWithinItsLimit_KeepsTheLink) {
  Json::Value late;
  late["delay_ms"] = 300;
  late["count"] = 1;
  server.Rule(0, 1, late);
  cti.SetKeepAliveInterval(100);
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr(server.Host(), server.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "secret", 1));
  ASSERT_TRUE(listener.WaitFor("OnLoginAck"));
  EXPECT_TRUE(WaitUntil([&] { return server.CountPackets(IsKeepAlive) >= 15; }, 15000))
      << "fifteen keep-alives did not come";
  EXPECT_EQ(listener.Count("OnLinkLost"), 0u);
  EXPECT_EQ(server.Clients(), 1);
}
