// The SIP user agent against Kamailio beside the development server: two agents in
// one process register, call each other and run the call through every state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QProcess>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sip/LinphoneUA.h"
#include "tests/platform/sip/SipTestSupport.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"
#include "tests/support/WaitUntil.h"

namespace {

// An INVITE to `user` at `host:port` whose From display name has `nameLength` letters.
std::string InviteText(const std::string& from, const std::string& to, int port,
                       size_t nameLength) {
  return "INVITE sip:13800000002@" + to + ":" + std::to_string(port) +
         " SIP/2.0\r\n"
         "Via: SIP/2.0/UDP " +
         from + ":5099;branch=z9hG4bK-out" + std::to_string(nameLength) +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "From: \"" +
         std::string(nameLength, 'A') + "\" <sip:13899990000@" + from +
         ">;tag=1\r\n"
         "To: <sip:13800000002@" +
         to +
         ">\r\n"
         "Call-ID: out-" +
         std::to_string(nameLength) + "@" + from +
         "\r\n"
         "CSeq: 1 INVITE\r\n"
         "Contact: <sip:13899990000@" +
         from +
         ":5099>\r\n"
         "Content-Length: 0\r\n\r\n";
}

sockaddr_in Ipv4(const std::string& address, int port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &out.sin_addr);
  return out;
}

// One datagram from `fromAddress` (any port) to `to` ("address:port").
bool SendDatagram(const std::string& fromAddress, const std::string& to, const std::string& text) {
  const size_t colon = to.rfind(':');
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in from = Ipv4(fromAddress, 0);
  const sockaddr_in dest = Ipv4(to.substr(0, colon), std::stoi(to.substr(colon + 1)));
  const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0 &&
                  sendto(s, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&dest),
                         sizeof(dest)) == static_cast<ssize_t>(text.size());
  close(s);
  return ok;
}

// A loopback address that is neither of these two.
std::string OutsiderAddress(const std::string& a, const std::string& b) {
  for (int last = 250; last > 200; --last) {
    const std::string candidate = "127.0.0." + std::to_string(last);
    if (candidate != a && candidate != b) return candidate;
  }
  return "127.0.0.199";
}

bool WaitDropped(WY::LinphoneUA& ua, uint64_t count) {
  for (int i = 0; i < 100 && ua.DroppedDatagrams() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ua.DroppedDatagrams() >= count;
}

class LinphoneUATest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite's own folder for the tone the calls play, removed after the suite.
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-sip-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    toneFolder_ = pattern;
    const std::string wav = toneFolder_ + "/tone.wav";
    WriteToneWav(wav);
    setenv("ZALVO_SIP_AUDIO_FILE", wav.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("ZALVO_SIP_AUDIO_FILE");
    std::error_code ec;
    if (!toneFolder_.empty()) std::filesystem::remove_all(toneFolder_, ec);
    toneFolder_.clear();
  }
  static inline std::string toneFolder_;

  void SetUp() override {
    DevServerOptions options;
    options.tls = "off";
    options.users = SeedUsers({"alice", "bob"});
    server_ = std::make_unique<DevServer>(SipServerOptions(options));
    ASSERT_FALSE(server_->SipAddress().empty());
  }

  // A started agent with account 0 registering as `user` (digest password `password`).
  std::unique_ptr<WY::LinphoneUA> Agent(RecordingSipListener& listener, const std::string& user,
                                        const std::string& password,
                                        int transport = WY::kTransportUdp,
                                        const std::string& extraPeer = "",
                                        int noRtpTimeout = 0) {
    return StartedAgent(std::make_unique<WY::LinphoneUA>(), listener, user, password, transport,
                        extraPeer, noRtpTimeout);
  }

  // The same with an agent made beforehand (its settings given).
  std::unique_ptr<WY::LinphoneUA> StartedAgent(std::unique_ptr<WY::LinphoneUA> ua,
                                               RecordingSipListener& listener,
                                               const std::string& user, const std::string& password,
                                               int transport = WY::kTransportUdp,
                                               const std::string& extraPeer = "",
                                               int noRtpTimeout = 0) {
    ua->RegisterListener(&listener);
    ua->Config()->EnableICE(false, true);
    ua->Config()->SetNoRtpTimeout(noRtpTimeout);
    ua->Config()->SetTransportType(transport);
    EXPECT_EQ(ua->Start(), 0);
    EXPECT_EQ(ua->AddAccount(0, server_->Host().c_str(), user.c_str(), password.c_str()), 0);
    WY::VmtSipAcc* acc = ua->Account(0);
    EXPECT_NE(acc, nullptr);
    if (acc) {
      acc->RemoveAllOutboundProxy();
      acc->AddOutboundProxy(("Sip:" + server_->SipAddress()).c_str());
      acc->SetRegExpires(3600);
      acc->AddPeer(extraPeer.c_str());
    }
    EXPECT_EQ(ua->ActiveAccount(0), 0);
    return ua;
  }

  std::unique_ptr<DevServer> server_;
};

