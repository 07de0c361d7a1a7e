// The windowed client as alice (in this process, on a private X server with a window
// manager) once its main window is filled after the login and the program's idle work
// has run: the web engine is not loaded until a chat needs it; a call from bob rings
// with no chat or call opened before; the first chat loads the engine and shows its
// stored history. bob is the program itself, headless.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "im/storage/IStorage_Im.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/PageSource.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/SipSetup.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/ui/windows/x11_e2e/WindowedAliceX11Test.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/shell/StartupWindows.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/LoggedInIdle.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool Mapped(const char* name) {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return true;  // unreadable: nothing is proved
  return maps.readAll().contains(name);
}

// The web engine's library, and the software OpenGL its shared context brings.
constexpr const char* kEngineLibraries[] = {"libQt6WebEngineCore", "libzalvo_webengine",
                                            "swrast_dri", "libgallium", "libLLVM"};

std::string EngineLibrariesMapped() {
  std::string out;
  for (const char* name : kEngineLibraries)
    if (Mapped(name)) out += std::string(out.empty() ? "" : ", ") + name;
  return out;
}

CString FirstUseShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

class FirstUseX11E2eTest : public WindowedAliceX11Test {
 protected:
  void BeforeMainWindow() override {
    // As the program: its work once the main window is filled after the login.
    SetLoggedInIdleTask(&DoLoggedInIdleWork);
    ASSERT_EQ(EngineLibrariesMapped(), "") << "mapped before the login";
  }
  void SetUp() override {
    WindowedAliceX11Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([] { return CScreenShotForm::Existing() != nullptr; }, 20000))
        << "the idle work after the login did not run within 20 s";
  }
  void AfterMainWindow() override {
    SetLoggedInIdleTask(nullptr);
    DestroyStartupWindows();
  }
};

// bob calls before alice has opened any chat or call: the notice comes up and bob hears
// it ringing; the web engine is still not loaded. alice refuses, and bob's call ends.
TEST_F(FirstUseX11E2eTest, CallWithNothingOpenedBefore_RingsWithoutLoadingTheWebEngine) {
  EXPECT_EQ(EngineLibrariesMapped(), "") << "mapped while the main window idles";
  ProgramClient bob(
      *server, "13800000002", "bob123",
      {"--call", "13800000001", "--call-actions", "wait:60000,hangup", "--exit-after-calls", "1"},
      audio);
  ASSERT_TRUE(WaitUntil([&] { return !noticeIds.empty(); }, 30000))
      << "no incoming-call notice within 30 s\n"
      << bob.Output();
  const int id = noticeIds.front();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(id);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(DuiGetText(notice->Element(u"StaPhoneNo")), CString(u"13800000002"));
  EXPECT_FALSE(bob.WaitForLine("state=ringing", 15000).empty()) << bob.Output();
  EXPECT_EQ(EngineLibrariesMapped(), "") << "mapped by the ringing call";
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(notice->Element(u"BtnRefuse")); }, 5000));
  DuiSimulateClick(notice->Element(u"BtnRefuse"));
  EXPECT_TRUE(WaitUntil([&] { return CCallNotifyForm::FindCallNotifyForm(id) == nullptr; }, 10000));
  // Refused before it was answered: the call ends at bob's without connecting.
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001", 15000).empty()) << bob.Output();
  EXPECT_EQ(bob.Count("state=connected"), 0) << bob.Output();
}

// The first chat after the idle work shows its window, then loads the engine and shows
// the stored history, short and long lines alike.
TEST_F(FirstUseX11E2eTest, FirstChatAfterTheIdleWork_LoadsTheEngineAndShowsItsHistory) {
  EXPECT_EQ(EngineLibrariesMapped(), "") << "mapped while the main window idles";
  const CString self = Utf8ToCString(server->UserJid("alice"));
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  const std::vector<CString> texts = {
      u"好", u"下午的评审改到三点，地点不变",
      u"First-use check: a long line that wraps in the history, with words enough to fill the "
      u"page's width twice over and then some more words to be sure it wraps at least once."};
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(0, 1, 0, 0, 0);
  for (size_t i = 0; i < texts.size(); ++i) {
    ImMsg m;
    m.Id = CString::Formatted(u"first-use-%d", static_cast<int>(i));
    m.From = i % 2 ? self : bobJid;
    m.To = i % 2 ? bobJid : self;
    m.SessionId = bobJid;
    m.DateTime = start + Poco::Timespan(0, 0, static_cast<int>(i), 0, 0);
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, texts[i]}});
    batch.push_back(m);
  }
  GetModule<IStorage_Im>()->SaveList(batch, 0);

  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(bobJid);
  ASSERT_NE(form, nullptr);
  // The window shows at once; the engine's start comes after it, not before.
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_EQ(EngineLibrariesMapped(), "") << "the chat's window waited for the engine's start";
  ASSERT_TRUE(
      DuiSaveWindowPicture(form->GetSafeHwnd(), FirstUseShot("x11_first_chat_before_its_pages")));
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 30000))
      << "the first chat's page did not load within 30 s";
  CString html;
  const bool shown = WaitUntil(
      [&] {
        html = PageSource(chat->Viewer().GetBrowser());
        html.Replace(u"&nbsp;", u" ");  // the history keeps a message's spaces so
        for (const CString& text : texts)
          if (html.Find(text) < 0) return false;
        return true;
      },
      20000);
  EXPECT_TRUE(shown) << "the stored messages were not all in the page within 20 s:\n"
                     << CStringToUtf8(html);
  EXPECT_TRUE(Mapped("libQt6WebEngineCore")) << "the chat showed a page without the engine?";
  ASSERT_TRUE(
      SaveSettledPicture(form->GetSafeHwnd(), FirstUseShot("x11_first_chat_after_lazy_load")));
  form->CloseForm();
  WaitUntil([&] { return CSingleChatForm::FindSingleChatForm(bobJid) == nullptr; }, 10000);
}

}  // namespace
