#pragma once
// The main window's two hot keys: registered after login from the profile's texts, and
// what a press of each does. UI thread.

#include "platform/base/WinTypes.h"

class CString;

// Registers "GetMessage" (3001) and "ScreenShot" (3002) for the window; when some are
// held by other programs and conflict notices are on, one message box says how many.
// Returns the number of keys not registered.
int RegisterMainHotKeys(HWND mainWindow);

// Converts the text and registers (or re-registers) it under the id; 1 when it took.
int RegisterHotKeyText(HWND window, int id, const CString& text);
