#pragma once
// The headless program's conference part: prints what the conference agent reports
// (member states, conference calls), arranges a conference with the given users once
// the login's data is ready, and, when asked, joins the conference calls the agent
// takes for genuine ones. UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"
#include "telephony/confagent/ConfWindowSink.h"

struct ConfCodeResult;
struct ConfCreateResult;
struct JsonRpcResult;

struct HeadlessConferenceOptions {
  std::vector<CString> members;  // users (names, JIDs or numbers) to arrange a conference with
  bool join = false;             // answer the conference calls (implied by members)
  // Run one after the other once every member is connected: "mute:USER",
  // "unmute:USER", "remove:USER", "end".
  std::vector<CString> actions;
};

class HeadlessConference : public ConfWindowSink {
 public:
  explicit HeadlessConference(HeadlessConferenceOptions options);
  ~HeadlessConference() override;

  // At start: the agent comes up and reports here.
  void Start();
  // The login's data is ready: the conference is arranged.
  void Ready();

  void ShowConferenceCallNotice(const CString& confKey, const SipCallEvent& call) override;
  void OpenJoinedConference(const CString& confKey, const SipCallEvent& call) override;
  void UpdateConferenceWindow(const CString& confKey, const ConfMember& member) override;
  void RefreshConferenceRecords(const CString& confKey, int kind) override;

 private:
  void Resolve(size_t index);
  void OnResolved(AsyContext* context, const JsonRpcResult* result);
  void Create();
  void OnCreated(AsyContext* context, const ConfCreateResult* result);
  static void Print(const CString& line);
  void NextAction();
  void OnActionDone(AsyContext* context, const ConfCodeResult* answer);
  CString NumberOf(const CString& user) const;

  HeadlessConferenceOptions options_;
  std::vector<CString> numbers_;  // own number first, then the members'
  bool started_ = false;
  CString key_;  // the arranged conference's key in the conference data
  CString conferenceId_;
  size_t nextAction_ = 0;
  bool acting_ = false;
};
