// Common conversations against the development server: the list the server keeps is
// loaded at login and follows the server's pushes; a query answered with an error
// or not at all still lets the login finish at once instead of at its watchdog.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/CCtrl_CmnConversation.h"
#include "im/cmnconv/CProto_CmnConversation.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// Events of modules this test leaves out (messages, server time), reported at login.
struct Events {
  bool prepared = false;
  // Holds one result code for each finished request, in the order the requests finish; a fresh
  // Events per test starts it empty.
  std::vector<int> codes;
  std::vector<std::string> added, deleted;
  // Reports these three data events itself, since the modules that would do so are not registered
  // here; the login's data is only complete once they are in.
  void OnLogin() {
    for (int e : {kDataOfflineMessages, kDataServerTime, kDataMessageUpdate})
      GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
  // Other graphs and other values are ignored, so the flag turns true only when the login graph
  // reports 1. It never turns back, which suits one login per test.
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  void Done(AsyContext*, void* code) { codes.push_back(*static_cast<int*>(code)); }
  // Contacts and rooms land in one list, contacts first, so a test can tell that something was
  // added but not of which kind.
  void Added(std::vector<CString> c, std::vector<CString> r) {
    for (const CString& j : c) added.push_back(U(j));
    for (const CString& j : r) added.push_back(U(j));
  }
  void Deleted(std::vector<CString> c, std::vector<CString> r) {
    for (const CString& j : c) deleted.push_back(U(j));
    for (const CString& j : r) deleted.push_back(U(j));
  }
};

class CmnConvE2eTest : public ::testing::Test {
 protected:
  // Starting a server once per suite saves time; the Reset in SetUp keeps one test's lists and
  // rigged answers from reaching the next.
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    // HOME must point at the temporary directory before the modules are initialised, so that
    // whatever they look up there belongs to this test alone.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true, .contacts = true, .cmnconv = true});
    InitAllModules();
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    ctrl = CCtrl_CmnConversation::Instance();
    // The delegates hold the address of ev, a fixture member. They are connected before any login
    // so that no event is missed, and TearDown shuts the modules down while ev still exists.
    session->OnLogin.Connect(MakeDelegate(&ev, &Events::OnLogin));
    session->OnDataPrepared.Connect(MakeDelegate(&ev, &Events::Prepared));
    ctrl->OnTopAdded.Connect(MakeDelegate(&ev, &Events::Added));
    ctrl->OnTopDeleted.Connect(MakeDelegate(&ev, &Events::Deleted));
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      // Gives the logout up to 5 s to close the connection before the modules go. The result is
      // ignored, so a slow logout does not fail the test.
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Logs alice in; the seconds until the login's data was prepared, or -1.
  double Login() {
    const auto start = std::chrono::steady_clock::now();
    session->Login(u"alice", u"alice123");
    // The 30 s limit lies above the 20 s the tests allow, so a login taking 25 s fails with its
    // time shown instead of as never prepared.
    if (!WaitUntil([&] { return ev.prepared; }, 30000)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::vector<std::string> List() {
    std::vector<TopItem> items;
    ctrl->GetTopList(items);
    std::vector<std::string> out;
    // Each entry reads as kind and name, with 1 for a room and 0 for a contact, as in "0 Bob".
    for (const TopItem& t : items) out.push_back(std::to_string(t.Kind) + " " + U(t.Name));
    return out;
  }
  std::string Room() const { return "dev@" + server->ServiceJid("riduzezezozo"); }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  CCtrl_CmnConversation* ctrl = nullptr;
  Events ev;
};
DevServer* CmnConvE2eTest::server = nullptr;

TEST_F(CmnConvE2eTest, Login_FetchesTheServersList_ThenFollowsItsPushes) {
  Json::Value top;
  top["user"] = "alice";
  // Carol goes in ahead of Bob on purpose: the client's list is expected with the room first and
  // then Bob before Carol, so it cannot just echo this order.
  top["contacts"].append("carol");
  top["contacts"].append("bob");
  top["rooms"].append(Room());
  ASSERT_TRUE(server->Control("POST", "top/set", top)["ok"].asBool());
  ASSERT_GT(Login(), 0) << "login data not prepared";
  EXPECT_EQ(List(), (std::vector<std::string>{"1 开发群", "0 Bob", "0 Carol"}));

  // Removing Bob: the server answers, then pushes the change.
  ctrl->DeleteTopContact(Utf8ToCString(server->UserJid("bob")), MakeDelegate(&ev, &Events::Done));
  // Waits for the push, not the answer. The answer comes first, so its code 0 must already be in
  // ev.codes when the next line looks.
  ASSERT_TRUE(WaitUntil([&] { return !ev.deleted.empty(); }));
  EXPECT_EQ(ev.codes, (std::vector<int>{0}));
  EXPECT_EQ(List(), (std::vector<std::string>{"1 开发群", "0 Carol"}));
  // Adding him back.
  ctrl->AddTopContact(Utf8ToCString(server->UserJid("bob")), MakeDelegate(&ev, &Events::Done));
  ASSERT_TRUE(WaitUntil([&] { return !ev.added.empty(); }));
  EXPECT_EQ(List(), (std::vector<std::string>{"1 开发群", "0 Bob", "0 Carol"}));
  const Json::Value users = server->Control("GET", "top")["users"];
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["user"].asString(), server->UserJid("alice"));
  ASSERT_EQ(users[0]["contacts"].size(), 2u);
  // The server keeps its own order: carol, bob became carol alone, and the re-added bob went to
  // the end, at index 1.
  EXPECT_EQ(users[0]["contacts"][1].asString(), server->UserJid("bob"));
}

TEST_F(CmnConvE2eTest, Login_QueryAnsweredWithError_CompletesPromptly) {
  // Must be set up before Login, because the query is sent during it.
  server->AnswerIqWithError({"wyprivatecontact", "", "queryTopContact", 0});
  const double seconds = Login();
  // A failed login yields -1, which would pass the upper limit below, so it is ruled out first.
  ASSERT_GT(seconds, 0) << "login data not prepared";
  EXPECT_LT(seconds, 20.0);
  EXPECT_TRUE(List().empty());
  // The failed query costs only the list; the session itself stays logged in.
  EXPECT_EQ(session->IsLogin(), 1);
}

TEST_F(CmnConvE2eTest, Login_QueryNeverAnswered_CompletesAtTheRequestTimeOut) {
  server->SilenceIq({"wyprivatecontact", "", "queryTopContact", 0});
  // Shortens the wait to 2000 ms, and has to come after SetUp has initialised the modules and
  // before the login sends the query.
  CProto_CmnConversation::Instance()->SetRequestTimeout(2000);
  const double seconds = Login();
  ASSERT_GT(seconds, 0) << "login data not prepared";
  // The clock starts before the login, so the total cannot be under 2 s if the login really waited
  // for the time-out; less would mean the query was answered or skipped.
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(session->IsLogin(), 1);
}

}  // namespace
