#pragma once
// Holds the session's records for the life of the program. UI thread.

#include "core/module/IModule.h"
#include "session/usersession/IData_UserSession.h"

class CData_UserSession : public IData_UserSession, public ModuleBase<CData_UserSession> {
 public:
  ServerInfo& GetServerInfo() override { return server_; }
  TenementInfo& GetTenementInfo() override { return tenement_; }
  LoginInfo& GetLoginInfo() override { return login_; }

 private:
  ServerInfo server_;
  TenementInfo tenement_;
  LoginInfo login_;
};