TEST_F(LinphoneUATest, Call_RingsConnectsCarriesMediaHoldsSendsDtmfAndEnds) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);

  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  EXPECT_EQ(aliceEvents.WaitFor("callout").dlgId, dlg);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  EXPECT_NE(bobEvents.LastRequest().find("13800000001"), std::string::npos);
  EXPECT_EQ(bob->RemoteUri(incoming.dlgId).rfind("sip:13800000001@", 0), 0u)
      << bob->RemoteUri(incoming.dlgId);
  EXPECT_EQ(aliceEvents.WaitFor("ringing").dlgId, dlg);
  EXPECT_EQ(alice->RemoteUri(dlg).rfind("sip:13800000002@", 0), 0u);

  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
  EXPECT_EQ(bobEvents.WaitFor("connected").dlgId, incoming.dlgId);

  // Media flows both ways.
  for (int i = 0; i < 100 && (alice->MediaStats(dlg).rtpReceived < 20 ||
                              bob->MediaStats(incoming.dlgId).rtpReceived < 20);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(alice->MediaStats(dlg).rtpReceived, 20u);
  EXPECT_GE(bob->MediaStats(incoming.dlgId).rtpReceived, 20u);

  ASSERT_EQ(alice->HoldCall(dlg), 0);
  EXPECT_EQ(aliceEvents.WaitFor("holding", 1).dlgId, dlg);
  EXPECT_EQ(bobEvents.WaitFor("holding", 1).dlgId, incoming.dlgId);
  ASSERT_EQ(alice->UnholdCall(dlg), 0);
  EXPECT_EQ(aliceEvents.WaitFor("holding", 0).dlgId, dlg);
  EXPECT_EQ(bobEvents.WaitFor("holding", 0).dlgId, incoming.dlgId);

  ASSERT_EQ(alice->SendDtmf(dlg, "5"), 0);
  for (int i = 0; i < 100 && bob->ReceivedDtmf(incoming.dlgId).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(bob->ReceivedDtmf(incoming.dlgId), "5");
  EXPECT_EQ(alice->Mute(dlg, true), 0);

  ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
  EXPECT_EQ(bobEvents.WaitFor("ended").dlgId, incoming.dlgId);
  EXPECT_EQ(aliceEvents.Count("rejected"), 0);
  // The figures stay readable after the call.
  EXPECT_GE(alice->MediaStats(dlg).rtpSent, 20u);
}

// A resume asked for while the hold is on its way, and both asked for as the call
// connects (its own media update follows the answer): the stack refuses a pause or
// resume of a call that is changing, so each waits for the call to settle. Both reach
// the far end, in order.
TEST_F(LinphoneUATest, HoldAndResumeAskedAtOnce_BothReachTheFarEndInOrder) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    aliceEvents.Clear();  // the round before ended with alice's resume
    bobEvents.Clear();
    EXPECT_EQ(alice->HoldCall(dlg), 0);
    EXPECT_EQ(alice->UnholdCall(dlg), 0);
    EXPECT_EQ(bobEvents.WaitFor("holding", 1).dlgId, incoming.dlgId) << "the hold was lost";
    EXPECT_EQ(bobEvents.WaitFor("holding", 0).dlgId, incoming.dlgId) << "the resume was lost";
    EXPECT_EQ(aliceEvents.WaitFor("holding", 0).dlgId, dlg);
  }
  ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
}

// Holds and resumes asked for in a burst: each waits for the call to settle from the one
// before, the far end sees every one of them in order, and the call ends in the state
// asked for last.
TEST_F(LinphoneUATest, BurstOfHoldsAndResumes_EachIsMadeInOrderAndTheLastAskedStateStays) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
  constexpr int kAsks = 41;  // hold first and last
  for (int i = 0; i < kAsks; ++i) EXPECT_EQ(i % 2 ? alice->UnholdCall(dlg) : alice->HoldCall(dlg), 0);
  // A second hold in a row changes nothing.
  EXPECT_EQ(alice->HoldCall(dlg), 0);
  ASSERT_TRUE(WaitUntil([&] { return bobEvents.Count("holding") >= kAsks; }, 120000))
      << "the far end saw " << bobEvents.Count("holding") << " of " << kAsks;
  std::vector<int> expected;
  for (int i = 0; i < kAsks; ++i) expected.push_back(i % 2 ? 0 : 1);
  EXPECT_EQ(bobEvents.Values("holding"), expected);
  ASSERT_TRUE(WaitUntil([&] { return aliceEvents.Count("holding") >= kAsks; }, 30000))
      << "alice saw " << aliceEvents.Count("holding");
  EXPECT_EQ(aliceEvents.Values("holding"), expected);
  // The call still answers: a resume now is made at once.
  ASSERT_EQ(alice->UnholdCall(dlg), 0);
  ASSERT_TRUE(WaitUntil([&] { return bobEvents.Count("holding") == kAsks + 1; }, 30000))
      << "the resume after the burst was lost";
  ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
}

