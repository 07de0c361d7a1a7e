#pragma once
// The session's shared records, read and written in place by their owners. UI thread.

#include "session/records/LoginInfo.h"
#include "session/records/ServerInfo.h"
#include "session/records/TenementInfo.h"

class IData_UserSession {
 public:
  virtual ~IData_UserSession() = default;
  virtual ServerInfo& GetServerInfo() = 0;
  virtual TenementInfo& GetTenementInfo() = 0;
  virtual LoginInfo& GetLoginInfo() = 0;
};
