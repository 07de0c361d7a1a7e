#pragma once
// Test doubles for the IM module's tests: an XMPP client that keeps what is sent
// and lets the test answer IQs and deliver stanzas as the server would, and a user
// session whose logged-in state the test sets. The live-server road is covered by
// the end-to-end tests (tests/e2e/im).

#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/proto/StanzaHeader.h"
#include "session/xmpp/IRuvClient.h"

class FakeImClient : public IRuvClient, public ModuleBase<FakeImClient> {
 public:
  struct Iq {
    CString xml;
    ResultDelegate answer;
    AsyContext* context = nullptr;
    bool answered = false;
  };
  std::vector<CString> sentXml;
  std::vector<CString> presences;
  std::vector<Iq> iqs;
  int connected = 0;

  ~FakeImClient() override {
    for (Iq& iq : iqs)
      if (!iq.answered) delete iq.context;
  }

  int Login(const CString&, const CString&, const CString&, int) override { return 1; }
  int Logout() override {
    connected = 0;
    OnDisConnect.Fire(17);
    return 1;
  }
  int SendPresence(const CString& xml) override {
    presences.push_back(xml);
    return 1;
  }
  void SendMessageSession(const CString&, const CString&, const CString&, const CString&,
                          const CString&) override {}
  void CloseMessageSession(const CString&) override {}
  int CloseAllMessageSession() override { return 1; }
  int SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* ctx, int) override {
    iqs.push_back({xml, answer, ctx, false});
    return 1;
  }
  int SendIqRaw(const CString&, int) override { return 1; }
  int SendXml(const CString& xml) override {
    sentXml.push_back(xml);
    return 1;
  }
  int GetStreamError() override { return 0; }
  int IsConnected() override { return connected; }

  void Connect(const CString& jid) {
    connected = 1;
    OnConnect.Fire(jid);
  }

  // Answers IQ number i with the XML (an iq element); empty XML: the time-out.
  void AnswerIq(size_t i, const std::string& xml) {
    Iq& iq = iqs.at(i);
    if (iq.answered) return;
    iq.answered = true;
    TiXmlDocument doc;
    IqResult result;
    if (!xml.empty()) ParseIqResult(xml, doc, result);
    iq.answer(iq.context, &result);
    delete iq.context;
    iq.context = nullptr;
  }
  // IQ numbers not answered yet.
  std::vector<size_t> OpenIqs() const {
    std::vector<size_t> open;
    for (size_t i = 0; i < iqs.size(); ++i)
      if (!iqs[i].answered) open.push_back(i);
    return open;
  }

  // Delivers a stanza as the component would.
  void Deliver(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    if (!doc.RootElement()) return;
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    OnMsg.Fire(&header, doc.RootElement(), &text);
  }

  // The sent texts that contain the part.
  std::vector<std::string> SentContaining(const std::string& part) const {
    std::vector<std::string> out;
    for (const CString& x : sentXml) {
      std::string s = CStringToUtf8(x);
      if (s.find(part) != std::string::npos) out.push_back(s);
    }
    return out;
  }
};

#include "session/usersession/ICtrl_UserSession.h"

// A session that is logged in or not as the test says, and records the events
// and jobs the modules give it.
class FakeImSession : public ICtrl_UserSession, public ModuleBase<FakeImSession> {
 public:
  struct JobEntry {
    int graph;
    std::vector<int32_t> prerequisites;
    JobDelegate callback;
  };
  int loggedIn = 1;
  std::vector<int32_t> events;
  std::vector<JobEntry> jobs;

  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t) override {
    jobs.push_back({graph, prerequisites, callback});
    return static_cast<int32_t>(jobs.size());
  }
  void RemoveJobs(int, int32_t) override {}
  int RegLoadData(int, int) override { return 0; }
  void DataPrePared(int32_t event) override { events.push_back(event); }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int) override { return 0; }
  int IsLogin() override { return loggedIn; }
  int IsConnected() override { return loggedIn; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }

  // Runs the graph's jobs waiting for the event.
  void RunJobs(int graph, int32_t event) {
    for (JobEntry& job : jobs) {
      if (job.graph != graph) continue;
      for (int32_t e : job.prerequisites) {
        if (e == event) {
          int32_t result = 0;
          job.callback(0, &result);
          break;
        }
      }
    }
  }
};
