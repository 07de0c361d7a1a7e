#pragma once
// The configuration module: binds the machine-wide INI files at start-up and the
// logged-in user's "config.ini" at every login, then reports login event 15.
// Owned by the UI thread (Init and the handlers run there); the IniFile objects it
// hands out may be used from any thread.

#include <cstdint>
#include <functional>
#include <utility>

#include "core/config/IConfig.h"
#include "core/module/IModule.h"

class CConfig : public IConfig, public ModuleBase<CConfig> {
 public:
  // The login event this module reports when the user's file is ready.
  static constexpr int32_t kUserConfigReadyEvent = 15;

  // What the module needs of the user session, filled by the session binder.
  struct SessionHooks {
    std::function<CString()> userFolder;        // the logged-in user's folder, ending in "/"
    std::function<void(int32_t)> dataPrepared;  // reports a login data event
  };
  // Connects the module to the session's signals during Init (ConfigSessionBinding.h).
  using SessionBinder = void (*)(CConfig*);
  static void SetSessionBinder(SessionBinder binder);

  IniFile* GetAppConfig() override { return &appConfig_; }
  IniFile* GetServerConfig() override { return &serverConfig_; }
  IniFile* GetUserConfig() override { return &userConfig_; }
  IniFile* GetPublicConfig() override { return &publicConfig_; }

  void Init() override;

  void SetSessionHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }

  // Handlers of the session's login signal and the organisation's tenement signal.
  void OnLogin();
  void OnTenementChanged(int32_t value);

 private:
  IniFile appConfig_;
  IniFile serverConfig_;
  IniFile userConfig_;
  IniFile publicConfig_;
  SessionHooks hooks_;
};
