#pragma once
// Connects the database manager to the user session and the organisation module.
// The manager is built below the session, so it names their interfaces only here,
// as template parameters: the program's module list instantiates this with
// ICtrl_UserSession and ICtrl_Org, tests with doubles that have the same members
// (OnLogin, OnLogout, DataPrePared, OnTenementChanged).

#include "core/module/Delegate.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManager.h"

// DbManager's IModule::Init: connect to the session's login and logout signals
// and to the organisation's tenement signal.
template <class Session, class Org>
void BindDbManagerToSession(DbManager* manager) {
  DbManager::SessionHooks hooks;
  if (Session* session = GetModule<Session>()) {
    session->OnLogin.Connect(MakeDelegate(manager, &DbManager::OnLogin));
    session->OnLogout.Connect(MakeDelegate(manager, &DbManager::OnLogout));
    hooks.dataPrepared = [session](int32_t event) { session->DataPrePared(event); };
  }
  manager->SetSessionHooks(std::move(hooks));
  if (Org* org = GetModule<Org>()) {
    org->OnTenementChanged.Connect(MakeDelegate(manager, &DbManager::OnTenementChanged));
  }
}

// Registers the database manager with its session binding: the module list's
// entry for IDbManager.
template <class Session, class Org>
void RegisterDbManagerModule() {
  DbManager::SetSessionBinder(&BindDbManagerToSession<Session, Org>);
  RegisterModule<IDbManager, DbManager>();
}