// A hold of a call not yet answered is refused at once, not kept for later.
TEST_F(LinphoneUATest, HoldBeforeTheAnswer_IsRefusedAndLeavesNothingWaiting) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(aliceEvents.WaitFor("ringing").dlgId, dlg);
  EXPECT_EQ(alice->HoldCall(dlg), -1);
  EXPECT_EQ(bob->HoldCall(incoming.dlgId), -1);
  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
  // Had the refused hold waited, this resume would follow it: the far end would see a hold.
  ASSERT_EQ(alice->UnholdCall(dlg), 0);
  ASSERT_EQ(alice->HoldCall(dlg), 0);
  ASSERT_EQ(bobEvents.WaitFor("holding", 1).dlgId, incoming.dlgId);
  ASSERT_EQ(alice->UnholdCall(dlg), 0);
  ASSERT_TRUE(WaitUntil([&] { return bobEvents.Count("holding") >= 2; }, 30000)) << "the resume was lost";
  EXPECT_EQ(bobEvents.Values("holding"), (std::vector<int>{1, 0}));
  ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
}

// Requests still waiting when the far end ends the call go with it; the agent carries
// the next call as usual.
TEST_F(LinphoneUATest, FarEndEndsWithRequestsWaiting_TheyGoWithTheCallAndTheNextCallHolds) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    aliceEvents.Clear();
    bobEvents.Clear();
    int dlg = -1;
    ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
    const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
    ASSERT_GE(incoming.dlgId, 0);
    ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
    ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
    if (round == 0) {
      for (int i = 0; i < 200; ++i) (void)(i % 2 ? alice->UnholdCall(dlg) : alice->HoldCall(dlg));
      ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
      ASSERT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
      // The ended call takes no more requests.
      EXPECT_EQ(alice->HoldCall(dlg), -1) << "the ended call still takes a hold";
    } else {
      ASSERT_EQ(alice->HoldCall(dlg), 0);
      EXPECT_EQ(bobEvents.WaitFor("holding", 1).dlgId, incoming.dlgId);
      ASSERT_EQ(alice->EndCall(dlg), 0);
      EXPECT_EQ(bobEvents.WaitFor("ended").dlgId, incoming.dlgId);
    }
  }
}

// Both ends hold at once (their re-INVITEs cross), then both resume at once: the call
// ends up running at both ends.
TEST_F(LinphoneUATest, BothEndsHoldThenResumeAtOnce_TheCallRunsAgain) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
  ASSERT_EQ(bobEvents.WaitFor("connected").dlgId, incoming.dlgId);
  std::thread other([&] { EXPECT_EQ(bob->HoldCall(incoming.dlgId), 0); });
  EXPECT_EQ(alice->HoldCall(dlg), 0);
  other.join();
  EXPECT_EQ(aliceEvents.WaitFor("holding", 1, 30000).dlgId, dlg);
  EXPECT_EQ(bobEvents.WaitFor("holding", 1, 30000).dlgId, incoming.dlgId);
  std::thread back([&] { EXPECT_EQ(bob->UnholdCall(incoming.dlgId), 0); });
  EXPECT_EQ(alice->UnholdCall(dlg), 0);
  back.join();
  EXPECT_EQ(aliceEvents.WaitFor("holding", 0, 60000).dlgId, dlg) << "alice stayed held";
  EXPECT_EQ(bobEvents.WaitFor("holding", 0, 60000).dlgId, incoming.dlgId) << "bob stayed held";
  ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
  EXPECT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
}

// Both ends hold at once (a refused hold waits to be asked again) and the far end ends
// the call meanwhile: the call ends at both ends, and the next call holds as usual.
TEST_F(LinphoneUATest, CrossingHoldsThenTheFarEndEnds_TheCallEndsAndTheNextCallHolds) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    aliceEvents.Clear();
    bobEvents.Clear();
    int dlg = -1;
    ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
    const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
    ASSERT_GE(incoming.dlgId, 0);
    ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
    ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
    ASSERT_EQ(bobEvents.WaitFor("connected").dlgId, incoming.dlgId);
    if (round == 0) {
      std::thread other([&] { EXPECT_EQ(bob->HoldCall(incoming.dlgId), 0); });
      EXPECT_EQ(alice->HoldCall(dlg), 0);
      other.join();
      ASSERT_EQ(bob->EndCall(incoming.dlgId), 0);
      ASSERT_EQ(aliceEvents.WaitFor("ended").dlgId, dlg);
      EXPECT_EQ(alice->HoldCall(dlg), -1) << "the ended call still takes a hold";
    } else {
      ASSERT_EQ(alice->HoldCall(dlg), 0);
      EXPECT_EQ(bobEvents.WaitFor("holding", 1).dlgId, incoming.dlgId);
      ASSERT_EQ(alice->EndCall(dlg), 0);
      EXPECT_EQ(bobEvents.WaitFor("ended").dlgId, incoming.dlgId);
    }
  }
}

TEST_F(LinphoneUATest, Register_WrongPasswordReportsFailureCode) {
  RecordingSipListener events;
  auto ua = Agent(events, "13800000001", "wrong");
  const RecordedSipEvent reg = events.WaitFor("register");
  EXPECT_NE(reg.value, 200);
  EXPECT_GE(reg.value, 400);
}

