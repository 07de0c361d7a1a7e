#pragma once
// Test doubles for the collaborators of the session's step machine: the shared XMPP
// client (tests/support), whose connection outcomes the test decides, and an account
// look-up that answers from a table. The live-server road is covered by the end-to-end tests.

#include <map>
#include <vector>

#include "core/module/IModule.h"
#include "session/usersession/IProto_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "tests/support/FakeRuvClient.h"

class FakeProto : public IProto_UserSession, public ModuleBase<FakeProto> {
 public:
  std::map<CString, AccountResult> answers;  // by host; absent host: network error
  std::vector<CString> asked;

  void GetAccount(const CString&, const ServerEntry& server, AccountResult& out) override {
    asked.push_back(server.Host);
    auto it = answers.find(server.Host);
    if (it == answers.end()) {
      out.NetworkError = 1;
      return;
    }
    out = it->second;
  }
  void QuerySipAccount(const ResultDelegate&, AsyContext* c) override { delete c; }
  void GetPrivacySipConfig(const ResultDelegate&, AsyContext* c) override { delete c; }
};

inline AccountResult Found(const CString& user, const CString& status = u"normal") {
  AccountResult r;
  r.Code = 0;
  r.UserName = user;
  r.Status = status;
  return r;
}

inline AccountResult NoSuchUser() {
  AccountResult r;
  r.ErrorMessage = u"user not found";
  return r;
}
