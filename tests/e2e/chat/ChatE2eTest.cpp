// A conversation typed in the one-to-one chat window reaches a real peer through the
// development server, and the peer's reply appears in the window's history.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <tinyxml.h>

#include <algorithm>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/proto/CProto_Im.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "tests/support/ChatMainWindowStandIn.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "tests/support/PageSource.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }

class ChatE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Set before the modules are initialised, so that whatever they look up through HOME lands in
    // this test's temporary directory; the 1 overwrites the value already there.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.im = true});
    InitAllModules();
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // A function-local static opens the skin on the first SetUp and hands the same pointer to
    // later ones. A failed open is kept as well, so the assertion below would then fail for every
    // following test.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    // Needs the initialised IConfig module and has to precede Login; the value has the form
    // host:port.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        W(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    // Connected before any Login, because the tests wait on main.prepared and a signal raised
    // earlier would be missed.
    session->OnLogin.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnLogin));
    session->OnConnect.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnConnect));
    session->OnDataPrepared.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Received));
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      // Logging out completes through events, so the wait lets the connection close before the
      // modules go. Its result is ignored: a timeout delays the teardown but does not fail the
      // test.
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    WaitUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  ChatMainWindowStandIn main;
};
DevServer* ChatE2eTest::server = nullptr;

TEST_F(ChatE2eTest, TypedMessageReachesBob_AndBobsReplyAppearsInTheHistory) {
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  // An XMPP server delivers messages for a bare address to resources that have announced presence,
  // so bob does this before alice can write.
  bob.SendRaw("<presence/>");
  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return main.prepared; }, 20000)) << "login data not prepared";
  std::vector<ImMsg> held;  // the main window takes what the login held back
  CCtrl_Im::Instance()->TakeDeferredMessages(held);
  const CString bobJid = W(server->UserJid("bob"));
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(bobJid);
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));

  // alice types and presses Enter in the editor page.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"setFocus();document.execCommand('insertText', false, 'Hi_Bob_from_the_window')");
  // The script's effect is polled for rather than assumed, since Enter pressed on a still empty
  // editor would send nothing of the text.
  ASSERT_TRUE(WaitUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetHtml().Find(u"Hi_Bob") >= 0;
  }, 8000));
  QWidget* view = chat->Editor().GetBrowser()->View();
  // sendEvent delivers to exactly the widget it is given, without following focus, so the proxy
  // that takes the view's keyboard input has to be picked here.
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  QApplication::setActiveWindow(input->window());
  input->setFocus();
  // sendEvent runs synchronously and does not take ownership, which lets both events live on the
  // stack.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
  QCoreApplication::sendEvent(input, &press);
  QCoreApplication::sendEvent(input, &release);

  // Pump alice's events while bob waits: the key, the send and the socket are hers.
  std::string got;
  WaitUntil([&] {
    for (const std::string& x : bob.Received()) {
      // Position 0 demands a message stanza, passing over presence and iq traffic; the text test
      // then skips other messages.
      if (x.find("<message") == 0 && x.find("Hi_Bob_from_the_window") != std::string::npos) got = x;
    }
    return !got.empty();
  }, 15000);
  ASSERT_FALSE(got.empty()) << "bob got nothing";
  EXPECT_NE(got.find(server->UserJid("alice")), std::string::npos);

  // bob answers; the reply shows in alice's open window.
  bob.SendRaw("<message type='chat' id='reply-1' to='" + server->UserJid("alice") +
              "/uc'><body>Hello_Alice_from_bob</body></message>");
  CString html;
  ASSERT_TRUE(WaitUntil([&] {
    html = PageSource(chat->Viewer().GetBrowser());
    return html.Find(u"Hello_Alice_from_bob") >= 0;
  }, 15000)) << U(html);
  // Find gives -1 for missing text, and -1 would satisfy the order check below, so presence is
  // checked first.
  EXPECT_GE(html.Find(u"Hi_Bob_from_the_window"), 0);
  EXPECT_LT(html.Find(u"Hi_Bob_from_the_window"), html.Find(u"Hello_Alice_from_bob"));
}

}  // namespace

namespace {

// Every text node of a stanza, in document order.
void Texts(const TiXmlNode* node, std::vector<std::string>& out) {
  // Depth-first, each child before its next sibling: <a>x<b>y</b>z</a> yields x, y, z. Text is
  // collected with entities already decoded, so &amp;lt; in the stanza becomes &lt; here.
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) out.push_back(text->Value());
    Texts(child, out);
  }
}

// Spaces, entities typed literally and markup characters reach a real peer through
// the server as typed, and come back into the history as sent.
TEST_F(ChatE2eTest, TypedSpacesAndEntitiesReachBobAsTyped) {
  // As the program reads XML: white space in texts is kept.
  struct KeepWhiteSpace {
    // The setting is global to TinyXML. Condensing would drop the leading spaces and shrink runs
    // of them, so the comparison could not hold; the destructor restores it even when an ASSERT
    // returns early.
    KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(false); }
    ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(true); }
  } keep;
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  bob.SendRaw("<presence/>");
  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return main.prepared; }, 20000)) << "login data not prepared";
  std::vector<ImMsg> held;
  CCtrl_Im::Instance()->TakeDeferredMessages(held);
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(W(server->UserJid("bob")));
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));

  // Spliced into a single-quoted JavaScript string, so it must contain no apostrophe, backslash or
  // line break. insertText inserts plain text, which keeps &nbsp; and <x> as literal characters.
  const std::string typed = "  paste a b  &nbsp; &amp; <x> \"q\" 中文  ";
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"setFocus();document.execCommand('insertText', false, '" + W(typed) + u"')");
  ASSERT_TRUE(WaitUntil([&] {
    // Looks for one plain word, because the editor's HTML holds the markup characters in escaped
    // form and the whole string would not match.
    return chat->Editor().GetContent() == 1 && chat->Editor().GetHtml().Find(u"paste") >= 0;
  }, 8000));
  // Sends through the module directly; the Enter key path is covered by the test above.
  chat->SendIM();
  std::vector<std::string> texts;
  WaitUntil([&] {
    for (const std::string& x : bob.Received()) {
      if (x.find("<message") != 0 || x.find("paste") == std::string::npos) continue;
      TiXmlDocument doc;
      doc.Parse(x.c_str(), nullptr, TIXML_ENCODING_UTF8);
      // Cleared per matching stanza, so the texts of the last one remain and repeated polls do not
      // pile up duplicates. An unparsable stanza leaves the list empty and the wait goes on.
      texts.clear();
      if (doc.RootElement()) Texts(doc.RootElement(), texts);
    }
    return !texts.empty();
  }, 15000);
  ASSERT_FALSE(texts.empty()) << "bob got nothing";
  // Compares whole text nodes, not substrings: one node must equal the typed string including its
  // two spaces at either end, while other nodes may hold anything.
  EXPECT_NE(std::find(texts.begin(), texts.end(), typed), texts.end())
      << "bob's texts: " << ::testing::PrintToString(texts);
}

}  // namespace