TEST_F(LinphoneUATest, Call_ToUnknownNumberIsRejected) {
  RecordingSipListener events;
  auto ua = Agent(events, "13800000001", "alice123");
  ASSERT_EQ(events.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(ua->MakeCall(0, "13899999999", &dlg), 0);
  EXPECT_EQ(events.WaitFor("rejected").dlgId, dlg);
  EXPECT_EQ(events.Count("ended"), 0);
}

TEST_F(LinphoneUATest, Operations_OnUnknownDialogFail) {
  RecordingSipListener events;
  auto ua = Agent(events, "13800000001", "alice123");
  EXPECT_NE(ua->AnswerCall(77), 0);
  EXPECT_NE(ua->EndCall(77), 0);
  EXPECT_NE(ua->HoldCall(77), 0);
  EXPECT_NE(ua->SendDtmf(77, "1"), 0);
  EXPECT_NE(ua->Mute(77, true), 0);
  EXPECT_EQ(ua->RemoteUri(77), "");
  EXPECT_NE(ua->Start(), 0);  // once per run
}

// A call from `caller` to `callee` (`calleeNumber`) that rings, connects and ends.
void CallGoesThrough(WY::LinphoneUA& caller, RecordingSipListener& callerEvents,
                     WY::LinphoneUA& callee, RecordingSipListener& calleeEvents,
                     const std::string& calleeNumber = "13800000002") {
  callerEvents.Clear();
  calleeEvents.Clear();
  int dlg = -1;
  ASSERT_EQ(caller.MakeCall(0, calleeNumber.c_str(), &dlg), 0);
  const RecordedSipEvent incoming = calleeEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(callee.AnswerCall(incoming.dlgId), 0);
  EXPECT_EQ(callerEvents.WaitFor("connected").dlgId, dlg);
  ASSERT_EQ(caller.EndCall(dlg), 0);
  EXPECT_EQ(calleeEvents.WaitFor("ended").dlgId, incoming.dlgId);
}

// Silence (an empty audio file name, as on a machine without a sound card) is sent as
// RTP like any file: a call of two such agents outlives the no-RTP timeout, cut here to
// 2 s, on both sides.
TEST_F(LinphoneUATest, CallWithSilence_OutlivesTheNoRtpTimeout) {
  const std::string tone = getenv("ZALVO_SIP_AUDIO_FILE") ? getenv("ZALVO_SIP_AUDIO_FILE") : "";
  setenv("ZALVO_SIP_AUDIO_FILE", "", 1);
  // The silence the agent plays is kept in the program's state folder.
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("zalvo-sip-state-" + std::to_string(getpid()));
  std::filesystem::create_directories(state);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  struct Cleanup {
    std::filesystem::path path;
    std::string tone;
    ~Cleanup() {
      setenv("ZALVO_SIP_AUDIO_FILE", tone.c_str(), 1);
      unsetenv("XDG_STATE_HOME");
      std::filesystem::remove_all(path);
    }
  } cleanup{state, tone};
  constexpr int kTimeout = 2;
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123", WY::kTransportUdp, "", kTimeout);
  auto bob = Agent(bobEvents, "13800000002", "bob123", WY::kTransportUdp, "", kTimeout);
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  int dlg = -1;
  ASSERT_EQ(alice->MakeCall(0, "13800000002", &dlg), 0);
  const RecordedSipEvent incoming = bobEvents.WaitFor("incoming");
  ASSERT_GE(incoming.dlgId, 0);
  ASSERT_EQ(bob->AnswerCall(incoming.dlgId), 0);
  ASSERT_EQ(aliceEvents.WaitFor("connected").dlgId, dlg);
  // Twice the timeout of media (50 packets a second) each way, the call still up.
  const uint64_t packets = 50 * 2 * kTimeout;
  const bool flowed = WaitUntil(
      [&] {
        return aliceEvents.Count("ended") + bobEvents.Count("ended") > 0 ||
               (alice->MediaStats(dlg).rtpReceived >= packets &&
                bob->MediaStats(incoming.dlgId).rtpReceived >= packets);
      },
      30000);
  EXPECT_TRUE(flowed) << "the call neither ended nor carried " << packets << " packets";
  EXPECT_EQ(aliceEvents.Count("ended"), 0) << "the caller's side ended the call";
  EXPECT_EQ(bobEvents.Count("ended"), 0) << "the callee's side ended the call";
  EXPECT_GE(alice->MediaStats(dlg).rtpReceived, packets);
  EXPECT_GE(bob->MediaStats(incoming.dlgId).rtpReceived, packets);
  ASSERT_EQ(alice->EndCall(dlg), 0);
  EXPECT_EQ(bobEvents.WaitFor("ended").dlgId, incoming.dlgId);
  EXPECT_TRUE(std::filesystem::is_regular_file(state / "zalvo/sip/silence.wav"));
}

// The stack keeps no files of its own: with the folder liblinphone would use by default
// in place, a run with a call leaves nothing in it (no call history, no ZRTP secrets)
// nor anywhere else under the home folder but what the sound system keeps and the
// program's own state folder.
TEST_F(LinphoneUATest, Call_LeavesNoFilesOfTheStackInTheHomeFolder) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("zalvo-sip-home-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  const std::filesystem::path stackFolder = home / ".local/share/linphone";
  std::filesystem::create_directories(stackFolder);
  const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  {
    RecordingSipListener aliceEvents, bobEvents;
    auto alice = Agent(aliceEvents, "13800000001", "alice123");
    auto bob = Agent(bobEvents, "13800000002", "bob123");
    ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
    ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
    CallGoesThrough(*alice, aliceEvents, *bob, bobEvents);
    alice->Shutdown();
    bob->Shutdown();
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    const std::string path = entry.path().lexically_relative(home).string();
    if (entry.is_regular_file() && path.rfind(".config/pulse", 0) != 0 &&
        path.rfind(".local/state/zalvo/", 0) != 0)
      left.push_back(path);
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(std::filesystem::is_empty(stackFolder));
  if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
  std::filesystem::remove_all(home);
}

// Datagrams from anyone but the server reach nothing: a display name that crashes
// liblinphone's parser and an ordinary INVITE are both dropped unread, and the agent
// listens on the address towards the server only.
TEST_F(LinphoneUATest, Outsider_DatagramsAreDroppedUnreadAndCallsStillWork) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);

  const std::string listen = bob->SipListenAddress();
  ASSERT_FALSE(listen.empty());
  const std::string listenHost = listen.substr(0, listen.rfind(':'));
  const int listenPort = std::stoi(listen.substr(listen.rfind(':') + 1));
  EXPECT_NE(listenHost, "0.0.0.0");
  const std::string outsider = OutsiderAddress(server_->Host(), listenHost);
  // Only that address: the same port on another local address is free.
  {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in other = Ipv4(outsider, listenPort);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&other), sizeof(other)), 0)
        << "the SIP port is taken on every address";
    close(s);
  }

  const uint64_t before = bob->DroppedDatagrams();
  ASSERT_TRUE(SendDatagram(outsider, listen, InviteText(outsider, listenHost, listenPort, 2000)));
  ASSERT_TRUE(SendDatagram(outsider, listen, InviteText(outsider, listenHost, listenPort, 10)));
  EXPECT_TRUE(WaitDropped(*bob, before + 2)) << bob->DroppedDatagrams();
  EXPECT_EQ(bobEvents.WaitFor("incoming", -999, 1000).dlgId, -2);

  CallGoesThrough(*alice, aliceEvents, *bob, bobEvents);
}

