/*
 * Brings the two stored hot-key texts into usable form, registers them with the HotKeyManager and
 * reports refusals. The corrected texts are written back to the session globals before
 * registration, so the globals and the registered keys agree.
 */
#include "ui/dialogs/hotkey/MainHotKeys.h"

#include "telephony/agent/SessionGlobals.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/shell/common/MessageBoxForm.h"

int RegisterHotKeyText(HWND window, int id, const CString& text) {
  HotKeyManager* manager = HotKeyManager::Instance();
  CString t = text;
  int modifiers = 0, key = 0;
  // Convert adds to the flags, so they start at 0. "Alt+Z" gives 1 and 0x5A; "无" gives 0 and 0,
  // which registers without a grab.
  manager->Convert(t, modifiers, key);
  return manager->Register(window, id, modifiers, key);
}

int RegisterMainHotKeys(HWND mainWindow) {
  SessionGlobals& g = GetSessionGlobals();
  g.HotKeyGetMessage = UsableHotKeyText(g.HotKeyGetMessage, kDefaultGetMessageKey);
  g.HotKeyScreenShot = UsableHotKeyText(g.HotKeyScreenShot, kDefaultScreenShotKey);
  RegisterHotKeyText(mainWindow, kHotKeyGetMessage, g.HotKeyGetMessage);
  RegisterHotKeyText(mainWindow, kHotKeyScreenShot, g.HotKeyScreenShot);
  HotKeyManager* manager = HotKeyManager::Instance();
  // Counts refusals over all the manager's entries, so the single results above are not needed.
  const int failed = manager->CountFailed();
  // Without an X server no program holds the keys: nothing to report as a conflict.
  if (failed > 0 && g.HotKeyNitify && manager->Available()) {
    ShowMessageBox(mainWindow,
                   CString::Formatted(u"您有%d个热键被占用，建议您修改冲突软件的热键或者到热键设置里修改Zalvo的热键。", failed),
                   0);
  }
  return failed;
}
