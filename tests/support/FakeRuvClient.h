#pragma once
// The XMPP client for module tests: keeps every login, stanza and IQ request it is
// asked for, and lets the test decide the connection's outcomes, answer each IQ
// with XML text (parsed by the client's own parser, so protocol code reads real
// TinyXML documents) or let it time out, and deliver stanzas as the component
// would. The live-server road is covered by the end-to-end tests.

#include <tinyxml.h>

#include <string>
#include <vector>

#include "core/module/IModule.h"
#include "core/xml/XmlRead.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/proto/StanzaHeader.h"
#include "session/xmpp/IRuvClient.h"

class FakeRuvClient : public IRuvClient, public ModuleBase<FakeRuvClient> {
 public:
  struct LoginCall {
    CString user, password, server;
    int port = 0;
    bool allowUnencrypted = false;
  };
  struct Iq {
    std::string xml;  // UTF-8
    ResultDelegate answer;
    AsyContext* context = nullptr;
    int timeoutMs = 0;
    bool answered = false;
    bool capped = false;  // a list request: its answer keeps to cap
    ListCap cap;
  };

  std::vector<LoginCall> logins;
  int loginResult = 1;
  int logouts = 0;
  bool disconnectOnLogout = false;  // Logout reports code 17, as the component does
  int connected = 0;
  int encrypted = 1;
  int streamError = 24;  // gloox's "undefined"
  bool refuseIqs = false;
  std::vector<CString> sentXml;
  std::vector<std::string> presences;  // UTF-8
  std::vector<Iq> iqs;

  ~FakeRuvClient() override {
    for (Iq& iq : iqs)
      if (!iq.answered) delete iq.context;
  }

  int Login(const CString& user, const CString& password, const CString& server, int port,
            bool allowUnencrypted) override {
    logins.push_back({user, password, server, port, allowUnencrypted});
    return loginResult;
  }
  int Logout() override {
    ++logouts;
    if (disconnectOnLogout) Disconnect(17);
    return 1;
  }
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
    if (refuseIqs) {
      delete context;
      return 0;
    }
    iqs.push_back({CStringToUtf8(xml), answer, context, timeoutMs, false, false, ListCap{}});
    return 1;
  }
  int SendListIq(const CString& xml, const ListCap& cap, const ResultDelegate& answer,
                 AsyContext* context, int timeoutMs) override {
    if (!SendIq(xml, answer, context, timeoutMs)) return 0;
    iqs.back().capped = true;
    iqs.back().cap = cap;
    return 1;
  }
  int SendIqRaw(const CString&, int) override { return 1; }
  int SendXml(const CString& xml) override {
    sentXml.push_back(xml);
    return 1;
  }
  int GetStreamError() override { return streamError; }
  int IsConnected() override { return connected; }
  int IsEncrypted() override { return connected && encrypted; }

  // What the component would report.
  void Connect(const CString& jid) {
    connected = 1;
    OnConnect.Fire(jid);
  }
  void Disconnect(int code) {
    connected = 0;
    OnDisConnect.Fire(code);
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

  // Answers IQ i with the XML text (an iq element); empty text: the time-out.
  void Answer(size_t i, const std::string& xml) {
    IqResult result;  // Code -1, no Root
    TiXmlDocument doc;
    const Iq& iq = iqs.at(i);
    // Cut as the real client cuts a list answer, before it is parsed.
    std::string kept = xml;
    size_t dropped = 0;
    if (iq.capped && !xml.empty())
      kept = KeepFirstXmlElements(xml, iq.cap.itemLevel, iq.cap.itemName, iq.cap.keep, &dropped);
    if (!kept.empty()) ParseIqResult(kept, doc, result);
    result.DroppedItems = dropped;
    Complete(i, result);
  }
  void AnswerIq(size_t i, const std::string& xml) { Answer(i, xml); }
  void TimeOut(size_t i) { Answer(i, std::string()); }
  // Answers IQ i with a result whose wyExtension holds the payload.
  void AnswerResult(size_t i, const std::string& payload, const std::string& from = "svc") {
    Answer(i, "<iq type='result' id='1' from='" + from +
                  "'><wyExtension xmlns='http://zalvo.invalid/ruv/x'>" + payload +
                  "</wyExtension></iq>");
  }
  void AnswerError(size_t i) {
    Answer(i,
           "<iq type='error' id='1'><error type='cancel'><item-not-found "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  }

  // The first unanswered IQ whose text holds the fragment; -1 when none.
  int Find(const std::string& fragment) const {
    for (size_t i = 0; i < iqs.size(); ++i)
      if (!iqs[i].answered && iqs[i].xml.find(fragment) != std::string::npos)
        return static_cast<int>(i);
    return -1;
  }
  int Pending() const { return static_cast<int>(OpenIqs().size()); }
  std::vector<size_t> OpenIqs() const {
    std::vector<size_t> open;
    for (size_t i = 0; i < iqs.size(); ++i)
      if (!iqs[i].answered) open.push_back(i);
    return open;
  }
  // The sent stanzas (SendXml) that hold the part.
  std::vector<std::string> SentContaining(const std::string& part) const {
    std::vector<std::string> out;
    for (const CString& x : sentXml) {
      std::string s = CStringToUtf8(x);
      if (s.find(part) != std::string::npos) out.push_back(s);
    }
    return out;
  }

 private:
  void Complete(size_t i, IqResult& result) {
    Iq& iq = iqs.at(i);
    if (iq.answered) return;
    iq.answered = true;
    // The handler may send further requests, which moves the list.
    const ResultDelegate answer = iq.answer;
    AsyContext* context = iq.context;
    iq.context = nullptr;
    answer(context, &result);
    delete context;
  }
};
