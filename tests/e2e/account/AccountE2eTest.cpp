// Account management, the installation rule, the update check and web links against
// a live development server, with the real JSON-RPC, session and XMPP modules.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "core/app/ProcessGlobals.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/accountmanage/CProto_AccountManage.h"
#include "session/loginweb/CProto_LoginWeb.h"
#include "session/proto/ProtocolConstants.h"
#include "session/update/CCtrl_Update.h"
#include "session/update/CProto_Update.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace {

// One answer of any record type, copied out of the callback.
template <class T>
struct Answer {
  // Stays empty until the callback runs, so a missing answer can be told apart from an answer that
  // holds default values.
  std::optional<T> value;
  // The cast from void* is unchecked, so T must be exactly the record type the called method
  // delivers. Copying it here means the test does not depend on how long the record itself lives.
  void On(AsyContext*, void* r) { value = *static_cast<T*>(r); }
  // The delegate is bound to this object's address, so the Answer must stay in place until the
  // call has answered.
  ResultDelegate Delegate() { return MakeDelegate(this, &Answer::On); }
  // Tests assert this before they read value, because dereferencing an empty optional is
  // undefined.
  bool Wait() { return WaitUntil([&] { return value.has_value(); }); }
};

// Runs each test with freshly registered modules and its own HOME against one development server
// shared by the suite. Calls answer through delegates and login results arrive as signals, so the
// helpers turn both into plain return values by waiting for them.
class AccountE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // The server outlives the single test, so it is reset before each one.
    server->Reset();
    ASSERT_TRUE(home.isValid());
    // Set before the modules are created, so that whatever reads HOME from then on sees this
    // test's temporary folder. GoogleTest builds a new fixture object per test, which gives each
    // test a new folder.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({});
    // These come on top of the common client modules and must all be registered before
    // InitAllModules runs.
    RegisterModule<IProto_LoginWeb, CProto_LoginWeb>();
    RegisterModule<ICtrl_AccountManage, CCtrl_AccountManage>();
    RegisterModule<IProto_AccountManage, CProto_AccountManage>();
    RegisterModule<ICtrl_Update, CCtrl_Update>();
    RegisterModule<IProto_Update, CProto_Update>();
    InitAllModules();
    // Lower than the 1.0.1 that the tests expect from the server, so the update check has
    // something to offer.
    SetProgramVersionText(u"1.0.0");
    // These globals belong to the process. Without a fresh value, a ServerVersion or VersionLog
    // left by an earlier test could satisfy a later check.
    GetSessionGlobals() = SessionGlobals{};
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(this, &AccountE2eTest::Login));
    session->OnLoginFail.Connect(MakeDelegate(this, &AccountE2eTest::Fail));
    SetServers(ServerText());
    account = GetModule<IProto_AccountManage>();
  }
  void TearDown() override {
    // Logs out while the modules still exist and gives the connection up to five seconds to close.
    // The result of the wait is ignored, so the teardown below runs either way.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  std::string ServerText() const { return server->Host() + ":" + std::to_string(server->C2sPort()); }
  void SetServers(const std::string& list) {
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr",
                                                       Utf8ToCString(list));
  }
  void Login() { ++logins; }
  void Fail(int code) { fails.push_back(code); }
  // 0 logged in, else the failure code.
  int LogIn(const char16_t* user, const char16_t* password) {
    // Both records are cleared before the attempt, because a test may log in twice: in the
    // password reset test the first try leaves an 8 in fails, which would otherwise end the second
    // wait at once.
    logins = 0;
    fails.clear();
    session->Login(user, password);
    // -100 means that neither signal came in time, which keeps a timeout distinct from 0 and from
    // the failure code the tests expect.
    if (!WaitUntil([&] { return logins > 0 || !fails.empty(); })) return -100;
    return logins > 0 ? 0 : fails[0];
  }
  // Reads the code from the server's control interface, standing in for the text message a user
  // would get. Returns an empty string when the server holds no code for the number.
  std::string CodeFor(const std::string& phone) {
    const Json::Value codes = server->Control("GET", "auth-codes")["codes"];
    return codes.isMember(phone) ? codes[phone]["code"].asString() : std::string();
  }
  // Blocking form of ApplyAuthCode. It uses EXPECT because ASSERT cannot be used in a function
  // that returns a value; on a timeout the test is marked failed and a default answer is returned.
  AccountAnswer Apply(const char16_t* phone, const char16_t* purpose) {
    Answer<AccountAnswer> a;
    account->ApplyAuthCode(phone, u"phone", purpose, u"text", a.Delegate(), nullptr);
    EXPECT_TRUE(a.Wait());
    return a.value.value_or(AccountAnswer{});
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  IProto_AccountManage* account = nullptr;
  int logins = 0;
  std::vector<int> fails;
};
DevServer* AccountE2eTest::server = nullptr;