// The agent's SIP port is its own. With a socket sharing it, the datagrams sent to the
// agent went to that socket instead, and another agent on the host that picked the
// same port took this one's calls. Every way another program on the host may ask for
// the port (sharing by address, by port, both; the wildcard address; an IPv6 socket
// that also takes IPv4): none binds it, and a call still reaches the agent afterwards.
TEST_F(LinphoneUATest, SipPort_NoSocketOfAnyKindBindsIt) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  const std::string listen = bob->SipListenAddress();
  ASSERT_FALSE(listen.empty());
  const std::string host = listen.substr(0, listen.rfind(':'));
  const int port = std::stoi(listen.substr(listen.rfind(':') + 1));
  const struct {
    const char* name;
    bool reuseAddress;
    bool reusePort;
    bool wildcard;  // 0.0.0.0 (or :: for IPv6) instead of the agent's address
    bool ipv6;
  } cases[] = {
      {"SharedByAddress", true, false, false, false},
      {"SharedByPort", false, true, false, false},
      {"SharedByAddressAndPort", true, true, false, false},
      {"WildcardSharedByAddress", true, false, true, false},
      {"WildcardSharedByPort", false, true, true, false},
      {"Ipv6WildcardSharedByAddress", true, false, true, true},
      {"Ipv6WildcardSharedByPort", true, true, true, true},
  };
  for (const auto& c : cases) {
    const int s = socket(c.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0) << c.name;
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{s};
    const int on = 1, off = 0;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, c.reuseAddress ? &on : &off, sizeof(on)), 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEPORT, c.reusePort ? &on : &off, sizeof(on)), 0);
    int bound = -1;
    if (c.ipv6) {
      ASSERT_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0) << c.name;
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_addr = in6addr_any;
      any.sin6_port = htons(static_cast<uint16_t>(port));
      bound = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
    } else {
      const sockaddr_in address = Ipv4(c.wildcard ? "0.0.0.0" : host, port);
      bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    EXPECT_NE(bound, 0) << c.name << ": another socket bound the agent's SIP port " << listen;
  }
  CallGoesThrough(*alice, aliceEvents, *bob, bobEvents);
}

// The lines of a SIP message whose header has that name, in order, each without its
// line end.
std::vector<std::string> HeaderLines(const std::string& message, const std::string& name) {
  std::vector<std::string> out;
  size_t at = message.find("\r\n");
  while (at != std::string::npos && at + 2 < message.size()) {
    const size_t from = at + 2;
    const size_t end = message.find("\r\n", from);
    if (end == from || end == std::string::npos) break;  // the headers' end
    const std::string line = message.substr(from, end - from);
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':')
      out.push_back(line);
    at = end;
  }
  return out;
}

std::string HeaderValue(const std::string& message, const std::string& name) {
  const std::vector<std::string> lines = HeaderLines(message, name);
  if (lines.empty()) return {};
  size_t from = name.size() + 1;
  while (from < lines[0].size() && lines[0][from] == ' ') ++from;
  return lines[0].substr(from);
}

