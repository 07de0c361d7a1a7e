#pragma once
// Installs a session record source for one test and removes it afterwards.

#include "session/records/SessionRecords.h"

class FakeSession : public SessionRecordSource {
 public:
  FakeSession() { SetSessionRecordSource(this); }
  ~FakeSession() override { SetSessionRecordSource(nullptr); }
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  const LoginInfo& GetLoginInfo() override { return login; }
  const ServerInfo& GetServerInfo() override { return server; }

  LoginInfo login;
  ServerInfo server;
};
