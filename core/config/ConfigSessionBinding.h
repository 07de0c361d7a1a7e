#pragma once
// Connects the configuration module to the user session and the organisation module.
// The configuration is built below the session, so it names their interfaces only
// here, as template parameters: the program's module list instantiates this with
// ICtrl_UserSession, IData_UserSession and ICtrl_Org, tests with doubles that have
// the same members (OnLogin, DataPrePared, GetLoginInfo().UserDir, OnTenementChanged).

#include "core/config/CConfig.h"
#include "core/module/Delegate.h"
#include "core/module/ModuleRegistry.h"

// CConfig's IModule::Init step 1: look up the session and connect to its login
// signal, look up the organisation module and connect to its tenement signal.
template <class Session, class SessionData, class Org>
void BindConfigToSession(CConfig* config) {
  CConfig::SessionHooks hooks;
  if (Session* session = GetModule<Session>()) {
    session->OnLogin.Connect(MakeDelegate(config, &CConfig::OnLogin));
    hooks.dataPrepared = [session](int32_t event) { session->DataPrePared(event); };
  }
  hooks.userFolder = []() -> CString {
    SessionData* data = GetModule<SessionData>();
    return data ? CString(data->GetLoginInfo().UserDir) : CString();
  };
  config->SetSessionHooks(std::move(hooks));
  if (Org* org = GetModule<Org>()) {
    org->OnTenementChanged.Connect(MakeDelegate(config, &CConfig::OnTenementChanged));
  }
}

// Registers the configuration module with its session binding: the module list's
// entry for IConfig.
template <class Session, class SessionData, class Org>
void RegisterConfigModule() {
  CConfig::SetSessionBinder(&BindConfigToSession<Session, SessionData, Org>);
  RegisterModule<IConfig, CConfig>();
}
