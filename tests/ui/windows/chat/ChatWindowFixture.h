#pragma once
// A signed-in user with the real IM controller, protocol layer and message store over
// a scripted XMPP client, the skin, and the chat pages beside the build: chat windows
// open here as they do in the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <deque>
#include <functional>

#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/PageSource.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/windows/chat/ChatCloseForm.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline std::string U(const CString& s) { return CStringToUtf8(s); }

// What to do in each message box, in the order they open (none queued: cancel).
inline std::deque<std::function<void(CMessageBoxForm*)>>& BoxActions() {
  static std::deque<std::function<void(CMessageBoxForm*)>> actions;
  return actions;
}
inline std::vector<CString>& BoxTexts() {
  static std::vector<CString> texts;
  return texts;
}

// The pages are drawn by the web engine: pictures of them come from the X server, so
// only under xvfb-run with QT_QPA_PLATFORM=xcb.
inline bool ChatScreensOnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The window as the screen shows it, saved as build/screenshots/NAME.png.
inline QImage ChatScreensShoot(CDialog* window, const char* name) {
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = window->GetWindowRect();
  const QPixmap grab =
      QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height());
  const QString path = QString(ZALVO_BUILD_DIR "/screenshots/") + name + ".png";
  grab.save(path);
  return QImage(path);
}

class ChatWindowTest : public ::testing::Test {
 protected:
  static constexpr char16_t kSelf[] = u"alice@example.test";
  static constexpr char16_t kPeer[] = u"bob@example.test";

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    ASSERT_NE(Skin(), nullptr);
    ModuleRegistry::ResetForTests();
    CProto_Im::SetReceiptTiming(20, ReceiptLimitMs());
    CCtrl_Im::SetTimestampDelay(20);
    RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
    RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Im, CStorage_Im>();
    RegisterModule<IStorage_LastConv, CStorage_LastConv>();
    RegisterModule<IProto_Im, CProto_Im>();
    RegisterModule<ICtrl_Im, CCtrl_Im>();
    RegisterMoreModules();
    InitAllModules();
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = kSelf;
    login.FullJid = CString(kSelf) + u"/uc";
    login.Domain = u"example.test";
    login.Resource = u"uc";
    login.UserDir = Utf8ToCString(home.filePath("user/").toStdString());
    QDir().mkpath(home.filePath("user/temp/Imgtemp"));
    session->OnLogin.Fire();
    session->OnConnect.Fire();
    session->connected = 1;
    client->connected = 1;
    store = CStorage_Im::Instance();
    GetSessionGlobals() = SessionGlobals();
    SetCtrlKeyState([this] { return ctrlDown; });
    BoxActions().clear();
    BoxTexts().clear();
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      BoxTexts().push_back(DuiGetText(box->Element(u"StaContent")));
      if (BoxActions().empty()) {
        DuiSimulateClick(box->Element(u"BtnCancel"));
        return;
      }
      auto action = std::move(BoxActions().front());
      BoxActions().pop_front();
      action(box);
    });
  }

  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    CChatCloseForm::SetShownHook(nullptr);
    // Every open chat closes as at logout (without asking), then its window goes.
    session->OnLogout.Fire(0);
    PumpUntil([] { return CChatFoundation::Containers().empty() && g_ChatModules.empty(); }, 10000);
    // The pages go with their windows' widgets, deleted later: none may outlive the
    // program's engine profile at exit.
    PumpUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      return OpenBrowsers().empty();
    }, 10000);
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    SetCtrlKeyState(nullptr);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    CProto_Im::ResetReceiptTiming();
    CCtrl_Im::SetTimestampDelay(1000);
  }

  // How long a sent message waits for its receipt: short, for the tests of a receipt
  // that does not come.
  virtual uint32_t ReceiptLimitMs() const { return 300; }
  // Modules a derived fixture adds before they are initialised.
  virtual void RegisterMoreModules() {}

  static DuiSkin* Skin() {
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    return skin;
  }

  // Opens the chat and waits until both of its pages have loaded.
  CSingleChatForm* Open(const CString& peer) {
    CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(peer);
    EXPECT_TRUE(PumpUntil([&] { return form->Module()->IsReadyState() == 1; }));
    return form;
  }

  // The viewer page's HTML once it holds `needle` (or what it holds after the time).
  static CString ViewerHtml(CChatModule_IM* module, const CString& needle, int timeoutMs = 8000) {
    CString html;
    PumpUntil([&] {
      html = PageSource(module->Viewer().GetBrowser());
      return html.Find(needle) >= 0;
    }, timeoutMs);
    return html;
  }
  static int Occurrences(const CString& text, const CString& needle) {
    int n = 0;
    for (int at = text.Find(needle); at >= 0; at = text.Find(needle, at + needle.GetLength())) ++n;
    return n;
  }

  // Text as typing leaves it in the editor.
  static void Write(CChatModule_IM* module, const CString& text) {
    module->Editor().GetBrowser()->ExecuteJavaScript(
        u"setFocus();document.execCommand('insertText', false, '" + text + u"')");
    PumpUntil([&] {
      return module->Editor().GetContent() == 1 && module->Editor().GetHtml().Find(text) >= 0;
    }, 8000);
  }
  // A key pressed in the editor page.
  static void KeyInEditor(CChatModule_IM* module, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QWidget* view = module->Editor().GetBrowser()->View();
    QWidget* input = view->focusProxy() ? view->focusProxy() : view;
    QApplication::setActiveWindow(input->window());
    input->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(input, &press);
    QCoreApplication::sendEvent(input, &release);
  }

  // Stored messages of the conversation, sent by `from`, one a minute back from now.
  void StoreHistory(int count, const CString& from = kPeer) {
    std::vector<ImMsg> batch;
    Poco::LocalDateTime when = Poco::LocalDateTime() - Poco::Timespan(0, 0, count + 1, 0, 0);
    for (int i = 0; i < count; ++i) {
      ImMsg m;
      m.Id = CString::Formatted(u"hist-%05d", i);
      m.From = from;
      m.To = from == kPeer ? CString(kSelf) : CString(kPeer);
      m.SessionId = kPeer;
      m.DateTime = when + Poco::Timespan(0, 0, i, 0, 0);
      m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                          {kAttrText, CString::Formatted(u"history_message_%d", i)}});
      batch.push_back(m);
    }
    store->SaveList(batch, 0);
  }

  size_t SentChats(const std::string& text) const { return client->SentContaining(text).size(); }

  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CStorage_Im* store = nullptr;
  bool ctrlDown = false;
};
