// The CTI agent's login chain, started through LoginCti as a start from the control
// host would, against the scripted CTI server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "tests/support/CaseName.h"
#include "tests/support/CtiTestServer.h"
#include "tests/support/FakeSipUA.h"
#include "tests/support/WaitUntil.h"

namespace {

// Runs the real agent and bridge against a server in the test. server_ is declared first and so
// destroyed last, after the bridge that connects to it. The agent is a singleton, so TearDown has
// to end it by hand.
class CtiAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = std::make_unique<VmtCtiListenerImpl>(&ua_);
    ASSERT_TRUE(bridge_->CreateWindow());
    agent_ = UCAgentImpl_VMT::Instance();
    // Agent and bridge need each other: the agent logs in through the bridge, and the bridge hands
    // the CTI events back to the agent. Both links must stand before LoginCti.
    agent_->Init(bridge_.get());
    bridge_->SetCtiAgent(agent_);
    // These two live as long as the process, so a bind or a rule left by an earlier test would
    // otherwise pass for a result of this one.
    GetSessionGlobals().BindType = 0;
    Prefix::Instance().Clear();
  }
  void TearDown() override {
    // Logs out while both sides still exist; the agent then goes before bridge_, whose address it
    // was given in Init.
    bridge_->Cti()->Logout("8001");
    UCAgentImpl_VMT::DestroyInstance();
  }
  // Host and port are asked of the running server. The password alone decides whether it accepts
  // the user, since its one account is 8001 with "secret".
  VmtLoginInfo Info(const char* password) {
    VmtLoginInfo info;
    info.user = u"8001";
    info.password = CString(password);
    info.host = CString(server_.Host().c_str());
    info.port = server_.Port();
    return info;
  }
  static bool IsBind(const Json::Value& p) {
    return p["main"].asInt() == 1 && p["sub"].asInt() == 1;
  }

  CtiTestServer server_{{{"8001", "secret"}}};
  FakeSipUA ua_;
  std::unique_ptr<VmtCtiListenerImpl> bridge_;
  UCAgentImpl_VMT* agent_ = nullptr;
};

TEST_F(CtiAgentTest, Login_BindsTheSoftPhoneAndTakesRulesAndVoiceCode) {
  // Both values must be set before the login, during which the agent fetches them.
  server_.Set("prefix_rule", "xxxx:9");
  server_.Set("voice_code", "VC42");
  ASSERT_TRUE(agent_->LoginCti(Info("secret")));
  ASSERT_TRUE(WaitUntil([&] { return agent_->IsCtiLoggedIn(); }, 5000));
  EXPECT_EQ(GetSessionGlobals().VoiceCode, u"VC42");
  EXPECT_EQ(Prefix::Instance().Count(), 1);
  const Json::Value bind = server_.WaitForPacket(IsBind);
  ASSERT_FALSE(bind.isNull());
  const std::string body = CtiTestServer::Unhex(bind["body"].asString());
  // The body has fixed positions: the user from byte 0, the kind of bind at byte 48, and from byte
  // 49 the device text, here 13 characters long.
  EXPECT_EQ(body.substr(0, 4), "8001");
  EXPECT_EQ(static_cast<int>(body[48]), 2);
  EXPECT_EQ(body.substr(49, 13), "WY_RZ_PC 8001");
  // Seeing the request at the server is not enough: the bind type changes later than that, so it
  // is waited for separately.
  ASSERT_TRUE(WaitUntil([&] { return GetSessionGlobals().BindType == 1; }, 5000));
  EXPECT_EQ(agent_->CurrentBindKind(), UCAgentImpl_VMT::kBindSoftPhone);
}

// A refused login is not taken for a login: nothing is bound.
TEST_F(CtiAgentTest, RefusedLogin_IsNotTreatedAsSuccess) {
  // True means only that the login was started; the refusal comes later from the server.
  ASSERT_TRUE(agent_->LoginCti(Info("wrong")));
  ASSERT_TRUE(WaitUntil([&] { return !server_.Received().empty(); }, 5000));
  QElapsedTimer t;
  t.start();
  // Lets 800 ms pass after the server's first packet, so that a bind sent by mistake has time to
  // show. Checking at once would pass without proving anything. The result is ignored, as the
  // elapsed time is the only condition.
  WaitUntil([&] { return t.elapsed() > 800; }, 2000);
  EXPECT_FALSE(agent_->IsCtiLoggedIn());
  EXPECT_EQ(server_.CountPackets(IsBind), 0);
  EXPECT_EQ(GetSessionGlobals().BindType, 0);
}

struct ResultCase {
  int result;
  bool binds;
};

class CtiLoginResults : public CtiAgentTest, public ::testing::WithParamInterface<ResultCase> {};

// The password is right in every case, so the result code set on the server is what decides: 0 and
// 2 count as logged in and lead to a bind, 1 and 255 do neither.
TEST_P(CtiLoginResults, LoginResult_DecidesTheBind) {
  server_.Set("login_result", GetParam().result);
  ASSERT_TRUE(agent_->LoginCti(Info("secret")));
  if (GetParam().binds) {
    EXPECT_TRUE(WaitUntil([&] { return agent_->IsCtiLoggedIn(); }, 5000));
    EXPECT_FALSE(server_.WaitForPacket(IsBind).isNull());
  } else {
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.elapsed() > 800; }, 2000);
    EXPECT_EQ(server_.CountPackets(IsBind), 0);
    EXPECT_FALSE(agent_->IsCtiLoggedIn());
  }
}