TEST_F(AccountE2eTest, NewNumber_RegisteredWithCode_ThenLogsIn) {
  const char16_t* phone = u"13900000009";
  Answer<AccountAnswer> known;
  account->IsAuthKeyRegistered(phone, u"phone", known.Delegate(), nullptr);
  ASSERT_TRUE(known.Wait());
  EXPECT_EQ(known.value->Code, 0);
  // Code tells whether the query worked and Value carries its result: 0 here for an unknown
  // number, 1 for a seeded one in the probe test.
  EXPECT_EQ(known.value->Value, 0);

  const AccountAnswer applied = Apply(phone, u"userRegister");
  EXPECT_EQ(applied.Code, 0);
  EXPECT_EQ(applied.Value, 1);
  const std::string code = CodeFor("13900000009");
  ASSERT_EQ(code.size(), 6u);

  Answer<AccountAnswer> wrong;
  // Picks a code that cannot be the real one: 000000 normally, or 111111 if the server happened to
  // issue 000000.
  account->AuthCode(phone, u"phone", code == "000000" ? u"111111" : u"000000", wrong.Delegate(),
                    nullptr);
  ASSERT_TRUE(wrong.Wait());
  EXPECT_EQ(wrong.value->Code, -1);
  EXPECT_EQ(wrong.value->Value, 601);

  Answer<AccountAnswer> right;
  // Checking a code must not use it up, since Register below needs the same one.
  account->AuthCode(phone, u"phone", Utf8ToCString(code), right.Delegate(), nullptr);
  ASSERT_TRUE(right.Wait());
  EXPECT_EQ(right.value->Code, 0);

  Answer<RegisterAnswer> reg;
  // The name mixes Latin and Chinese letters, so the comparison below also covers its encoding on
  // the way to the server and back.
  account->Register(phone, u"Dave 大卫", Utf8ToCString(code), u"dave-pass", reg.Delegate(), nullptr);
  ASSERT_TRUE(reg.Wait());
  ASSERT_EQ(reg.value->Code, 0) << reg.value->Value;
  EXPECT_FALSE(reg.value->UserId.IsEmpty());
  EXPECT_EQ(reg.value->Name, CString(u"Dave 大卫"));

  // The code is used up: registering again with it fails.
  Answer<RegisterAnswer> again;
  account->Register(phone, u"Eve", Utf8ToCString(code), u"x", again.Delegate(), nullptr);
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(again.value->Code, -1);

  EXPECT_EQ(LogIn(phone, u"dave-pass"), 0);
}

TEST_F(AccountE2eTest, ForgottenPassword_ResetWithCode_NewOneLogsIn) {
  const char16_t* phone = u"13800000002";
  EXPECT_EQ(Apply(phone, u"modifyPwd").Code, 0);
  const std::string code = CodeFor("13800000002");
  ASSERT_FALSE(code.empty());

  Answer<ModifyPwdAnswer> bad;
  // Seven characters with a letter at the end, so it cannot match a six-digit code. The real code
  // must still work after this failed attempt.
  account->ModifyPwd(phone, u"999999x", u"bob-new", bad.Delegate(), nullptr);
  ASSERT_TRUE(bad.Wait());
  EXPECT_EQ(bad.value->Code, -1);

  Answer<ModifyPwdAnswer> reset;
  account->ModifyPwd(phone, Utf8ToCString(code), u"bob-new", reset.Delegate(), nullptr);
  ASSERT_TRUE(reset.Wait());
  ASSERT_EQ(reset.value->Code, 0);
  EXPECT_EQ(reset.value->UserId, CString(u"bob"));

  // The old password has to be refused with code 8 before the new one is tried; otherwise a reset
  // that left both valid would pass.
  EXPECT_EQ(LogIn(phone, u"bob123"), 8);
  EXPECT_EQ(LogIn(phone, u"bob-new"), 0);
}

