#pragma once
// Doubles for the background-task module's two session collaborators: an XMPP client
// whose IQ answers the test writes, and a user session that records the data events
// raised and lets the test fire its signals. Timer, dispatcher and session data are
// the real modules.

#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "session/proto/IqResult.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/xmpp/IRuvClient.h"

class FakeRuvClient : public IRuvClient, public ModuleBase<FakeRuvClient> {
 public:
  struct SentIq {
    CString xml;
    ResultDelegate answer;
    AsyContext* context;
  };
  std::vector<SentIq> iqs;

  ~FakeRuvClient() override {
    for (SentIq& iq : iqs) delete iq.context;
  }
  int Login(const CString&, const CString&, const CString&, int) override { return 1; }
  int Logout() override { return 1; }
  int SendPresence(const CString&) override { return 1; }
  void SendMessageSession(const CString&, const CString&, const CString&, const CString&,
                          const CString&) override {}
  void CloseMessageSession(const CString&) override {}
  int CloseAllMessageSession() override { return 1; }
  int SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* context, int) override {
    iqs.push_back({xml, answer, context});
    return 1;
  }
  int SendIqRaw(const CString&, int) override { return 1; }
  int SendXml(const CString&) override { return 1; }
  int GetStreamError() override { return 0; }
  int IsConnected() override { return 1; }

  // Answers the i-th IQ with the XML text, as the client's answer road does.
  void Answer(size_t i, const std::string& xml) {
    TiXmlDocument doc;
    IqResult result;
    ParseIqResult(xml, doc, result);
    Complete(i, result);
  }
  // The i-th IQ timed out.
  void TimeOut(size_t i) {
    IqResult result;
    Complete(i, result);
  }

 private:
  void Complete(size_t i, IqResult& result) {
    SentIq& iq = iqs.at(i);
    iq.answer(iq.context, &result);
    delete iq.context;
    iq.context = nullptr;
  }
};

class FakeUserSession : public ICtrl_UserSession, public ModuleBase<FakeUserSession> {
 public:
  std::vector<int32_t> prepared;

  int32_t AddJob(int, const std::vector<int32_t>&, const JobDelegate&, int32_t) override {
    return 0;
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int, int) override { return 0; }
  void DataPrePared(int32_t event) override { prepared.push_back(event); }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 0; }
  int IsLogin() override { return 1; }
  int IsConnected() override { return 1; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }
};
