// The main window's hot keys as a user presses them anywhere on the desktop (XTEST on
// a private X server): Alt+Z opens the newest waiting conversation, Alt+A starts the
// screenshot tool. The session and the call module are played by the test.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/UiSingletons.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"

namespace {

// Stands in for the call module with no call ever in progress: IsCalling() is false, the int
// methods return 0, and GetCallInfo leaves its output argument untouched.
class CallState : public ICtrl_Call, public ModuleBase<CallState> {
 public:
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  int MakeCall(const CString&, bool) override { return 0; }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int&) override {}
  void CallEnd(const int&) override {}
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int&, bool) override { return 0; }
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
};

// Has an empty top list: GetTopList clears what the caller's vector held. The add and delete
// methods drop their delegate without calling it, so code waiting for a result here would get
// none.
class FrequentList : public ICtrl_CmnConversation, public ModuleBase<FrequentList> {
 public:
  void GetTopList(std::vector<TopItem>& out) override { out.clear(); }
  void AddTopContact(const CString&, const ResultDelegate&) override {}
  void AddTopChatRoom(const CString&, const ResultDelegate&) override {}
  void DeleteTopContact(const CString&, const ResultDelegate&) override {}
  void DeleteTopChatRoom(const CString&, const ResultDelegate&) override {}
};

// Runs the event loop by hand until done() is true or ms milliseconds have passed. The condition
// is tested before each pass and once more after the deadline, so a change made by the last pass
// still counts.
template <typename F>
bool PumpKeysUntil(F done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST(MainHotKey, AltZ_OpensTheNewestWaitingConversation_AltA_StartsTheScreenshot) {
  QTemporaryDir home;
  // Set before the modules and the user folders are initialised, so a path derived from HOME falls
  // in the temporary folder. That folder is declared first and therefore removed last, after the
  // teardown below.
  setenv("HOME", home.path().toUtf8().constData(), 1);
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  ASSERT_NE(skin, nullptr);
  ModuleRegistry::ResetForTests();
  RegisterModule<ICtrl_UserSession, FakeUserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<ICtrl_Call, CallState>();
  RegisterModule<ICtrl_CmnConversation, FrequentList>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetLoginInfo().BareJid = u"alice@x";
  // The globals are reached by reference and outlive a test, so they are put back to their
  // defaults here.
  GetSessionGlobals() = SessionGlobals();
  DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
  UIDataModule::Instance();
  PopupMenuManager::Instance();
  SkinImageCache::Instance();
  // Accepts the login dialog as soon as it is shown. The hook must be in place before the main
  // window is created, as nobody is there to press a button.
  CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
  auto* main = new CDovraDlg;
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(PumpKeysUntil([&] { return main->IsWindowVisible(); }));
  // The chat that would open is noted instead (set after the window wired the chats).
  std::vector<CString> opened;
  // The hook holds a reference to the local vector, so it is cleared below before the vector goes
  // out of scope.
  GetChatHooks().showSingleChat = [&opened](const CString& jid) { opened.push_back(jid); };
  // Registered after the login, both free on this display.
  ASSERT_NE(HotKeyManager::Existing(), nullptr);
  EXPECT_EQ(HotKeyManager::Existing()->CountFailed(), 0);
  // Bob is added first and carol second, so the newest waiting one is carol and Alt+Z must report
  // her.
  main->MessageTip()->AddTipMessage(u"bob@x");
  main->MessageTip()->AddTipMessage(u"carol@x");

  XKeyClient user;
  user.Press({kXkAltL, 'z'});
  ASSERT_TRUE(PumpKeysUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened.front(), u"carol@x");

  user.Press({kXkAltL, 'a'});
  // The form may not exist until the key press has been handled, hence the null test before asking
  // for visibility.
  ASSERT_TRUE(PumpKeysUntil([] { return CScreenShotForm::Existing() && CScreenShotForm::Existing()->IsWindowVisible(); }));
  CScreenShotForm::Existing()->EndCapture();

  CLoginForm::SetShownHook(nullptr);
  GetChatHooks().showSingleChat = nullptr;
  delete main;
  // The main window let its keys go: another client may take them now.
  EXPECT_EQ(HotKeyManager::Existing(), nullptr);
  XKeyClient other;
  // X lets only one client grab a given key combination, so this grab succeeds only if the main
  // window's Alt+Z was released.
  EXPECT_TRUE(other.Hold(XCB_MOD_MASK_1, 'z'));
  CScreenShotForm::DestroyInstance();
  // What the windows' going posted is handled before the singletons go.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the windows went was not handled";
  // Objects given to deleteLater() are not freed by a plain sendPostedEvents() outside a running
  // loop, so their deletion is asked for by event type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Teardown runs against the setup order: UI singletons first, while the modules still exist,
  // then the modules, then the registry.
  DestroyUiSingletons();
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

}  // namespace
