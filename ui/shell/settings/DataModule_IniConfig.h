#pragma once
// The settings store: the folders of the program, the server and account lists read at
// start-up, the logged-in user's profile, and the groups of settings the settings
// pages write. Values live in SessionGlobals while the program runs; this class moves
// them between that record and the INI files. UI thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CString.h"

struct SessionGlobals;

class DataModule_IniConfig {
 public:
  // The installation's settings file under the install root, with the default server
  // host. (The key of remembered passwords is the installation's profile key.)
  static constexpr char16_t kInstallConfigName[] = u"installConfig.ini";
  static constexpr char16_t kDefaultServerHost[] = u"127.0.0.1";

  // Folders from the install root and the data root ("<documents>/Zalvo/"); both end
  // without a separator requirement (one is added).
  DataModule_IniConfig(const CString& installRoot, const CString& dataRoot);
  virtual ~DataModule_IniConfig();

  static DataModule_IniConfig* Instance();
  static void DestroyInstance();

  void InitUserDirs(const CString& folderName);
  void LoadServerConfig(SessionGlobals& globals);
  void SaveServerConfig(SessionGlobals& globals);
  void LoadUserProfile(SessionGlobals& globals, bool withPassword);
  void SaveUserProfile(SessionGlobals& globals);
  void OpenUserProfile(const CString& folderName);
  // Writes one group (0-7) of the process-wide SessionGlobals; other groups nothing.
  void SaveSettings(int group);
  void SaveSettings(int group, SessionGlobals& globals);

  const CString& PublicConfigPath() const { return publicConfig_; }
  const CString& UserConfigPath() const { return userConfig_; }
  const CString& AccountsFolder() const { return accounts_; }
  const CString& InstallRoot() const { return installRoot_; }
  const CString& UserFolder() const { return userFolder_; }
  const CString& StringTablePath() const { return stringTable_; }
  const CString& ServerConfigPath() const { return serverConfig_; }
  const CString& ControlConfigPath() const { return controlConfig_; }
  const CString& DataRoot() const { return dataRoot_; }

  // The remembered password's stored form (upper-case hex of the enciphered text) and
  // back; an undecipherable text gives an empty password.
  CString EncodePassword(const CString& password) const;
  CString DecodePassword(const CString& hex) const;

 private:
  void WriteRememberedPassword(SessionGlobals& globals);
  void WriteUserInts(SessionGlobals& globals, bool systemOptionsOnly);

  CString installRoot_;
  CString dataRoot_;
  CString accounts_;
  CString publicConfig_;
  CString userConfig_;
  CString userFolder_;
  CString stringTable_;
  CString serverConfig_;
  CString controlConfig_;
  CString defaultServerHost_;
  std::string profileKey_;
};
