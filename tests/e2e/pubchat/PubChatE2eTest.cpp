// Public-account chats and consultations against the development server. alice (in
// this process) serves the seed customer-service account "service": a visitor's
// question reaches her as a consultation, her consult window shows the visitor's card
// beside the conversation, and her answer reaches the visitor as coming from the
// account. Her public-account windows take input only where the account is
// interactive, following the server's changes; the server refuses what a window
// would not offer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/e2e/pubchat/PubChatSkin.h"
#include "tests/support/ChatMainWindowStandIn.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/PageSource.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/ConsultChatForm.h"
#include "ui/windows/chat/PublicChatForm.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }

// The window's picture, drawn through X (only under xvfb-run with QT_QPA_PLATFORM=xcb).
// The window's place on the screen once it has settled: what was queued has run and
// a second grab after that shows the same as the one before.
void Shoot(CDialog* window, const char* name) {
  // On any other platform the function returns without a picture and records no failure, so the
  // tests' other checks run the same with or without a display server.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const RECT r = window->GetWindowRect();
  QElapsedTimer t;
  t.start();
  // Starts as a null image, so the first grab can never end the loop: at least two grabs, with a
  // flush of the queue between them, have to agree.
  QImage before;
  for (;;) {
    // A fatal failure here or at the time limit leaves only this function; the calling test is
    // marked failed but carries on with its next statement.
    ASSERT_TRUE(FlushPosted()) << "a marker posted before the picture was not handled";
    const QImage now = QGuiApplication::primaryScreen()
                           ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
                           .toImage();
    // Two failed grabs would both be null and compare equal, so a null image never counts as
    // settled.
    if (!now.isNull() && now == before) break;
    ASSERT_LT(t.elapsed(), 15000) << name << " did not settle";
    before = now;
  }
  before.save(QString(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// Stands in for the main window and keeps a copy of each incoming message. The list only grows
// during a test, so a test can look for a message that arrived before it began to wait.
struct Seen : ChatMainWindowStandIn {
  std::vector<ImMsg> messages;
  void Got(const ImMsg& m) {
    messages.push_back(m);
    Received(m);
  }
};

// One server serves the whole suite, while the client's modules, agents and home directory are set
// up anew for each test. Logging alice in is a separate step, because one test needs only the
// server and a bare XMPP peer.
class PubChatE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    // The consultation test relies on bob's values here: "13800000002" comes back in the visitor
    // card's account row and "Bob" as its name row and window title.
    o.users = {{"alice", "alice123", "13800000001", "", "Alice"},
               {"bob", "bob123", "13800000002", "", "Bob"},
               {"carol", "carol123", "13800000003", "", "Carol"}};
    // Taken from the client's own constant, so that server and client agree on the stanza
    // namespaces.
    o.nsBase = CStringToUtf8(kNamespaceBase);
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    // The last argument replaces a HOME that is already set. The directory belongs to the fixture
    // and is removed only when the fixture is destroyed, which is after TearDown has shut the
    // modules down.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true, .im = true, .contacts = true});
    InitAllModules();
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    ASSERT_NE(PubChatSkin(), nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    // Address and port come from the running server, and must be in the configuration before Login
    // connects.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr", W(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    // The three login handlers are named through the base class, so the object is passed as the
    // base too; Got is Seen's own method and takes the object itself.
    ChatMainWindowStandIn* main = &seen;
    session->OnLogin.Connect(MakeDelegate(main, &ChatMainWindowStandIn::OnLogin));
    session->OnConnect.Connect(MakeDelegate(main, &ChatMainWindowStandIn::OnConnect));
    session->OnDataPrepared.Connect(MakeDelegate(main, &ChatMainWindowStandIn::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &Seen::Got));
    // The directory and presence events reach the consult windows as in the program.
    OrgAgent::Instance();
    SubscribeAgent::Instance();
    CConsultChatForm::ConnectSignals();
  }
  // Takes things down in the reverse of their set-up: signals, connection, windows and browsers,
  // then the agents, and the modules last. The results of the waits are not checked, so a timeout
  // here delays the teardown but does not fail the test.
  void TearDown() override {
    CConsultChatForm::DisconnectSignals();
    // The test of the server's refusals never logs alice in, so there may be no connection to
    // close.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    WaitUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
    WaitUntil([] {
      // Objects released with deleteLater go away only when their DeferredDelete event is
      // delivered. This delivers those events for all objects on each round, and the wait ends
      // once no browser is left.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return OpenBrowsers().empty();
    }, 10000);
    OrgAgent::DestroyInstance();
    SubscribeAgent::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  void Login() {
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; }, 30000)) << "login data not prepared";
    std::vector<ImMsg> held;  // the main window takes what the login held back
    // The list is local and dropped on return, so messages taken here do not appear in
    // seen.messages.
    CCtrl_Im::Instance()->TakeDeferredMessages(held);
  }
  // Builds the full address from the short name the control requests use: "service" becomes
  // "service@wypublic." followed by the server's domain.
  std::string Account(const std::string& node) const { return node + "@wypublic." + server->Domain(); }
  bool Known(const std::string& account) {
    PublicAccountInfo info;
    return CCtrl_PublicAccount::Instance()->GetPublicAccount(W(account), info) == 1;
  }
  // Changes one property of an account at the server, for example {"account": "service",
  // "interactive": false}. It does not wait for the client to notice; callers poll the window for
  // that.
  void Update(const std::string& node, const char* key, const Json::Value& value) {
    Json::Value body;
    body["account"] = node;
    body[key] = value;
    server->Control("POST", "public/update", body);
  }
  // Polls the page until the text shows up. After a timeout it still returns the last source read,
  // so callers must search the result again; a position of 0 or more means found.
  static CString ViewerHtml(CChatModule_IM* chat, const CString& needle, int timeoutMs = 15000) {
    CString html;
    WaitUntil([&] {
      html = PageSource(chat->Viewer().GetBrowser());
      return html.Find(needle) >= 0;
    }, timeoutMs);
    return html;
  }
  // Reads the visitor card as displayed, one string per list row with label and value together,
  // such as "名称：Bob".
  static std::vector<std::string> Rows(CConsultChatForm* form) {
    std::vector<std::string> out;
    ISkinObjResBase* list = form->Element(u"LisUser");
    for (int i = 0; i < DuiGetCount(list); ++i)
      out.push_back(U(DuiGetText(DuiFindChild(DuiGetItem(list, i), u"StaUser", true))));
    return out;
  }

  // Static because the suite-level set-up and tear-down have no fixture object to work on.
  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  Seen seen;
};
DevServer* PubChatE2eTest::server = nullptr;

