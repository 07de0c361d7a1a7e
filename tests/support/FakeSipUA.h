/*
 * Keeps a text log of the operations requested through the VmtSipUA interface and answers them
 * from public fields the test sets beforehand. Nothing here raises an event by itself: the test
 * calls through the stored listener, which is null until RegisterListener runs. Adding or deleting
 * an account only flips a flag, which decides whether Account hands out the one shared account
 * object.
 */
#pragma once
// The SIP user agent for telephony tests: records the operations it is asked for and
// lets the test play the listener events. Remote URIs are set by the test.

#include <map>
#include <string>
#include <vector>

#include "platform/sip/VmtSipUA.h"

class FakeSipUA : public WY::VmtSipUA {
 public:
  std::vector<std::string>
      calls;  // "start", "add server user", "active proxy", "make N", "end N", ...
  std::map<int, std::string> uris;
  WY::VmtSipUaListener* listener = nullptr;
  WY::VmtUaCfg cfg;
  WY::VmtSipAcc account;
  bool accountAdded = false;
  int startResult = 0;
  int makeResult = 0;
  int nextDlg = 1;
  // Matches by prefix, so Count("end 1") counts "end 12" as well as "end 1".
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  void RegisterListener(WY::VmtSipUaListener* l) override { listener = l; }
  WY::VmtUaCfg* Config() override { return &cfg; }
  WY::UAStatus Start() override {
    calls.push_back("start");
    return startResult;
  }
  WY::UAStatus AddAccount(int, const char* server, const char* user, const char*) override {
    calls.push_back(std::string("add ") + server + " " + user);
    accountAdded = true;
    return 0;
  }
  // Null before AddAccount and after DelAccount; the object itself keeps its settings across both.
  WY::VmtSipAcc* Account(int) override { return accountAdded ? &account : nullptr; }
  WY::UAStatus ActiveAccount(int) override {
    // The proxy is read now, so the entry shows what the account held at activation.
    calls.push_back("active " + account.OutboundProxy());
    return 0;
  }
  WY::UAStatus DelAccount(int) override {
    calls.push_back("del");
    accountAdded = false;
    return 0;
  }
  WY::UAStatus MakeCall(int, const char* number, int* dlgId) override {
    calls.push_back(std::string("make ") + number);
    // An id is used up even when makeResult reports failure: ids run 1, 2, 3, but a null dlgId
    // consumes none.
    if (dlgId) *dlgId = nextDlg++;
    return makeResult;
  }
  WY::UAStatus AnswerCall(int id) override { return Record("answer", id); }
  WY::UAStatus EndCall(int id) override { return Record("end", id); }
  WY::UAStatus HoldCall(int id) override { return Record("hold", id); }
  WY::UAStatus UnholdCall(int id) override { return Record("unhold", id); }
  WY::UAStatus SendDtmf(int id, const char* d) override {
    calls.push_back("dtmf " + std::to_string(id) + " " + d);
    return 0;
  }
  WY::UAStatus Mute(int id, bool m) override { return Record(m ? "mute" : "unmute", id); }
  std::string RemoteUri(int id) override {
    auto f = uris.find(id);
    return f == uris.end() ? std::string() : f->second;
  }
  WY::SipMediaStats MediaStats(int) override { return {}; }
  std::string ReceivedDtmf(int) override { return {}; }

 private:
  WY::UAStatus Record(const std::string& what, int id) {
    calls.push_back(what + " " + std::to_string(id));
    return 0;
  }
};
