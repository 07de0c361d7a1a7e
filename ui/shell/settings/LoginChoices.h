#pragma once
// The main window's settings step after a successful login: the login dialog hands
// over what the user chose, and it becomes the stored profile. UI thread.

#include <cstdint>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

struct LoginRecord {
  HWND owner = nullptr;
  CString account;
  CString password;
  uint8_t rememberPassword = 0;
  int autoLogin = 0;
  int autoRun = 0;
  uint8_t userState = 1;
};

// Stores the record in the session settings ("RecentUser", the password, the flags),
// gives the chat font its defaults when unset, and writes the server configuration and
// the profile (settings group 0). Nothing happens while no main window is registered.
void ApplyFontStyle(const LoginRecord& record);

// Reads the profile of a saved account's folder into the session settings.
void LoadUserProfile(const CString& folderName);
