#pragma once
// Windows the settings page opens that live in other parts of the program: each part
// fills its hook when the windowed program starts. A button whose hook is unset is
// shown disabled. UI thread.

#include <functional>

#include "platform/base/WinTypes.h"

struct SettingsPageHooks {
  // The online-update dialog (single instance); parent may be null; `available` tells
  // whether a newer version exists.
  std::function<void(HWND parent, bool available)> showUpdateForm;
  // The team (enterprise) registration window: mode 0 no enterprise yet, 1 a new one
  // from the settings page, 2 an enterprise without other members.
  std::function<void(int mode)> showCreateTenementForm;
  // The hot-key settings form.
  std::function<void()> showHotKeySettings;
};

SettingsPageHooks& GetSettingsPageHooks();