TEST_F(AccountE2eTest, UnknownNumber_CannotGetAResetCode) {
  const AccountAnswer applied = Apply(u"13700000000", u"modifyPwd");
  EXPECT_EQ(applied.Code, -1);
  EXPECT_NE(applied.Value, 0);
  // Looks at the server side too: the refused request must not have left a code behind.
  EXPECT_TRUE(CodeFor("13700000000").empty());
}

TEST_F(AccountE2eTest, Probe_FirstHostDead_SecondBecomesTheServer) {
  SetServers("127.0.0.254:5222;" + ServerText());
  Answer<AccountAnswer> known;
  account->IsAuthKeyRegistered(u"13800000001", u"phone", known.Delegate(), nullptr);
  ASSERT_TRUE(known.Wait());
  EXPECT_EQ(known.value->Code, 0);
  EXPECT_EQ(known.value->Value, 1);
  const auto* proto = static_cast<CProto_AccountManage*>(account);
  // Only the host is taken from the list entry. The entry's own port is for XMPP, while the RPC
  // address uses 9090.
  EXPECT_EQ(CStringToUtf8(proto->RpcUrl()),
            "http://" + server->Host() + ":9090/plugins/rodiruvid/jsonrpc");
  EXPECT_EQ(CStringToUtf8(GetModule<IData_UserSession>()->GetServerInfo().CurrentServerAddr),
            server->Host());
}

// A tiny JSON-RPC peer that comes up after the first probe failed.
class LatePeer : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    // The body is read to its end but not examined; every request gets the same answer, including
    // the fixed id.
    std::string body((std::istreambuf_iterator<char>(request.stream())),
                     std::istreambuf_iterator<char>());
    response.setContentType("application/json");
    response.send() << "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{\"isRegistered\":true}}";
  }
};
class LatePeerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // The Poco server deletes the handler once the request is done, so a plain new is right here.
    return new LatePeer;
  }
};

TEST_F(AccountE2eTest, Probe_NoServerAnswered_ProbesAgainOnTheNextCall) {
  const std::string host = "127.0.0.77";
  SetServers(host + ":5222");
  Answer<AccountAnswer> first;
  account->IsAuthKeyRegistered(u"1", u"phone", first.Delegate(), nullptr);
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.value->Code, -1);

  // Opened only after the first call has failed, on the port where the client sends its RPC calls.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(host, 9090));
  // The server takes ownership of both the factory and the parameters.
  Poco::Net::HTTPServer peer(new LatePeerFactory, socket, new Poco::Net::HTTPServerParams);
  peer.start();
  Answer<AccountAnswer> second;
  // The server list has not changed since the failed call, so success here shows that a failed
  // probe is not remembered as final.
  account->IsAuthKeyRegistered(u"1", u"phone", second.Delegate(), nullptr);
  ASSERT_TRUE(second.Wait());
  peer.stop();
  EXPECT_EQ(second.value->Code, 0);
  EXPECT_EQ(second.value->Value, 1);
}

TEST_F(AccountE2eTest, ServerFailures_ReachTheCaller) {
  Json::Value error(Json::objectValue);
  error["mode"] = "error";
  error["error"]["code"] = 500;
  error["error"]["message"] = "server error";
  // An error object from the server is split up: its code 500 arrives in Value and its text in
  // Message, while Code is just -1.
  server->SetRpcRule("utils.client.authCode", error);
  Answer<AccountAnswer> failed;
  account->AuthCode(u"13800000001", u"phone", u"1", failed.Delegate(), nullptr);
  ASSERT_TRUE(failed.Wait());
  EXPECT_EQ(failed.value->Code, -1);
  EXPECT_EQ(failed.value->Value, 500);
  EXPECT_EQ(failed.value->Message, CString(u"server error"));

  Json::Value garbage(Json::objectValue);
  garbage["mode"] = "raw";
  // A reply that cannot be parsed must still reach the delegate as a failure, not leave the caller
  // waiting.
  garbage["body"] = "<html>not json";
  server->SetRpcRule("org.user.register", garbage);
  Answer<RegisterAnswer> reg;
  account->Register(u"13900000001", u"x", u"1", u"p", reg.Delegate(), nullptr);
  ASSERT_TRUE(reg.Wait());
  EXPECT_EQ(reg.value->Code, -1);
}

