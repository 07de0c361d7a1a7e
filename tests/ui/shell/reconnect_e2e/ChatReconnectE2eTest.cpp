// The windowed client across a reconnection, as a person uses it on a private X server:
// a chat opened with Alt+Z from bob's waiting message keeps showing what bob sends after
// the connection came back (the server killed and started again, or the connection
// dropped with the server left running), and so does a chat opened after it; a message
// for a closed chat waits in the unread list as before. A message sent while the link
// has stopped passing data shows pending, and failed with its resend once the link is
// declared dead; the server, going on, takes it, and the reconnection clears the failure.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "im/proto/CProto_Im.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/xmpp/Xamvo.h"
#include "platform/xmpp/XamvoConnection.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/PageSource.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/XKeyClient.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/tray/TrayIcon.h"
#include "ui/shell/uiagents/SessionNoticeAgent.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

DevServer* g_reconnectServer = nullptr;

// Counts the session's connections and losses.
struct ConnectionLog {
  int connections = 0;
  int losses = 0;
  void OnConnect() { ++connections; }
  void OnLoss(int) { ++losses; }
};

void LogInAsAlice(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

class ChatReconnectE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"}, SeedNames::kHan);
    // An address no other server takes while this one is down.
    const int pid = static_cast<int>(getpid());
    o.address = "127.0." + std::to_string(100 + pid % 100) + "." + std::to_string(1 + pid / 100 % 250);
    g_reconnectServer = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete g_reconnectServer;
    g_reconnectServer = nullptr;
  }

  void SetUp() override {
    g_reconnectServer->Reset();
    // A receipt's own time-out outlasts every wait here: what settles a message held
    // across an outage is the reconnection.
    CProto_Im::SetReceiptTiming(600000, 600000);
    ASSERT_TRUE(StartWindowedProgram(*g_reconnectServer, home));
    SessionNoticeAgent::SetReconnectDelayForTests(300);
    CLoginForm::SetShownHook(&LogInAsAlice);
    bob = Utf8ToCString(g_reconnectServer->UserJid("bob"));
    auto* session = GetModule<ICtrl_UserSession>();
    session->OnConnect.Connect(MakeDelegate(&log, &ConnectionLog::OnConnect));
    session->OnDisConnect.Connect(MakeDelegate(&log, &ConnectionLog::OnLoss));
  }
  void TearDown() override {
    CProto_Im::ResetReceiptTiming();
    CLoginForm::SetShownHook(nullptr);
    SessionNoticeAgent::SetReconnectDelayForTests(SessionNoticeAgent::kReconnectMs);
    if (auto* session = GetModule<ICtrl_UserSession>()) {
      session->OnConnect.Disconnect(MakeDelegate(&log, &ConnectionLog::OnConnect));
      session->OnDisConnect.Disconnect(MakeDelegate(&log, &ConnectionLog::OnLoss));
    }
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    // What the windows' going posted is handled before the modules stop.
    EXPECT_TRUE(FlushPosted()) << "a marker posted after the windows went was not handled";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StopProgramModules();
  }

  bool OpenMain() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    return main->Create() && WaitUntil([&] { return main->IsWindowVisible(); }, 20000);
  }

  // bob, as a separate headless client, sends alice a text.
  bool BobSends(const std::string& text) {
    QTemporaryDir bobHome;
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", bobHome.path());
    env.insert("XDG_DOCUMENTS_DIR", bobHome.path());
    env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(g_reconnectServer->CertFile()));
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    const std::string server = g_reconnectServer->Host() + ":" + std::to_string(g_reconnectServer->C2sPort());
    other.start(ZALVO_PROGRAM, {"--server", QString::fromStdString(server), "--user", "13800000002", "--password",
                                "bob123", "--send-to", "alice", "--text", QString::fromStdString(text),
                                "--exit-when-ready"});
    if (!other.waitForStarted(10000)) return false;
    const bool done = WaitUntil([&] { return other.state() == QProcess::NotRunning; }, 30000);
    if (!done) other.kill();
    return done && other.exitCode() == 0;
  }

  // The session up again after a loss (the connection count grew past `before`).
  bool Reconnected(int before) {
    auto* session = GetModule<ICtrl_UserSession>();
    return WaitUntil([&] { return log.connections > before && session->IsConnected(); }, 30000);
  }

  // bob's text waits in the unread list; Alt+Z, pressed as the user does, opens it.
  CChatModule_IM* OpenWaitingChatWithAltZ(const std::string& text) {
    if (!BobSends(text)) {
      ADD_FAILURE() << "bob did not send " << text;
      return nullptr;
    }
    if (!WaitUntil([&] { return main->Unread().CountOf(bob) == 1; }, 20000)) {
      ADD_FAILURE() << "not waiting: " << text << ", unread " << main->Unread().CountOf(bob);
      return nullptr;
    }
    XKeyClient user;
    user.Press({kXkAltL, 'z'});
    CChatModule_IM* chat = nullptr;
    if (!WaitUntil([&] { return (chat = FindChatModule(bob)) != nullptr; }, 10000)) {
      ADD_FAILURE() << "Alt+Z opened no chat";
      return nullptr;
    }
    if (!Shows(chat, text)) {
      ADD_FAILURE() << "the chat does not show " << text << " (ready " << chat->IsReadyState() << "): "
                    << CStringToUtf8(PageSource(chat->Viewer().GetBrowser()));
      return nullptr;
    }
    return chat;
  }

  // The chat's page shows the text (it reaches the page within the wait).
  static bool Shows(CChatModule_IM* chat, const std::string& text, int timeoutMs = 20000) {
    const CString needle = Utf8ToCString(text);
    return WaitUntil([&] {
      return chat->IsReadyState() == 1 && PageSource(chat->Viewer().GetBrowser()).Find(needle) >= 0;
    }, timeoutMs);
  }

  // The chat window's close button, clicked through the pointer.
  void CloseChatWithThePointer(CChatModule_IM* chat) {
    auto* form = dynamic_cast<CSingleChatForm*>(CDialog::FromHandle(chat->Window()));
    ASSERT_NE(form, nullptr);
    ISkinObjResBase* close = DuiFindChild(form->Element(u"UifSysMenu"), u"BtnClose", false);
    ASSERT_NE(close, nullptr);
    const RECT r = DuiGetScreenRect(close);
    XKeyClient user;
    user.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(WaitUntil([&] { return FindChatModule(bob) == nullptr; }, 10000));
  }

  // Across one loss: the open chat shows bob's next text at once and marks nothing
  // unread; closed, a text waits in the unread list; opened again after the loss, it
  // shows what comes next.
  void ExpectChatsFollowAcross(const std::string& tag, const std::function<void()>& lose) {
    CChatModule_IM* chat = OpenWaitingChatWithAltZ(tag + "_before");
    ASSERT_NE(chat, nullptr);
    const int connections = log.connections, losses = log.losses;
    lose();
    ASSERT_TRUE(WaitUntil([&] { return log.losses > losses; }, 20000));
    ASSERT_TRUE(Reconnected(connections));
    ASSERT_TRUE(BobSends(tag + "_to_the_open_chat"));
    EXPECT_TRUE(Shows(chat, tag + "_to_the_open_chat"));
    EXPECT_EQ(main->Unread().CountOf(bob), 0);
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    DuiSaveWindowPicture(chat->Window(), CString(ZALVO_SCREENSHOT_DIR "/chat_after_" + tag + ".png"));

    CloseChatWithThePointer(chat);
    chat = OpenWaitingChatWithAltZ(tag + "_while_closed");
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(BobSends(tag + "_to_the_chat_opened_after"));
    EXPECT_TRUE(Shows(chat, tag + "_to_the_chat_opened_after"));
    EXPECT_EQ(main->Unread().CountOf(bob), 0);
    CloseChatWithThePointer(chat);
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
  CString bob;
  ConnectionLog log;
};

