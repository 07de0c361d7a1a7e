// The call window (connected, with its duration running, the dial pad open) and the
// incoming-call notice drawn as a person sees them, saved as PNGs under
// build/screenshots/. The pictures come from the X server: these run only under
// xvfb-run with QT_QPA_PLATFORM=xcb.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <set>

#include "core/log/InstallRoot.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/SipCallEvent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallWindowWiring.h"

namespace {

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Events are handled in slices of at most 5 ms until the time is up, so timers and repaints go on
// running; a plain sleep would hold them back and the picture would show a half-drawn window.
void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Samples every second pixel in both directions, so a 300 by 200 picture gives 15000 samples. A
// blank area yields one colour and an empty image none, so the tests' bound of 20 tells a painted
// window from an unpainted one.
size_t ColourCount(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return colours.size();
}

// Grabs the screen at the window's rectangle, so whatever covers the window is in the picture too.
// The image returned is read back from the PNG, so the checks look at the saved file.
QImage Shoot(CDialog* window, const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const RECT r = window->GetWindowRect();
  const QPixmap grab =
      QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height());
  const QString path = QString(ZALVO_SCREENSHOT_DIR "/") + name + ".png";
  grab.save(path);
  return QImage(path);
}

void Route(int dlgId, int state, const CString& number) {
  SipCallEvent event;
  event.DlgId = dlgId;
  event.State = state;
  event.Phone = number;
  UIAgentImpl::Instance()->RouteCallState(&event);
}

TEST(CallScreensTest, CallWindowAndNotice_DrawnForAPerson) {
  if (!OnX()) GTEST_SKIP() << "needs an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  ASSERT_NE(OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn")),
            nullptr);
  GetSessionGlobals() = SessionGlobals();
  ConnectCallWindows();

  Route(11, 2, u"13800000002");
  CCallChatForm* call = CCallChatForm::FindCallChatForm(11);
  ASSERT_NE(call, nullptr);
  // Ticks are sent straight to the window, one counted second for each: 83 of them make 1 minute
  // 23 without the wait. The real timer is stopped below, before the 600 ms of pumping, or it
  // could add a tick of its own.
  for (int i = 0; i < 83; ++i) call->SendMessage(WM_TIMER, CCallChatForm::kDurationTimer);
  DuiSimulateClick(call->Element(u"CkbDial"));
  DuiSimulateClick(call->Element(u"BtnDialNum1"));
  DuiSimulateClick(call->Element(u"BtnDialNum#"));
  call->KillTimer(CCallChatForm::kDurationTimer);  // the picture shows 00:01:23
  PumpFor(600);
  const QImage window = Shoot(call, "call_window_connected");
  EXPECT_GT(window.width(), 200);
  EXPECT_GT(ColourCount(window), 20u);

  Route(12, 7, u"02087654321");
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(12);
  ASSERT_NE(notice, nullptr);
  PumpFor(600);  // the slide-up ends within full height / 10 ticks of 10 ms
  // Guards the picture: a notice still sliding would be shot at part of its height.
  EXPECT_EQ(notice->GetWindowRect().Height(), notice->FullHeight());
  const QImage toast = Shoot(notice, "call_notice_incoming");
  EXPECT_GT(ColourCount(toast), 20u);
  DisconnectCallWindows();
}

TEST(CallScreensTest, CallWindowOnHold_DrawnForAPerson) {
  if (!OnX()) GTEST_SKIP() << "needs an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  ASSERT_NE(OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn")),
            nullptr);
  GetSessionGlobals() = SessionGlobals();
  ConnectCallWindows();

  Route(21, 2, u"13800000002");
  Route(21, 14, u"13800000002");
  CCallChatForm* call = CCallChatForm::FindCallChatForm(21);
  ASSERT_NE(call, nullptr);
  // These ticks come after state 14, so the 45 seconds in the picture depend on the clock running
  // on while the call is held.
  for (int i = 0; i < 45; ++i) call->SendMessage(WM_TIMER, CCallChatForm::kDurationTimer);
  call->KillTimer(CCallChatForm::kDurationTimer);  // the picture shows 00:00:45
  PumpFor(600);
  const QImage window = Shoot(call, "call_window_held");
  EXPECT_GT(window.width(), 200);
  EXPECT_GT(ColourCount(window), 20u);
  call->CloseForm();
  DisconnectCallWindows();
}

}  // namespace
