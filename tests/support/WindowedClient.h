#pragma once
// The windowed program's start-up and shut-down inside a test process, against a
// development server: the pieces the windowed end-to-end tests share. Tests that start
// more (telephony, call or conference windows) do it between these steps, as the
// program does. ZALVO_BUILD_DIR and ZALVO_SKIN_DIR come from the test's build.

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "core/app/CMyApp.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/UiSingletons.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

// The user's home (with its Documents folder) in the temporary folder.
inline void UseTestHome(const QTemporaryDir& home) {
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
  QDir(home.path()).mkpath("Documents");
}

// Install root, TLS toward the server, skin, every module, the UI agent and the saved
// settings, as the program starts. False without the skin.
inline bool StartProgramModules(const DevServer& server) {
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server.CertFile().c_str(), nullptr);
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  if (!skin) return false;
  ModuleRegistry::ResetForTests();
  RegisterAllModules();
  CMyApp::Instance()->Start();
  InitAllModules();
  UIAgentImpl::Instance()->SetAgentBundle(AgentBundle::Instance());
  DataModule_IniConfig::DestroyInstance();
  GetSessionGlobals() = SessionGlobals();
  DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
  return true;
}

// The XMPP server the login dialog logs in to. Internal to each test file: the
// headless tests' support file has a UseServer of its own that writes the server
// config instead, and both end up in one test program.
static inline void UseServer(const DevServer& server) {
  GetSessionGlobals().XmppServerAddr =
      Utf8ToCString(server.Host() + ":" + std::to_string(server.C2sPort()) + ";");
}

inline void StartUiSingletons() {
  UIDataModule::Instance();
  PopupMenuManager::Instance();
  SkinImageCache::Instance();
}

// The steps above in the program's order, in the test's home: false without the home
// or the skin. Internal to each test file, as UseServer is.
[[nodiscard]] static inline bool StartWindowedProgram(const DevServer& server, const QTemporaryDir& home) {
  if (!home.isValid()) return false;
  UseTestHome(home);
  if (!StartProgramModules(server)) return false;
  UseServer(server);
  StartUiSingletons();
  return true;
}

// Everything the steps above and the main window made, in reverse.
inline void StopProgramModules() {
  AgentBundle::DestroyInstance();
  DestroyUiSingletons();
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}