TEST_F(AccountE2eTest, InstallationRuleAndGeneralConfig_ReadTheSeedValues) {
  Answer<bool> rule;
  account->QueryInstallation(rule.Delegate(), nullptr);
  ASSERT_TRUE(rule.Wait());
  EXPECT_FALSE(*rule.value);  // offered, not forced
  EXPECT_EQ(GetUpdateInformation().LatestVersion, CString(u"1.0.1"));
  EXPECT_EQ(GetUpdateInformation().VersionLogLines.size(), 3u);

  Json::Value forced(Json::objectValue);
  // Changes just this field of the release, which turns the rule's answer from false to true.
  forced["extControl"] = "force";
  server->Control("POST", "release", forced);
  Answer<bool> forcedRule;
  account->QueryInstallation(forcedRule.Delegate(), nullptr);
  ASSERT_TRUE(forcedRule.Wait());
  EXPECT_TRUE(*forcedRule.value);

  Answer<GeneralConfigAnswer> config;
  account->GetGeneralConfig({u"web.serviceLicense.url"}, config.Delegate(), nullptr);
  ASSERT_TRUE(config.Wait());
  ASSERT_EQ(config.value->Code, 0);
  ASSERT_EQ(config.value->Properties.size(), 1u);
  EXPECT_EQ(config.value->Properties[0].first, CString(u"web.serviceLicense.url"));
  EXPECT_FALSE(config.value->Properties[0].second.IsEmpty());
}

TEST_F(AccountE2eTest, UpdateCheckAndWebLinks_AfterLogin) {
  ASSERT_EQ(LogIn(u"13800000001", u"alice123"), 0);
  bool told = false, flag = false;
  // told separates "no report yet" from a report of false, which flag alone could not do.
  CCtrl_Update::Instance()->SetMainWindowSink([&](bool available) {
    told = true;
    flag = available;
  });
  GetModule<ICtrl_Update>()->CheckUpdate();
  ASSERT_TRUE(WaitUntil([&] { return told; }));
  EXPECT_TRUE(flag);
  EXPECT_EQ(GetSessionGlobals().ServerVersion, CString(u"1.0.1"));
  EXPECT_EQ(GetSessionGlobals().VersionLog.size(), 3u);

  Json::Value empty(Json::objectValue);
  empty["version"] = "";
  server->Control("POST", "release", empty);
  // flag is still true from the first check, so the test must wait for a new report before it
  // reads flag again.
  told = false;
  GetModule<ICtrl_Update>()->CheckUpdate();
  ASSERT_TRUE(WaitUntil([&] { return told; }));
  EXPECT_FALSE(flag);

  Answer<LinkResult> portal;
  GetModule<IProto_LoginWeb>()->GetLoginUrl(portal.Delegate(), nullptr);
  ASSERT_TRUE(portal.Wait());
  EXPECT_EQ(portal.value->Code, 0);
  EXPECT_NE(CStringToUtf8(portal.value->Url).find("/portal/login?user=alice"), std::string::npos);

  Answer<LinkResult> news;
  // The account holds characters that are special in XML and in URLs. Each must arrive
  // percent-encoded exactly once: < as %3C, & as %26, ' as %27 and > as %3E. A bare & would end
  // the account parameter early.
  GetModule<IProto_LoginWeb>()->GetNewsPageUrl(u"pa<&'>1", news.Delegate(), nullptr);
  ASSERT_TRUE(news.Wait());
  EXPECT_EQ(news.value->Code, 0);
  EXPECT_NE(CStringToUtf8(news.value->Url).find("news?account=pa%3C%26%27%3E1"), std::string::npos);
}

}  // namespace
