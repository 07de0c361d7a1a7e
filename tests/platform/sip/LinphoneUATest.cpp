// The SIP user agent against Kamailio beside the development server: two agents in
// one process register, call each other and run the call through every state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/sip/LinphoneUA.h"
#include "tests/platform/sip/SipTestSupport.h"
#include "tests/support/DevServer.h"

namespace {

class LinphoneUATest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string wav = std::filesystem::temp_directory_path().string() + "/zalvo-sip-tone.wav";
    WriteToneWav(wav);
    setenv("ZALVO_SIP_AUDIO_FILE", wav.c_str(), 1);
  }

  void SetUp() override {
    DevServerOptions options;
    options.sip = true;
    options.tls = "off";
    options.users = {{"alice", "alice123", "13800000001", "", ""},
                     {"bob", "bob123", "13800000002", "", ""}};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_FALSE(server_->SipAddress().empty());
  }

  // A started agent with account 0 registering as `user` (digest password `password`).
  std::unique_ptr<WY::LinphoneUA> Agent(RecordingSipListener& listener, const std::string& user,
                                        const std::string& password) {
    auto ua = std::make_unique<WY::LinphoneUA>();
    ua->RegisterListener(&listener);
    ua->Config()->EnableICE(false, true);
    EXPECT_EQ(ua->Start(), 0);
    EXPECT_EQ(ua->AddAccount(0, server_->Host().c_str(), user.c_str(), password.c_str()), 0);
    WY::VmtSipAcc* acc = ua->Account(0);
    EXPECT_NE(acc, nullptr);
    if (acc) {
      acc->RemoveAllOutboundProxy();
      acc->AddOutboundProxy(("Sip:" + server_->SipAddress()).c_str());
      acc->SetRegExpires(3600);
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

}  // namespace