TEST_F(PubChatE2eTest, PublicWindow_TypingOnlyWhereTheAccountIsInteractive) {
  Login();
  const std::string service = Account("service"), notice = Account("notice");
  // Both accounts must have reached the client before their windows are opened.
  ASSERT_TRUE(WaitUntil([&] { return Known(service) && Known(notice); }, 15000));

  CPublicChatForm* open = CPublicChatForm::ShowPublicChatForm(W(service));
  CChatModule_IM* chat = open->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));
  EXPECT_EQ(U(DuiGetText(open->Element(u"BtnName"))), "Service desk");
  EXPECT_EQ(U(DuiGetText(open->Element(u"StaDescribe"))), "IT 服务台");
  EXPECT_EQ(chat->InputEnabled(), 1);
  EXPECT_EQ(chat->Features(), 7);
  EXPECT_TRUE(DuiIsEnabled(chat->Element(u"BtnSend")));
  EXPECT_TRUE(DuiIsVisible(chat->Element(u"StaMove")));
  // The whole name fits the title.
  EXPECT_GE(DuiGetRect(open->Element(u"BtnName")).Width(),
            DuiMeasureText(open->Element(u"BtnName"), u"Service desk"));
  Json::Value welcome;
  welcome["account"] = "service";
  welcome["text"] = "Welcome_to_the_service_desk";
  server->Control("POST", "public/broadcast", welcome);
  // The broadcast travels through the server and then into the page, hence the polling rather than
  // a single read.
  EXPECT_GE(ViewerHtml(chat, u"Welcome_to_the_service_desk").Find(u"Welcome_to_the_service_desk"),
            0);
  Shoot(CChatFoundation::FindFoundation(W(service)), "public_chat_interactive");

  CPublicChatForm* closed = CPublicChatForm::ShowPublicChatForm(W(notice));
  CChatModule_IM* readOnly = closed->Module();
  ASSERT_TRUE(WaitUntil([&] { return readOnly->IsReadyState() == 1; }, 20000));
  EXPECT_EQ(U(DuiGetText(closed->Element(u"BtnName"))), "通知公告");
  EXPECT_EQ(readOnly->InputEnabled(), 0);
  EXPECT_EQ(readOnly->Features(), 0);
  EXPECT_FALSE(DuiIsEnabled(readOnly->Element(u"BtnSend")));
  EXPECT_FALSE(DuiIsEnabled(readOnly->Element(u"CkbSound")));
  EXPECT_FALSE(DuiIsVisible(readOnly->Element(u"StaMove")));
  EXPECT_EQ(DuiGetRect(readOnly->Element(u"UifEdit")).Height(), CPublicChatForm::kNoInputHeight);

  // A broadcast of the read-only account shows in its window.
  Json::Value cast;
  cast["account"] = "notice";
  cast["text"] = "Office_closed_on_Friday";
  server->Control("POST", "public/broadcast", cast);
  const CString html = ViewerHtml(readOnly, u"Office_closed_on_Friday");
  EXPECT_GE(html.Find(u"Office_closed_on_Friday"), 0);
  Shoot(CChatFoundation::FindFoundation(W(notice)), "public_chat_readonly");

  // The server turns the customer service read-only, then back: the window follows.
  Update("service", "interactive", false);
  // The window opened at the start is watched, not a new one, so this shows that an open window
  // follows the change.
  ASSERT_TRUE(WaitUntil([&] { return chat->InputEnabled() == 0; }, 15000));
  EXPECT_EQ(chat->Features(), 0);
  EXPECT_FALSE(DuiIsEnabled(chat->Element(u"BtnSend")));
  Update("service", "interactive", true);
  ASSERT_TRUE(WaitUntil([&] { return chat->InputEnabled() == 1; }, 15000));
  EXPECT_TRUE(DuiIsEnabled(chat->Element(u"BtnSend")));

  // The customer-service account without a description of its own shows the hotline.
  IniFile* app = GetModule<IConfig>()->GetAppConfig();
  // Both settings are in place before the description is emptied, so they are there when the
  // window works out its text in response to that change.
  ASSERT_TRUE(app->SetString(u"CustomerService.Jid", W(service)));
  ASSERT_TRUE(app->SetString(u"CustomerService.Hotline", u"400-800-1234"));
  Update("service", "description", "");
  // Waits for any text other than the old one and compares afterwards, so a wrong text is reported
  // as it stands instead of as a timeout.
  ASSERT_TRUE(WaitUntil([&] { return U(DuiGetText(open->Element(u"StaDescribe"))) != "IT 服务台"; }, 15000));
  EXPECT_EQ(U(DuiGetText(open->Element(u"StaDescribe"))),
            "客服热线：400-800-1234（每天9:00-18:00），在线客服（7×24）。");
  Update("service", "description", "IT 服务台");
  // The Jid setting is still in force here, so this also shows that an account's own description
  // takes precedence over the hotline text.
  ASSERT_TRUE(WaitUntil([&] { return U(DuiGetText(open->Element(u"StaDescribe"))) == "IT 服务台"; }, 15000));
  app->SetString(u"CustomerService.Jid", u"");

  // No longer followed: the account is gone from the window.
  Json::Value who;
  who["account"] = "notice";
  who["user"] = "alice";
  server->Control("POST", "public/unsubscribe", who);
  // An empty title is the sign that the account has gone; the input state was 0 already and must
  // stay so.
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(closed->Element(u"BtnName")).IsEmpty(); }, 15000));
  EXPECT_EQ(readOnly->InputEnabled(), 0);
  who["account"] = "notice";
  server->Control("POST", "public/subscribe", who);
}

