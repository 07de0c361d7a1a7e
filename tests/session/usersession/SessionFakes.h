#pragma once
// Test doubles for the collaborators of the session's step machine: an XMPP client
// whose connection outcomes the test decides, and an account look-up that answers
// from a table. The live-server road is covered by the end-to-end tests.

#include <map>
#include <vector>

#include "core/module/IModule.h"
#include "session/usersession/IProto_UserSession.h"
#include "session/xmpp/IRuvClient.h"

class FakeRuvClient : public IRuvClient, public ModuleBase<FakeRuvClient> {
 public:
  struct LoginCall {
    CString user, password, server;
    int port;
  };
  std::vector<LoginCall> logins;
  int loginResult = 1;
  int connected = 0;
  int streamError = 24;
  int logouts = 0;
  std::vector<CString> sentXml;

  int Login(const CString& u, const CString& p, const CString& s, int port) override {
    logins.push_back({u, p, s, port});
    return loginResult;
  }
  int Logout() override {
    ++logouts;
    return 1;
  }
  int SendPresence(const CString&) override { return 1; }
  void SendMessageSession(const CString&, const CString&, const CString&, const CString&,
                          const CString&) override {}
  void CloseMessageSession(const CString&) override {}
  int CloseAllMessageSession() override { return 1; }
  int SendIq(const CString& xml, const ResultDelegate&, AsyContext* ctx, int) override {
    sentXml.push_back(xml);
    delete ctx;
    return 1;
  }
  int SendIqRaw(const CString&, int) override { return 1; }
  int SendXml(const CString& xml) override {
    sentXml.push_back(xml);
    return 1;
  }
  int GetStreamError() override { return streamError; }
  int IsConnected() override { return connected; }

  // What the component would report.
  void Connect(const CString& jid) {
    connected = 1;
    OnConnect.Fire(jid);
  }
  void Disconnect(int code) {
    connected = 0;
    OnDisConnect.Fire(code);
  }
};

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
