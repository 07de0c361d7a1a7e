#pragma once
// Holds the session's records for the life of the program. UI thread.

#include "core/module/IModule.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/IData_UserSession.h"

class CData_UserSession : public IData_UserSession, public ModuleBase<CData_UserSession> {
 public:
  // Shared records and protocol helpers read the signed-in user through us.
  CData_UserSession() : source_(this) { SetSessionRecordSource(&source_); }
  ~CData_UserSession() override { SetSessionRecordSource(nullptr); }

  ServerInfo& GetServerInfo() override { return server_; }
  TenementInfo& GetTenementInfo() override { return tenement_; }
  LoginInfo& GetLoginInfo() override { return login_; }

 private:
  struct Source : SessionRecordSource {
    explicit Source(CData_UserSession* data) : data(data) {}
    const LoginInfo& GetLoginInfo() override { return data->login_; }
    const ServerInfo& GetServerInfo() override { return data->server_; }
    CData_UserSession* data;
  };

  ServerInfo server_;
  TenementInfo tenement_;
  LoginInfo login_;
  Source source_;
};
