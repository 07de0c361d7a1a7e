#include "ui/shell/StartupWindows.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/sip/SipLoader.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"

namespace {

QMetaObject::Connection g_screens[3];
bool g_remaking = false;

// The screenshot window, its pictures and its size follow the screens.
void RemakeScreenShotForm() {
  if (g_remaking) return;
  g_remaking = true;
  CScreenShotForm* form = CScreenShotForm::Existing();
  if (!form || !form->IsWindowVisible()) {
    CScreenShotForm::DestroyInstance();
    CScreenShotForm::Instance();
  }
  g_remaking = false;
}

}  // namespace

void CreateStartupWindows() {
  CScreenShotForm::Instance();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    g_screens[0] = QObject::connect(app, &QGuiApplication::screenAdded, [] { RemakeScreenShotForm(); });
    g_screens[1] = QObject::connect(app, &QGuiApplication::screenRemoved, [] { RemakeScreenShotForm(); });
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
      g_screens[2] = QObject::connect(primary, &QScreen::virtualGeometryChanged, [] { RemakeScreenShotForm(); });
    }
  }
}

void DoLoggedInIdleWork() {
  CreateStartupWindows();
  // The SIP agent's start at login needs the library anyway: loaded here on a thread of
  // its own, the start finds it ready instead of loading it on the UI thread.
  WY::PreloadSipLibrary();
}

void DestroyStartupWindows() {
  for (auto& c : g_screens) QObject::disconnect(c);
  CloseImageViewer();
  CScreenShotForm::DestroyInstance();
  HotKeyManager::DestroyInstance();
}