// Sends raw stanzas as bob, past every check the client's windows make, so the refusals can come
// only from the server.
TEST_F(PubChatE2eTest, Server_RefusesWhatTheWindowsWouldNotOffer) {
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  bob.SendRaw("<presence/>");
  // An error reply carries the id of the message it refuses. Each attempt has its own id, so a
  // late error for one cannot be taken for another's.
  auto errorOf = [&](const std::string& id) {
    return bob.WaitForStanza([&](const gloox::Tag& t) {
      return t.name() == "message" && t.findAttribute("id") == id && t.findAttribute("type") == "error";
    }, 5000);
  };
  // A message to an account that takes none.
  bob.SendRaw("<message type='chat' id='q1' to='" + Account("notice") + "'><body>hello</body></message>");
  EXPECT_NE(errorOf("q1").find("not-allowed"), std::string::npos);
  // A question to an account bob does not follow (made interactive for this).
  Update("news", "interactive", true);
  bob.SendRaw("<message type='chat' id='q2' to='" + Account("news") + "'><body>hello</body></message>");
  EXPECT_NE(errorOf("q2").find("forbidden"), std::string::npos);
  // Switched back only after the reply has come, so the question is judged while the account is
  // still interactive.
  Update("news", "interactive", false);
  // An answer in the account's name from someone who does not serve it.
  bob.SendRaw("<message type='chat' id='q3' to='" + Account("service") + "'><body>I am staff</body>"
              "<wyEvent xmlns='" + server->Namespace("/ruv/public") + "'><consultResp askerJID='" +
              server->UserJid("carol") + "'/></wyEvent></message>");
  EXPECT_NE(errorOf("q3").find("forbidden"), std::string::npos);
  // None of them was kept.
  const Json::Value archive = server->Control("GET", "im-archive")["archive"];
  for (const Json::Value& e : archive) {
    const std::string id = e["id"].asString();
    EXPECT_TRUE(id != "q1" && id != "q2" && id != "q3") << archive.toStyledString();
  }
}

