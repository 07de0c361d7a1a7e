#pragma once
// An XMPP client for module tests: keeps every request it is asked to send and lets
// the test answer each one with XML text, as the server would, or let it time out.
// Answers are parsed with the client's own parser, so the protocol code reads real
// TinyXML documents. The live server road is covered by tests/e2e/org.

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/xmpp/IRuvClient.h"

class ScriptedRuvClient : public IRuvClient, public ModuleBase<ScriptedRuvClient> {
 public:
  struct Sent {
    std::string xml;  // UTF-8
    ResultDelegate answer;
    AsyContext* context = nullptr;
    int timeoutMs = 0;
    bool answered = false;
  };

  ~ScriptedRuvClient() override {
    for (Sent& s : sent) {
      if (!s.answered) delete s.context;
    }
  }

  int Login(const CString&, const CString&, const CString&, int) override { return 1; }
  int Logout() override { return 1; }
  int SendPresence(const CString& xml) override {
    presences.push_back(CStringToUtf8(xml));
    return 1;
  }
  void SendMessageSession(const CString&, const CString&, const CString&, const CString&,
                          const CString&) override {}
  void CloseMessageSession(const CString&) override {}
  int CloseAllMessageSession() override { return 1; }
  int SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* context,
             int timeoutMs) override {
    if (refuse) {
      delete context;
      return 0;
    }
    sent.push_back({CStringToUtf8(xml), answer, context, timeoutMs, false});
    return 1;
  }
  int SendIqRaw(const CString&, int) override { return 1; }
  int SendXml(const CString&) override { return 1; }
  int GetStreamError() override { return 0; }
  int IsConnected() override { return connected; }

  // Index of the first unanswered request whose text holds the fragment; -1 if none.
  int Find(const std::string& fragment) const {
    for (size_t i = 0; i < sent.size(); ++i) {
      if (!sent[i].answered && sent[i].xml.find(fragment) != std::string::npos)
        return static_cast<int>(i);
    }
    return -1;
  }
  int Pending() const {
    int n = 0;
    for (const Sent& s : sent) n += s.answered ? 0 : 1;
    return n;
  }

  // Answers request i with a result whose wyExtension holds payload.
  void AnswerResult(int i, const std::string& payload, const std::string& from = "svc") {
    Answer(i, "<iq type='result' id='1' from='" + from +
                  "'><wyExtension xmlns='http://zalvo.invalid/ruv/x'>" + payload +
                  "</wyExtension></iq>");
  }
  void AnswerError(int i) {
    Answer(i,
           "<iq type='error' id='1'><error type='cancel'><item-not-found "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  }
  void TimeOut(int i) {
    IqResult result;  // Code -1, no Root
    Deliver(i, result);
  }
  void Answer(int i, const std::string& xml) {
    TiXmlDocument doc;
    IqResult result;
    ParseIqResult(xml, doc, result);
    Deliver(i, result);
  }

  std::vector<Sent> sent;
  std::vector<std::string> presences;  // UTF-8
  int connected = 1;
  bool refuse = false;

 private:
  void Deliver(int i, IqResult& result) {
    Sent& s = sent.at(static_cast<size_t>(i));
    s.answered = true;
    // The handler may send further requests, which moves the list.
    const ResultDelegate answer = s.answer;
    AsyContext* context = s.context;
    s.context = nullptr;
    answer(context, &result);
    delete context;
  }
};
