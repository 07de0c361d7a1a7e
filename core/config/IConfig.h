#pragma once
// The program's four INI files. Each pointer stays valid for the rest of the run; the
// files themselves may be used from any thread (IniFile).

#include "core/config/IniFile.h"

class IConfig {
 public:
  virtual ~IConfig() = default;
  // "AppConfig.ini" in the data root.
  virtual IniFile* GetAppConfig() = 0;
  // "serverConfig.ini" in the accounts folder.
  virtual IniFile* GetServerConfig() = 0;
  // "config.ini" in the logged-in user's folder; no path before the first login.
  virtual IniFile* GetUserConfig() = 0;
  // "publicConfig.ini" in the accounts folder.
  virtual IniFile* GetPublicConfig() = 0;
};

// The configured XMPP servers: ";"-separated host[:port] entries, empty when unset.
// The override, when set, stands in for the file's value.
CString GetXmppServerAddr(const IniFile& serverConfig);

// Servers for this run only (the headless program's --server), never written to the
// file the windowed program logs in with. UI thread, before the login.
void SetXmppServerAddrOverride(const CString& servers);

// The servers of that list that may be logged in to without TLS (a lab server): the
// same form, empty when unset (every server needs TLS). The override, once set, stands
// in for the file's value.
CString GetUnencryptedXmppServerAddr(const IniFile& serverConfig);

// Servers allowed without TLS for this run only (the headless program's
// --unencrypted-server), never written to the file. UI thread, before the login.
void SetUnencryptedXmppServerAddrOverride(const CString& servers);
