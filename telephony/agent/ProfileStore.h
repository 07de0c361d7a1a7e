#pragma once
// The settings store as the agent layer uses it (the UI shell's INI settings hand it
// over at start-up). UI thread.

#include "platform/base/CString.h"

class IProfileStore {
 public:
  virtual ~IProfileStore() = default;
  virtual void InitUserDirs(const CString& folderName) = 0;
  virtual void LoadUserProfile(bool withPassword) = 0;
  virtual void SaveUserProfile() = 0;
  virtual void LoadServerConfig() = 0;
  virtual void SaveServerConfig() = 0;
  virtual void LoadStringResource() = 0;
  // The user's folders and profile for a user folder name (the login dialog's account).
  virtual void OpenUserProfile(const CString& folderName) = 0;
};