TEST_F(PubChatE2eTest, Consultation_VisitorCardAndTheConversationBothWays) {
  Login();
  const std::string service = Account("service");
  // A consultation's session id joins the account and the visitor's address with "~". The same
  // value identifies the incoming message, the window to open and its frame.
  const CString consult = W(service + "~" + server->UserJid("bob"));
  // bob runs as a client of his own that asks the question at once; printing messages is what
  // later lets the test read alice's answer from his output.
  ProgramClient bob(*server, "bob", "bob123",
                    {"--send-to", service, "--text", "Question_from_the_visitor", "--print-messages"});
  ASSERT_FALSE(bob.WaitForLine("delivered:", 30000).empty()) << bob.Output();
  ASSERT_TRUE(WaitUntil([&] {
    for (const ImMsg& m : seen.messages)
      if (m.SessionId == consult) return true;
    return false;
  }, 15000)) << "alice got no consultation";

  // Opened only after the question has arrived, so the viewer has to show a message older than the
  // window.
  CConsultChatForm* form = CConsultChatForm::ShowConsultChatForm(consult);
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));
  EXPECT_GE(ViewerHtml(chat, u"Question_from_the_visitor").Find(u"Question_from_the_visitor"), 0);
  // The card, once the visitor's record has come.
  ASSERT_TRUE(WaitUntil([&] { return Rows(form).size() >= 3; }, 15000))
      << ::testing::PrintToString(Rows(form));
  const std::vector<std::string> rows = Rows(form);
  EXPECT_EQ(rows.front(), "名称：Bob");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "账号：13800000002"), rows.end())
      << ::testing::PrintToString(rows);
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Bob");
  EXPECT_EQ(chat->InputEnabled(), 1);

  // alice answers in the account's name; the visitor gets it from the account.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"setFocus();document.execCommand('insertText', false, 'Answer_from_the_staff')");
  // The script's effect on the page is not assumed to be immediate: the content is requested again
  // each round, and the HTML is read only when that request returned 1. Sending earlier could send
  // an empty editor.
  ASSERT_TRUE(WaitUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetHtml().Find(u"Answer_from") >= 0;
  }, 8000));
  chat->SendIM();
  EXPECT_GE(ViewerHtml(chat, u"Answer_from_the_staff").Find(u"Answer_from_the_staff"), 0);
  const std::string got = bob.WaitForLine("received:", "Answer_from_the_staff", 30000);
  ASSERT_FALSE(got.empty()) << bob.Output();
  // The sender must be the account and not alice, who actually wrote the answer.
  EXPECT_NE(got.find("from=" + service), std::string::npos) << got;
  // The trailing space ends the value, so a session id of the form account~visitor would not
  // match: bob sees an ordinary chat with the account.
  EXPECT_NE(got.find("session=" + service + " "), std::string::npos) << got;
  Shoot(CChatFoundation::FindFoundation(consult), "consult_chat");
}

}  // namespace
