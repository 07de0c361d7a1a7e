#pragma once
// Where shared records and protocol helpers read the signed-in user's records.
// The session data module (IData_UserSession) owns them and installs itself as
// the source at Init; with no source installed, empty records are seen.
// Install and read on the UI thread; the records change only at login.

#include "session/records/LoginInfo.h"
#include "session/records/ServerInfo.h"

class SessionRecordSource {
 public:
  virtual ~SessionRecordSource() = default;
  virtual const LoginInfo& GetLoginInfo() = 0;
  virtual const ServerInfo& GetServerInfo() = 0;
};

// Null removes the source. The source must outlive its installation.
void SetSessionRecordSource(SessionRecordSource* source);

const LoginInfo& CurrentLoginInfo();
const ServerInfo& CurrentServerInfo();