// The next request or response of that kind the socket receives, within `seconds`.
std::string ReceiveSip(int s, const std::string& start, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[16384];
  while (std::chrono::steady_clock::now() < until) {
    timeval wait{1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
    if (n <= 0) continue;
    const std::string text(buffer, static_cast<size_t>(n));
    if (text.rfind(start, 0) == 0) return text;
  }
  return {};
}

// A response of the far end to `request`, as sent back through the server.
std::string ResponseTo(const std::string& request, const std::string& status,
                       const std::string& host, const std::string& body) {
  std::string out = "SIP/2.0 " + status + "\r\n";
  for (const char* name : {"Via", "Record-Route"})
    for (const std::string& line : HeaderLines(request, name)) out += line + "\r\n";
  out += "From: " + HeaderValue(request, "From") + "\r\n";
  out += "To: " + HeaderValue(request, "To") + ";tag=far-5096\r\n";
  out += "Call-ID: " + HeaderValue(request, "Call-ID") + "\r\n";
  out += "CSeq: " + HeaderValue(request, "CSeq") + "\r\n";
  out += "Contact: <sip:5096@" + host + ":5096>\r\n";
  if (!body.empty()) out += "Content-Type: application/sdp\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// A far end on plain UDP at port 5096 of the server's address (the server sends calls
// to 50NN there), writing back to the server as its callee would.
class UdpFarEnd {
 public:
  UdpFarEnd(const std::string& host, const std::string& proxy)
      : host_(host),
        server_(Ipv4(proxy.substr(0, proxy.rfind(':')), std::stoi(proxy.substr(proxy.rfind(':') + 1)))) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in own = Ipv4(host, 5096);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) == 0;
  }
  ~UdpFarEnd() {
    if (fd_ >= 0) close(fd_);
  }
  bool Bound() const { return bound_; }
  std::string Receive(const std::string& start) { return ReceiveSip(fd_, start, 10); }
  bool Send(const std::string& text) {
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                  sizeof(server_)) == static_cast<ssize_t>(text.size());
  }
  // `invite` sent back to the caller's own number, with that To and Call-ID text.
  bool SendBack(const std::string& invite, const std::string& to, const std::string& callId,
                int branch) {
    return Send("INVITE sip:13800000002@" + host_ + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + host_ +
                ":5096;branch=z9hG4bK-back" + std::to_string(branch) + "\r\n" +
                "Max-Forwards: 70\r\n" + "From: " + HeaderValue(invite, "From") + "\r\n" +
                "To: " + to + "\r\n" + "Call-ID:" + callId + "\r\n" + "CSeq: " +
                HeaderValue(invite, "CSeq") + "\r\n" + "Contact: <sip:5096@" + host_ +
                ":5096>\r\n" + "Content-Length: 0\r\n\r\n");
  }

 private:
  std::string host_;
  sockaddr_in server_;
  int fd_ = -1;
  bool bound_ = false;
};

// A call's own INVITE that comes back to the caller (a server that routes the callee's
// number to the caller, or the caller's port taken by another socket) is no call: it
// is not offered as an incoming one, and the call goes on and ends as the far end
// answers. It was offered as an incoming call on the caller's own dialog, which the
// program ends as a second call, and the far end's ringing then aborted liblinphone.
TEST_F(LinphoneUATest, OwnInviteComingBack_IsNoIncomingCall_AndTheCallGoesOn) {
  RecordingSipListener events;
  auto bob = Agent(events, "13800000002", "bob123");
  ASSERT_EQ(events.WaitFor("register").value, 200);
  // The far end: the server sends calls to 50NN to that port of its address.
  const std::string host = server_->Host();
  UdpFarEnd far(host, server_->SipAddress());
  ASSERT_TRUE(far.Bound());

  int dlg = -1;
  ASSERT_EQ(bob->MakeCall(0, "5096", &dlg), 0);
  const std::string invite = far.Receive("INVITE ");
  ASSERT_FALSE(invite.empty()) << "the INVITE did not reach the far end";

  // The same request, sent to bob's number.
  const uint64_t dropped = bob->DroppedDatagrams();
  ASSERT_TRUE(far.SendBack(invite, HeaderValue(invite, "To"), " " + HeaderValue(invite, "Call-ID"), 1));
  const bool handled = WaitUntil(
      [&] { return bob->DroppedDatagrams() > dropped || events.Count("incoming") > 0; }, 10000);
  ASSERT_TRUE(handled) << "the INVITE that came back was neither dropped nor offered in 10 s";
  // What the program does with an incoming call while another one is up: ends it.
  if (events.Count("incoming") > 0) bob->EndCall(events.WaitFor("incoming").dlgId);
  EXPECT_EQ(events.Count("incoming"), 0);

  // The far end rings with early media, then is busy.
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + host + "\r\ns=-\r\nc=IN IP4 " + host +
                          "\r\nt=0 0\r\nm=audio 5098 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  ASSERT_TRUE(far.Send(ResponseTo(invite, "183 Session Progress", host, sdp)));
  EXPECT_EQ(events.WaitFor("ringing").dlgId, dlg);
  ASSERT_TRUE(far.Send(ResponseTo(invite, "486 Busy Here", host, "")));
  EXPECT_EQ(events.WaitFor("rejected").dlgId, dlg);
  EXPECT_EQ(events.Count("ended"), 0);
}

