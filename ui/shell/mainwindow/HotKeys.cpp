// The main window's hot keys: registered after each login, and their presses.
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/dialogs/hotkey/MainHotKeys.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

static_assert(CDovraDlg::kHotKeyMessage == WM_HOTKEY);

void CDovraDlg::RegisterHotKeysAfterLogin() { RegisterMainHotKeys(GetSafeHwnd()); }

void CDovraDlg::OnHotKey(int id) {
  if (id == kHotKeyScreenShot) {
    StartScreenshotFrom(nullptr);  // the window active now gets the picture
  } else if (id == kHotKeyGetMessage) {
    const CString newest = tip_ ? tip_->NewestTipKey() : CString();
    if (!newest.IsEmpty()) OpenSession(newest);
    else ShowMain();
  }
}

void CDovraDlg::ReleaseHotKeys() {
  if (HotKeyManager* keys = HotKeyManager::Existing()) {
    keys->UnregisterAll();
    HotKeyManager::DestroyInstance();
  }
}