TEST_F(ChatReconnectE2eTest, ServerKilledAndRestarted_ChatsShowArrivingMessages) {
  ASSERT_TRUE(OpenMain());
  ExpectChatsFollowAcross("killed", [this] {
    const int losses = log.losses;
    g_reconnectServer->Kill();
    // Down until the loss and two reconnection attempts after it have failed.
    EXPECT_TRUE(WaitUntil([&] { return log.losses >= losses + 3; }, 20000))
        << "losses while the server was down: " << log.losses - losses;
    g_reconnectServer->Restart();
  });
}

TEST_F(ChatReconnectE2eTest, ConnectionDroppedServerLeftRunning_ChatsShowArrivingMessages) {
  ASSERT_TRUE(OpenMain());
  ExpectChatsFollowAcross("dropped", [] {
    ASSERT_EQ(g_reconnectServer->DropUser("alice", "abrupt"), 1);
  });
}

// The server stops passing data (its process stopped, the TCP connection left open): a
// message sent then shows pending beside its bubble, and once the keep-alive declares
// the link dead, failed, with the notice and its 重新发送.
TEST_F(ChatReconnectE2eTest, LinkStopsPassingData_MessageSentMeanwhile_ShowsPendingThenFailed) {
  const int keepAlive = XamvoKeepAliveMs();
  Xamvo_SetKeepAlive(3000);
  struct Restore {
    int ms;
    ~Restore() { Xamvo_SetKeepAlive(ms); }
  } restore{keepAlive};
  ASSERT_TRUE(OpenMain());
  CChatModule_IM* chat = OpenWaitingChatWithAltZ("dead_link_before");
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return chat->Editor().GetLoadedState() == 1; }, 20000))
      << "the editor did not load within 20 s";
  auto* form = dynamic_cast<CSingleChatForm*>(CDialog::FromHandle(chat->Window()));
  ASSERT_NE(form, nullptr);

  const int losses = log.losses;
  ASSERT_EQ(kill(g_reconnectServer->Pid(), SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{g_reconnectServer->Pid()};

  chat->Editor().InsertHtmlAtCaret(u"sent_while_dead");
  ISkinObjResBase* send = form->Element(u"BtnSend");
  ASSERT_NE(send, nullptr);
  const RECT r = DuiGetScreenRect(send);
  XKeyClient user;
  user.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(Shows(chat, "sent_while_dead")) << "the message was not sent";
  EXPECT_TRUE(Shows(chat, "state=\"pending\"", 5000))
      << "no pending mark: " << CStringToUtf8(PageSource(chat->Viewer().GetBrowser()));
  ASSERT_TRUE(WaitUntil([&] { return log.losses > losses; }, 30000))
      << "the link was not declared dead within 30 s";
  EXPECT_TRUE(Shows(chat, "state=\"failed\"", 10000))
      << "no failed mark 10 s after the link was declared dead: "
      << CStringToUtf8(PageSource(chat->Viewer().GetBrowser()));
  EXPECT_TRUE(Shows(chat, "重新发送", 10000)) << "no resend";
  EXPECT_EQ(PageSource(chat->Viewer().GetBrowser()).Find(u"state=\"pending\""), -1);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(SaveSettledPicture(chat->Window(),
                                 CString(ZALVO_SCREENSHOT_DIR "/chat_sent_while_link_dead.png")));

  const int connections = log.connections;
  kill(g_reconnectServer->Pid(), SIGCONT);
  EXPECT_TRUE(Reconnected(connections)) << "not connected again once the server went on";
  // The server held the message and takes it once it goes on: the archive, asked after
  // the reconnection, says so, and the failure and its 重新发送 go.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const CString page = PageSource(chat->Viewer().GetBrowser());
        return page.Find(u"重新发送") < 0 && page.Find(u"state=\"failed\"") < 0;
      },
      30000))
      << "the failure of the delivered message was still shown 30 s after the reconnection: "
      << CStringToUtf8(PageSource(chat->Viewer().GetBrowser()));
  EXPECT_TRUE(SaveSettledPicture(
      chat->Window(), CString(ZALVO_SCREENSHOT_DIR "/chat_sent_while_link_dead_then_taken.png")));
}

}  // namespace