// The call's own INVITE coming back written as a parser of SIP still reads it (a quoted
// display name holding '>' and ";tag" in its To, a folded Call-ID): dropped unread as
// the plain copy is, never offered as an incoming call; the call then ends as the far
// end refuses it.
TEST_F(LinphoneUATest, OwnInviteComingBackInDisguise_IsDroppedUnread) {
  const struct {
    const char* name;
    std::string to;      // the To header's value; {uri}: the INVITE's own To URI
    std::string callId;  // the Call-ID header's text after the colon; {id}: the call's
  } cases[] = {
      {"QuotedDisplayNameWithTagInTo", "\"x>;tag=1\" {uri}", " {id}"},
      {"FoldedCallId", "{uri}", "\r\n {id}"},
  };
  RecordingSipListener events;
  auto bob = Agent(events, "13800000002", "bob123");
  ASSERT_EQ(events.WaitFor("register").value, 200);
  const std::string host = server_->Host();
  UdpFarEnd far(host, server_->SipAddress());
  ASSERT_TRUE(far.Bound());
  auto replace = [](std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int dlg = -1;
    ASSERT_EQ(bob->MakeCall(0, "5096", &dlg), 0);
    ++calls;
    const std::string invite = far.Receive("INVITE ");
    ASSERT_FALSE(invite.empty()) << "the INVITE did not reach the far end";
    std::string uri = HeaderValue(invite, "To");
    uri = uri.find('<') == std::string::npos ? "<" + uri + ">" : uri.substr(uri.find('<'));
    const uint64_t dropped = bob->DroppedDatagrams();
    ASSERT_TRUE(far.SendBack(invite, replace(c.to, "{uri}", uri),
                             replace(c.callId, "{id}", HeaderValue(invite, "Call-ID")), calls));
    const bool handled = WaitUntil(
        [&] { return bob->DroppedDatagrams() > dropped || events.Count("incoming") > 0; }, 10000);
    ASSERT_TRUE(handled) << "the INVITE that came back was neither dropped nor offered in 10 s";
    if (events.Count("incoming") > 0) bob->EndCall(events.WaitFor("incoming").dlgId);
    EXPECT_EQ(events.Count("incoming"), 0) << "offered as an incoming call";
    ASSERT_TRUE(far.Send(ResponseTo(invite, "486 Busy Here", host, "")));
    EXPECT_TRUE(WaitUntil([&] { return events.Count("rejected") == calls; }, 10000))
        << "the far end's refusal did not end call " << dlg << " within 10 s";
    ASSERT_EQ(events.Count("incoming"), 0);
  }
}

// Through Kamailio (a peer): an INVITE whose From display name would crash the parser
// is dropped at every retransmission, while an ordinary request of the same sender
// right after it is answered, and calls go on.
TEST_F(LinphoneUATest, OversizedHeaderThroughTheServer_IsDroppedAndTheRestPasses) {
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  auto bob = Agent(bobEvents, "13800000002", "bob123");
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);

  const std::string scenario = server_->Dir() + "/long-from.xml";
  {
    std::ofstream out(scenario);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"long-from\">\n"
        << "<send><![CDATA[\n"
        << "INVITE sip:13800000002@[remote_ip]:[remote_port] SIP/2.0\n"
        << "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        << "From: \"" << std::string(2000, 'A')
        << "\" <sip:13899990000@[remote_ip]>;tag=[pid]SIPpTag00[call_number]\n"
        << "To: <sip:13800000002@[remote_ip]>\n"
        << "Call-ID: [call_id]\nCSeq: 1 INVITE\n"
        << "Contact: <sip:13899990000@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<recv response=\"100\"/>\n"
        << "<pause milliseconds=\"1200\"/>\n"
        << "<send><![CDATA[\n"
        << "OPTIONS sip:13800000002@[remote_ip]:[remote_port] SIP/2.0\n"
        << "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        << "From: <sip:13899990000@[remote_ip]>;tag=[pid]SIPpTag00[call_number]\n"
        << "To: <sip:13800000002@[remote_ip]>\n"
        << "Call-ID: [call_id]\nCSeq: 2 OPTIONS\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<recv response=\"200\"/>\n</scenario>\n";
  }
  const uint64_t before = bob->DroppedDatagrams();
  SippCall options;
  options.scenario = scenario;
  options.port = 5093;
  options.remote = server_->SipAddress();
  options.timeout = "20s";
  options.recvTimeoutMs = 10000;
  SippFarEnd sipp(*server_, options);
  ASSERT_TRUE(sipp.Started());
  ASSERT_TRUE(sipp.WaitForFinished(30000));
  EXPECT_EQ(sipp.Process().exitCode(), 0) << sipp.ReadOutput();
  EXPECT_TRUE(WaitDropped(*bob, before + 1)) << bob->DroppedDatagrams();
  EXPECT_EQ(bobEvents.Count("incoming"), 0);

  CallGoesThrough(*alice, aliceEvents, *bob, bobEvents);
}

// The account has many bindings at the registrar (other devices, runs that never
// unregistered): its answer lists every one on one Contact line, far longer than any
// other header line, and the registration still succeeds.
TEST_F(LinphoneUATest, ManyBindingsAtTheRegistrar_RegistrationStillSucceeds) {
  ASSERT_TRUE(SeedBindings(*server_, "13800000001", "alice123", 40, 5094));
  ASSERT_EQ(RegistrarBindings(*server_, "13800000001").size(), 40u);
  RecordingSipListener aliceEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123");
  EXPECT_EQ(aliceEvents.WaitFor("register").value, 200) << alice->DroppedDatagrams();
  EXPECT_EQ(RegistrarBindings(*server_, "13800000001").size(), 41u);
}

