// The XMPP client wrapper against a live development server.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Keeps what the wrapper reports, so that a test can wait for it and check it afterwards. It is a
// member of the fixture, so each test starts with an empty one.
struct Recorder {
  CString jid;
  std::vector<int> disconnects;
  std::vector<int> iqResults;
  int answers = 0;
  IqResult last;
  std::string lastRootName;
  std::vector<std::string> msgs;
  bool msgOnUiThread = false;
  void Connect(CString j) { jid = j; }
  void Disconnect(int code) { disconnects.push_back(code); }
  // Copies the result but drops its Root pointer, so nothing here relies on the stanza after the
  // callback. The root's name is saved first; it stays empty when an answer carries no stanza,
  // which is how the tests tell a time-out from an error answer.
  void IqAnswer(AsyContext*, void* r) {
    ++answers;
    last = *static_cast<IqResult*>(r);
    lastRootName = last.Root ? last.Root->Value() : "";
    last.Root = nullptr;
  }
  void IqRaw(const std::string*, int id) { iqResults.push_back(id); }
  // Stores the namespace and the raw text as one string, split by a bar, so a test can check the
  // namespace as a prefix.
  void Msg(const StanzaHeader* h, const TiXmlElement*, const CString* xml) {
    msgs.push_back(CStringToUtf8(h->Namespace) + "|" + CStringToUtf8(*xml));
    msgOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
};

DevServerOptions Options() {
  DevServerOptions o = ClientServerOptions({"alice", "bob"});
  o.fixedHttpPort = false;
  return o;
}

class GlooxApiTest : public ::testing::Test {
 protected:
  // One server serves the whole suite and outlives each test, which is why SetUp resets it before
  // anything connects.
  static void SetUpTestSuite() { server = new DevServer(Options()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    // Shortens the interval of the time-out check, so that a request given 300 ms is found overdue
    // soon after. It is set before the modules are initialised.
    GlooxApi::SetTimeoutCheckInterval(50);
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, GlooxApi>();
    InitAllModules();
    api = GlooxApi::Instance();
    api->OnConnect.Connect(MakeDelegate(&rec, &Recorder::Connect));
    api->OnDisConnect.Connect(MakeDelegate(&rec, &Recorder::Disconnect));
    api->OnIqResult.Connect(MakeDelegate(&rec, &Recorder::IqRaw));
    api->OnMsg.Connect(MakeDelegate(&rec, &Recorder::Msg));
  }
  // Logs out and waits for the connection to end before the modules are taken down. If that takes
  // longer than 5 seconds, the teardown goes on regardless.
  void TearDown() override {
    if (api->IsConnected()) {
      api->Logout();
      WaitUntil([&] { return !api->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Login only starts the connection, so the helper then waits until the wrapper reports it. A
  // failed assertion ends this helper but not the calling test, which goes on to its next line.
  void LoginAlice() {
    ASSERT_NE(
        api->Login(u"alice", u"alice123", Utf8ToCString(server->Host()), server->C2sPort(), false),
        0);
    ASSERT_TRUE(WaitUntil([&] { return api->IsConnected() == 1; }));
  }
  // Builds the getTime request to the utils service. The tests that silence it or have it answered
  // with an error name the same service and element, so a change here must be made there too.
  CString GetTimeIq(int) const {
    return FormatIqRequest(kIqGet, kServiceUtils, Utf8ToCString(server->Domain()), kNsUtils,
                           u"<getTime />");
  }
  static DevServer* server;
  GlooxApi* api = nullptr;
  Recorder rec;
};
DevServer* GlooxApiTest::server = nullptr;

// The wrapper connects to the server's host, while the address it reports is built on the server's
// domain.
TEST_F(GlooxApiTest, Login_ConnectsWithResourceUc) {
  LoginAlice();
  EXPECT_EQ(CStringToUtf8(rec.jid), "alice@" + server->Domain() + "/uc");
  EXPECT_TRUE(server->WaitForSession("alice@" + server->Domain() + "/uc"));
}

TEST_F(GlooxApiTest, SendIq_RoundTripAnswersDelegateThenOnIqResult) {
  LoginAlice();
  ASSERT_EQ(api->SendIq(GetTimeIq(0), MakeDelegate(&rec, &Recorder::IqAnswer), nullptr, kIqTimeoutMs), 1);
  // The delegate and OnIqResult are two separate reports of the same answer, so the wait covers
  // both before the checks.
  ASSERT_TRUE(WaitUntil([&] { return rec.answers == 1 && rec.iqResults.size() == 1; }));
  EXPECT_EQ(rec.last.Code, 0);
  EXPECT_EQ(rec.lastRootName, "iq");
  EXPECT_EQ(CStringToUtf8(rec.last.From), "wyutils." + server->Domain());
  EXPECT_EQ(api->PendingCount(), 0u);
}

// An error answer has code -1 like a time-out, but still brings its stanza and the type "error".
TEST_F(GlooxApiTest, SendIq_ErrorAnswerGivesMinusOneWithRoot) {
  LoginAlice();
  server->AnswerIqWithError({"wyutils", "", "getTime", 0});
  api->SendIq(GetTimeIq(0), MakeDelegate(&rec, &Recorder::IqAnswer), nullptr, kIqTimeoutMs);
  ASSERT_TRUE(WaitUntil([&] { return rec.answers == 1; }));
  EXPECT_EQ(rec.last.Code, -1);
  EXPECT_EQ(rec.lastRootName, "iq");
  EXPECT_EQ(CStringToUtf8(rec.last.Type), "error");
}

// With no answer the delegate still runs once, with code -1, no stanza and an empty type, and the
// request leaves the pending table.
TEST_F(GlooxApiTest, SendIq_UnansweredTimesOutWithMinusOneAndNoOnIqResult) {
  LoginAlice();
  server->SilenceIq({"wyutils", "", "getTime", 0});
  api->SendIq(GetTimeIq(0), MakeDelegate(&rec, &Recorder::IqAnswer), nullptr, 300);
  ASSERT_TRUE(WaitUntil([&] { return rec.answers == 1; }));
  EXPECT_EQ(rec.last.Code, -1);
  EXPECT_EQ(rec.lastRootName, "");
  EXPECT_TRUE(rec.last.Type.IsEmpty());
  EXPECT_TRUE(rec.iqResults.empty());
  EXPECT_EQ(api->PendingCount(), 0u);
}

TEST_F(GlooxApiTest, ForgedAnswerFromAnotherUser_IsIgnored) {
  LoginAlice();
  server->SilenceIq({"wyutils", "", "getTime", 0});
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  // NextRequestId uses up a number itself: if it returns 41, the request below gets 42. Nothing
  // else may take an id between this line and SendIq, or bob's answer would carry the wrong one.
  const int next = NextRequestId() + 1;  // the id the wrapper takes next
  // The time-out leaves bob's stanza time to arrive while the request is still pending; otherwise
  // the test would pass without trying the sender check.
  api->SendIq(GetTimeIq(0), MakeDelegate(&rec, &Recorder::IqAnswer), nullptr, 1500);
  bob.SendRaw("<iq type='result' id='" + std::to_string(next) + "' to='alice@" + server->Domain() +
              "/uc'><wyExtension xmlns='x'><getTime/></wyExtension></iq>");
  ASSERT_TRUE(WaitUntil([&] { return rec.answers == 1; }));
  EXPECT_EQ(rec.last.Code, -1);  // the time-out, not bob's answer
  EXPECT_TRUE(rec.iqResults.empty());
}

// The id holds an escaped ampersand, so the reply must carry it escaped again: bob has to find it
// as "off&1" and the reply must still parse.
TEST_F(GlooxApiTest, UnclaimedIqRequest_AnsweredServiceUnavailable) {
  LoginAlice();
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  const std::string ns = CStringToUtf8(kNsOnlineFile);
  bob.SendRaw("<iq type='set' id='off&amp;1' to='alice@" + server->Domain() +
              "/uc'><offer xmlns='" + ns + "'/></iq>");
  // The UI thread answers: keep it running while bob waits.
  std::string reply;
  WaitUntil([&] { return !(reply = bob.WaitForIqAnswer("off&1", 0)).empty(); });
  ASSERT_FALSE(reply.empty());
  auto tag = XmppTestPeer::Parse(reply);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->findAttribute("type"), "error");
  EXPECT_EQ(tag->findAttribute("from"), "alice@" + server->Domain() + "/uc");
  EXPECT_NE(reply.find("service-unavailable"), std::string::npos);
}

TEST_F(GlooxApiTest, Push_ReachesOnMsgOnUiThread) {
  LoginAlice();
  ASSERT_GE(server->PushEvent("alice", "/ruv/organization", "<userStatusChanged/>", "wyorganization"), 1);
  ASSERT_TRUE(WaitUntil([&] { return !rec.msgs.empty(); }));
  EXPECT_EQ(rec.msgs[0].rfind(CStringToUtf8(kNsOrganization) + "|", 0), 0u);
  EXPECT_TRUE(rec.msgOnUiThread);
}

// After the loss the same wrapper object must be able to log in again, which the last step checks.
TEST_F(GlooxApiTest, ServerRestart_ReportsDisconnectCode) {
  LoginAlice();
  server->Restart();
  ASSERT_TRUE(WaitUntil([&] { return !rec.disconnects.empty(); }));
  EXPECT_EQ(api->IsConnected(), 0);
  // A closed stream (1: stream error, 3: stream closed, 7: I/O error).
  EXPECT_TRUE(rec.disconnects[0] == 1 || rec.disconnects[0] == 3 || rec.disconnects[0] == 7)
      << rec.disconnects[0];
  LoginAlice();  // the server is back
}

// The code arrives through the disconnect event some time after Logout returns, hence the wait.
// The session's tests map this code, 17, to reason 0.
TEST_F(GlooxApiTest, Logout_ReportsCodeSeventeen) {
  LoginAlice();
  api->Logout();
  ASSERT_TRUE(WaitUntil([&] { return !rec.disconnects.empty(); }));
  EXPECT_EQ(rec.disconnects[0], 17);
}

// Sends handed over in one turn of the UI thread (one wake-up of the component's thread,
// the messages gathered into one write) reach the server in the order they were made,
// also around a request handed over directly: messages to the own address come back,
// requests are answered, in that order.
TEST_F(GlooxApiTest, SendsOfOneTurn_ReachTheServerInTheirOrder) {
  LoginAlice();
  const CString self = rec.jid;
  std::vector<std::string> seen;
  // Writes messages and answers into one shared list, so their relative order can be compared.
  // Messages whose id does not start with "step" are left out.
  struct Order {
    std::vector<std::string>* seen;
    void Msg(const StanzaHeader*, const TiXmlElement* stanza, const CString*) {
      const char* id = stanza ? stanza->Attribute("id") : nullptr;
      if (id && std::string(id).rfind("step", 0) == 0) seen->push_back(id);
    }
    // Raw requests are told apart by ids from 900000 up, which the test picks itself: 900001
    // becomes "raw1". Any lower id counts as an ordinary request.
    void Iq(const std::string*, int id) {
      seen->push_back(id >= 900000 ? "raw" + std::to_string(id - 900000) : "iq");
    }
  } order{&seen};
  api->OnMsg.Connect(MakeDelegate(&order, &Order::Msg));
  api->OnIqResult.Connect(MakeDelegate(&order, &Order::Iq));
  // Each row is one turn's sends. The second row, for example, must come back as step1-0, iq,
  // step1-2, step1-3.
  const std::vector<std::vector<std::string>> cases = {
      {"msg", "msg", "msg"},
      {"msg", "iq", "msg", "msg"},
      {"msg", "raw", "msg"},
      {"raw", "msg", "msg", "iq", "raw", "msg"},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    seen.clear();
    std::vector<std::string> expected;
    // All in this turn: nothing runs the UI thread's events until the wait below.
    for (size_t i = 0; i < cases[c].size(); ++i) {
      const std::string& kind = cases[c][i];
      const std::string step = "step" + std::to_string(c) + "-" + std::to_string(i);
      if (kind == "msg") {
        ASSERT_EQ(api->SendXml(Utf8ToCString("<message to='" + CStringToUtf8(self) +
                                             "' type='chat' id='" + step + "'><body>" + step +
                                             "</body></message>")),
                  1);
        expected.push_back(step);
      } else if (kind == "iq") {
        api->SendIq(GetTimeIq(0), MakeDelegate(&rec, &Recorder::IqAnswer), nullptr, kIqTimeoutMs);
        expected.push_back("iq");
      } else {
        // Raw ids depend on the position in the row alone and so repeat between rows. This works
        // because each row is waited for in full before the next one starts.
        api->SendIqRaw(GetTimeIq(0), 900000 + static_cast<int>(i));
        expected.push_back("raw" + std::to_string(i));
      }
    }
    // Stops the test on a shortfall, since late answers would otherwise land in the next row's
    // list.
    ASSERT_TRUE(WaitUntil([&] { return seen.size() >= expected.size(); }))
        << "case " << c << ": " << seen.size() << " of " << expected.size() << " came back";
    EXPECT_EQ(seen, expected) << "case " << c;
  }
}

}  // namespace
