#pragma once
// The bridge: turns a page's HandleEvent(name, args...) into the chat view's private
// window messages (ChatViewMessages.h) to the window `target`. Returns true for a known
// event with enough arguments, false otherwise (nothing sent, nothing allocated).
// UI thread.

#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

struct HtmlEventHandler {
  static bool Execute(HWND target, const std::vector<CString>& args);
};

struct EditorEventHandler {
  static bool Execute(HWND target, const std::vector<CString>& args);
};