// Two runs of one installation register with its instance id: the second replaces the
// first one's binding (which a killed run leaves) instead of adding one.
TEST_F(LinphoneUATest, SameInstanceId_ReplacesTheEarlierBinding) {
  const std::string id = "5b4e2f0c-7a1d-4c3e-9f10-2a6b8c0d1e3f";
  RecordingSipListener firstEvents, secondEvents;
  auto first = std::make_unique<WY::LinphoneUA>();
  first->Config()->SetInstanceId(id);
  auto second = std::make_unique<WY::LinphoneUA>();
  second->Config()->SetInstanceId(id);
  first = StartedAgent(std::move(first), firstEvents, "13800000001", "alice123");
  ASSERT_EQ(firstEvents.WaitFor("register").value, 200);
  std::vector<std::string> bindings = RegistrarBindings(*server_, "13800000001");
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_NE(bindings[0].find("<urn:uuid:" + id + ">"), std::string::npos) << bindings[0];
  second = StartedAgent(std::move(second), secondEvents, "13800000001", "alice123");
  ASSERT_EQ(secondEvents.WaitFor("register").value, 200);
  bindings = RegistrarBindings(*server_, "13800000001");
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].rfind("sip:13800000001@" + second->SipListenAddress(), 0), 0u)
      << bindings[0];
}

// Inodes of this process's listening TCP sockets.
std::set<std::string> ListeningTcpInodes() {
  std::set<std::string> own;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) own.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state == "0A" && own.count(inode)) listening.insert(inode);
  }
  return listening;
}

// Over TCP the agent listens nowhere; the requests come over its own connection to
// the proxy, and calls work both ways.
TEST_F(LinphoneUATest, TcpTransport_ListensNowhereAndCallsGoThrough) {
  const std::set<std::string> before = ListeningTcpInodes();
  RecordingSipListener aliceEvents, bobEvents;
  auto alice = Agent(aliceEvents, "13800000001", "alice123", WY::kTransportTcp);
  auto bob = Agent(bobEvents, "13800000002", "bob123", WY::kTransportTcp);
  ASSERT_EQ(aliceEvents.WaitFor("register").value, 200);
  ASSERT_EQ(bobEvents.WaitFor("register").value, 200);
  EXPECT_EQ(ListeningTcpInodes(), before);
  EXPECT_EQ(bob->SipListenAddress(), "");
  CallGoesThrough(*alice, aliceEvents, *bob, bobEvents);
  CallGoesThrough(*bob, bobEvents, *alice, aliceEvents, "13800000001");
}

// A burst from a peer that mixes ordinary requests and over-long ones, all waiting
// at once: each datagram is looked at before liblinphone reads it, so every long one
// is dropped and every ordinary one answered.
TEST_F(LinphoneUATest, BurstFromAPeer_EachDatagramIsLookedAtBeforeItIsRead) {
  const std::string peer = OutsiderAddress(server_->Host(), "127.0.0.1");
  RecordingSipListener events;
  auto bob = Agent(events, "13800000002", "bob123", WY::kTransportUdp, peer + ":5099");
  ASSERT_EQ(events.WaitFor("register").value, 200);
  const std::string listen = bob->SipListenAddress();
  ASSERT_FALSE(listen.empty());

  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in from = Ipv4(peer, 5099);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof(from)), 0);
  const sockaddr_in to = Ipv4(listen.substr(0, listen.rfind(':')),
                              std::stoi(listen.substr(listen.rfind(':') + 1)));
  const uint64_t before = bob->DroppedDatagrams();
  constexpr int kPairs = 20;
  for (int i = 0; i < kPairs; ++i) {
    const std::string options = "OPTIONS sip:13800000002@" + listen +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer + ":5099;branch=z9hG4bK-b" +
                                std::to_string(i) + "\r\nFrom: <sip:p@" + peer +
                                ">;tag=1\r\nTo: <sip:13800000002@" + listen + ">\r\nCall-ID: b" +
                                std::to_string(i) + "@" + peer +
                                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    const std::string invite = InviteText(peer, listen.substr(0, listen.rfind(':')),
                                          std::stoi(listen.substr(listen.rfind(':') + 1)),
                                          1500 + static_cast<size_t>(i));
    for (const std::string* text : {&options, &invite})
      ASSERT_EQ(sendto(s, text->data(), text->size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof(to)),
                static_cast<ssize_t>(text->size()));
  }
  // Every ordinary request is answered.
  int answers = 0;
  char buffer[4096];
  timeval wait{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  while (answers < kPairs) {
    const ssize_t n = recv(s, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    if (std::string(buffer, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0) == 0) ++answers;
  }
  close(s);
  EXPECT_EQ(answers, kPairs);
  EXPECT_TRUE(WaitDropped(*bob, before + kPairs)) << bob->DroppedDatagrams();
  EXPECT_EQ(bob->DroppedDatagrams(), before + kPairs);
  EXPECT_EQ(events.Count("incoming"), 0);
}

}  // namespace
