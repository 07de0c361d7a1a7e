// The main window opens public-account and consult chats: alice logged in through the
// login dialog as the program does, bob (the headless program) consults the seed
// customer-service account, and the consultation waits in alice's recent list and
// unread list until she opens it from there; the public account opens the same way.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/e2e/pubchat/PubChatSkin.h"
#include "tests/support/DevServer.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/ConsultChatForm.h"
#include "ui/windows/chat/PublicChatForm.h"

namespace {

DevServer* g_server = nullptr;

void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

void OnLoginShown(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  Pump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

class PubChatOpenersE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice"}, {"bob", "bob123", "13800000002", "", "Bob"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    g_server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override {
    g_server->Reset();
    ASSERT_TRUE(home.isValid());
    UseTestHome(home);
    // As StartProgramModules, with the skin this program opened once.
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, g_server->CertFile().c_str(), nullptr);
    ASSERT_NE(PubChatSkin(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterAllModules();
    CMyApp::Instance()->Start();
    InitAllModules();
    UIAgentImpl::Instance()->SetAgentBundle(AgentBundle::Instance());
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UseServer(*g_server);
    StartUiSingletons();
    CLoginForm::SetShownHook(&OnLoginShown);
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      WaitUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
      delete main;
      main = nullptr;
    }
    Pump();
    StopProgramModules();
  }

  // bob, as the headless program, asks the account one question.
  bool BobConsults(const std::string& account, const std::string& text) {
    QTemporaryDir bobHome;
    QProcess bob;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", bobHome.path());
    env.insert("XDG_DOCUMENTS_DIR", bobHome.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(g_server->CertFile()));
    bob.setProcessEnvironment(env);
    bob.setProcessChannelMode(QProcess::MergedChannels);
    bob.start(ZALVO_PROGRAM, {"--server",
                              QString::fromStdString(g_server->Host() + ":" + std::to_string(g_server->C2sPort())),
                              "--user", "bob", "--password", "bob123", "--send-to",
                              QString::fromStdString(account), "--text", QString::fromStdString(text),
                              "--exit-when-ready"});
    if (!bob.waitForStarted(10000)) return false;
    const bool done = WaitUntil([&] { return bob.state() == QProcess::NotRunning; }, 30000);
    if (!done) bob.kill();
    return done && bob.exitCode() == 0;
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
};

TEST_F(PubChatOpenersE2eTest, Consultation_WaitsUnread_ThenOpensFromTheRecentList) {
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(main->IsWindowVisible());
  const std::string service = "service@wypublic." + g_server->Domain();
  const CString consult = Utf8ToCString(service + "~" + g_server->UserJid("bob"));

  ASSERT_TRUE(BobConsults(service, "Is the printer fixed?"));
  ASSERT_TRUE(WaitUntil([&] { return main->Unread().CountOf(consult) == 1; }, 20000));
  ISkinObjResBase* list = main->Element(u"LisConversation");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(list, consult) != nullptr; }, 5000));
  EXPECT_EQ(CStringToUtf8(DuiGetText(DuiFindChild(DuiFindItem(list, consult), u"StaName", true))),
            "Bob（用户咨询）");

  // A double click on the line opens the consult window, which takes the waiting message.
  DuiSimulateDoubleClick(DuiFindItem(list, consult));
  ASSERT_TRUE(WaitUntil([&] { return CConsultChatForm::FindConsultChatForm(consult) != nullptr; }, 5000));
  CConsultChatForm* form = CConsultChatForm::FindConsultChatForm(consult);
  ASSERT_TRUE(WaitUntil([&] { return form->Module()->IsReadyState() == 1; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return main->Unread().CountOf(consult) == 0; }, 5000));

  // The account itself opens its public-account window by the session's kind.
  main->OpenSession(Utf8ToCString(service));
  ASSERT_TRUE(WaitUntil([&] { return CPublicChatForm::FindPublicChatForm(Utf8ToCString(service)) != nullptr; }, 5000));
  CPublicChatForm* pub = CPublicChatForm::FindPublicChatForm(Utf8ToCString(service));
  ASSERT_TRUE(WaitUntil([&] { return pub->Module()->IsReadyState() == 1; }, 20000));
  EXPECT_EQ(CStringToUtf8(DuiGetText(pub->Element(u"BtnName"))), "Service desk");
}

// 意见反馈: the customer-service account the server lists opens as a chat under its
// name that the user can write in; an account the server does not list (the default
// name where none is configured) is not opened as a dead chat: the user is told.
TEST_F(PubChatOpenersE2eTest, FeedBack_OpensAWritableNamedChat_OrTellsTheAccountIsUnknown) {
  static std::vector<std::string> boxes;
  boxes.clear();
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    boxes.push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
    box->EndDialog(IDCANCEL);
  });
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(main->IsWindowVisible());
  IniFile* config = GetModule<IConfig>()->GetAppConfig();
  const CString unknown = Utf8ToCString("customerservice@wypublic." + g_server->Domain());
  const CString service = Utf8ToCString("service@wypublic." + g_server->Domain());

  // Nothing configured: the default account, which this server does not have.
  config->SetString(u"CustomerService.Jid", u"");
  DuiSimulateClick(main->Element(u"BtnFeedBack"));
  ASSERT_TRUE(WaitUntil([] { return !boxes.empty(); }, 5000)) << "the user was not told";
  EXPECT_NE(boxes[0].find(CStringToUtf8(unknown)), std::string::npos) << boxes[0];
  EXPECT_EQ(CPublicChatForm::FindPublicChatForm(unknown), nullptr);

  // The server's customer service configured: its chat, named, with the input.
  config->SetString(u"CustomerService.Jid", service);
  DuiSimulateClick(main->Element(u"BtnFeedBack"));
  ASSERT_TRUE(WaitUntil([&] { return CPublicChatForm::FindPublicChatForm(service) != nullptr; }, 5000));
  CPublicChatForm* pub = CPublicChatForm::FindPublicChatForm(service);
  ASSERT_TRUE(WaitUntil([&] { return pub->Module()->IsReadyState() == 1; }, 20000));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(CStringToUtf8(DuiGetText(pub->Element(u"BtnName"))), "Service desk");
  EXPECT_TRUE(DuiIsVisible(pub->Module()->Element(u"BtnSend")));
  EXPECT_TRUE(DuiIsEnabled(pub->Module()->Element(u"BtnSend")));
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  DuiSaveWindowPicture(CChatFoundation::FindFoundation(service)->GetSafeHwnd(),
                       CString(ZALVO_SCREENSHOT_DIR "/feedback_chat.png"));
  config->SetString(u"CustomerService.Jid", u"");
  SetMessageBoxShownHook(nullptr);
}

}  // namespace