INSTANTIATE_TEST_SUITE_P(Results, CtiLoginResults,
                         ::testing::Values(ResultCase{0, true}, ResultCase{2, true},
                                           ResultCase{255, false}, ResultCase{1, false}),
                         CaseName());

// The handler is called directly, with no login before it. A rule and a running ring are set up
// first, so that there is something to clear.
TEST_F(CtiAgentTest, XmppDisconnect_StopsTheRingAndClearsTheRules) {
  Prefix::Instance().Parse(u"xx:1");
  OcxImpl::Instance()->PlayLoop(u"");
  agent_->OnXmppDisconnect(2);
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  EXPECT_EQ(Prefix::Instance().Count(), 0);
}

// BindType is 0 from SetUp and stays 0 with result 1, so the notification does not count as a
// bind. It still saves the profile once and tells the UI once.
TEST_F(CtiAgentTest, BindNotification_SetsTheStateAndSaves) {
  int saved = 0, told = 0;
  agent_->saveProfile = [&] { ++saved; };
  struct Counter {
    int* n;
    void Hit() { ++*n; }
  } counter{&told};
  agent_->OnBindPhoneNtyUI.Connect(MakeDelegate(&counter, &Counter::Hit));
  WY::BindPhoneNty nty{};
  nty.result = 1;
  agent_->OnBindPhoneNty(nty);
  EXPECT_EQ(GetSessionGlobals().BindType, 0);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(told, 1);
}

// The bind answer the CTI server sends (its device text) reaches the UI agent's sink.
TEST_F(CtiAgentTest, BindAnswer_ReachesTheUiWithItsText) {
  struct Sink {
    std::string text;
    // The device field has a fixed size and may be filled to its last byte with no closing zero,
    // so the length is bounded by the field.
    void Take(const WY::BindPhoneAck& ack) { text.assign(ack.device, strnlen(ack.device, sizeof ack.device)); }
  } sink;
  agent_->OnBindPhoneAckUI.Connect(MakeDelegate(&sink, &Sink::Take));
  ASSERT_TRUE(agent_->LoginCti(Info("secret")));
  ASSERT_TRUE(WaitUntil([&] { return !sink.text.empty(); }, 5000));
  EXPECT_EQ(sink.text, "WY_RZ_PC 8001");
  // The sink is a local, while the agent lives on until TearDown; a later answer would otherwise
  // reach a destroyed object.
  agent_->OnBindPhoneAckUI.Disconnect(MakeDelegate(&sink, &Sink::Take));
}

}  // namespace

namespace {

// A bind answer the agent did not ask for (another sequence), or the same answer
// again, leaves the bound soft phone bound; the UI still sees each answer's text.
TEST_F(CtiAgentTest, BindAnswerTwiceOrNeverAsked_LeavesTheBindAlone) {
  struct Sink {
    int answers = 0;
    void Take(const WY::BindPhoneAck&) { ++answers; }
  } sink;
  // Connected before the login, so that the answer to the agent's own bind is counted as the
  // first.
  agent_->OnBindPhoneAckUI.Connect(MakeDelegate(&sink, &Sink::Take));
  ASSERT_TRUE(agent_->LoginCti(Info("secret")));
  ASSERT_TRUE(WaitUntil([&] { return GetSessionGlobals().BindType == 1; }, 5000))
      << "the soft phone was not bound";
  const Json::Value bind = server_.WaitForPacket(IsBind);
  ASSERT_FALSE(bind.isNull());
  // Fixes the starting count at one, so that the three awaited below are this answer and the two
  // sent by hand.
  ASSERT_TRUE(WaitUntil([&] { return sink.answers == 1; }, 5000));
  // flag 0 ("no phone bound"), result 0, then the server's text.
  std::string answer(66, '\0');
  // The text starts at byte 2, behind the two result bytes, and may take the other 64 of the 66.
  // "again" fills bytes 2 to 6 and the rest stay zero.
  std::memcpy(&answer[2], "again", 5);
  // The first has the sequence of the bind that was already answered, the second one that was not
  // asked for. Taken at face value, either would say that no phone is bound.
  ASSERT_EQ(server_.SendAck(1, 1, bind["seq"].asInt(), answer), 1);
  ASSERT_EQ(server_.SendAck(1, 1, bind["seq"].asInt() + 100, answer), 1);
  // The state is checked only after both answers have been handled; before that it would be
  // unchanged in any case.
  ASSERT_TRUE(WaitUntil([&] { return sink.answers == 3; }, 5000)) << "the two answers did not come";
  EXPECT_EQ(GetSessionGlobals().BindType, 1);
  EXPECT_EQ(agent_->CurrentBindKind(), UCAgentImpl_VMT::kBindSoftPhone);
  EXPECT_EQ(agent_->PendingBinds(), 0u);
  agent_->OnBindPhoneAckUI.Disconnect(MakeDelegate(&sink, &Sink::Take));
}

}  // namespace
