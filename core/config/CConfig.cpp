/*
 * Opens the program's INI files in two stages: Init binds the machine-wide ones to paths from
 * IApp, OnLogin binds the user's file once its folder is known. The session binder runs inside
 * Init and supplies the hooks OnLogin relies on. Server lists can be replaced for the run by
 * overrides held here, which take precedence over the file.
 */
#include "core/config/CConfig.h"

#include <optional>

#include "core/app/IApp.h"
#include "core/file/FileChecks.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/shell/MakeSureDirectoryPathExists.h"

namespace {

CConfig::SessionBinder g_sessionBinder = nullptr;
CString g_serverOverride;
std::optional<CString> g_unencryptedOverride;

}  // namespace

CString GetXmppServerAddr(const IniFile& serverConfig) {
  if (!g_serverOverride.IsEmpty()) return g_serverOverride;
  return serverConfig.GetString(u"XmppServer.XmppServerAddr", u"");
}

void SetXmppServerAddrOverride(const CString& servers) { g_serverOverride = servers; }
CString GetUnencryptedXmppServerAddr(const IniFile& serverConfig) {
  // Tested for being set, not for content: an empty override still hides the file's list, whereas
  // an empty one in GetXmppServerAddr falls back to the file.
  if (g_unencryptedOverride) return *g_unencryptedOverride;
  return serverConfig.GetString(u"XmppServer.UnencryptedXmppServerAddr", u"");
}

void SetUnencryptedXmppServerAddrOverride(const CString& servers) {
  g_unencryptedOverride = servers;
}

void CConfig::SetSessionBinder(SessionBinder binder) { g_sessionBinder = binder; }

void CConfig::Init() {
  if (g_sessionBinder) g_sessionBinder(this);

  IApp* app = GetModule<IApp>();
  if (!app) return;
  const CString* paths = app->GetPaths();
  const CString appConfig = paths[kPathDataRoot] + u"AppConfig.ini";
  const CString serverConfig = paths[kPathAccounts] + u"serverConfig.ini";
  const CString publicConfig = paths[kPathAccounts] + u"publicConfig.ini";

  EnsureFileExists(appConfig);
  // The folder must exist before the two files can be created in it.
  MakeSureDirectoryPathExists(paths[kPathAccounts]);
  EnsureFileExists(serverConfig);
  EnsureFileExists(publicConfig);

  appConfig_.SetPath(appConfig);
  serverConfig_.SetPath(serverConfig);
  publicConfig_.SetPath(publicConfig);
}

void CConfig::OnLogin() {
  const CString folder = hooks_.userFolder ? hooks_.userFolder() : CString();
  const CString path = folder + u"config.ini";
  // Without a user folder the file would land in the current folder.
  if (folder.IsEmpty() || !MakeSureDirectoryPathExists(folder) || !EnsureFileExists(path)) {
    LogText(u"Open config.ini fail");
    return;
  }
  // The path is set before the event goes out, so a listener already reads this user's file.
  userConfig_.SetPath(path);
  if (hooks_.dataPrepared) hooks_.dataPrepared(kUserConfigReadyEvent);
}

void CConfig::OnTenementChanged(int32_t value) {
  if (value == 1) userConfig_.SetInt(u"User_Profile.IsFirstLogin", 0);
}
