#pragma once
// Where the conference agent reports to the conference windows and the main
// window's conference list (the agents' sink of the shell; the headless program
// prints). UI thread.

#include "platform/base/CString.h"
#include "session/records/ConfInfo.h"

struct SipCallEvent;

class ConfWindowSink {
 public:
  virtual ~ConfWindowSink() = default;
  // An incoming call of the conference to show (and for the user to take).
  virtual void ShowConferenceCallNotice(const CString& confKey, const SipCallEvent& call) {}
  // The conference call was answered: its notice goes.
  virtual void CloseConferenceNotice(const SipCallEvent& call) {}
  // The user has joined the conference by the call.
  virtual void OpenJoinedConference(const CString& confKey, const SipCallEvent& call) {}
  virtual void UpdateConferenceWindow(const CString& confKey, const ConfMember& member) {}
  virtual void RefreshConferenceRecords(const CString& confKey, int kind) {}
  virtual void IgnoreConferenceEvent(const CString& confKey, const CString& sender) {}
  // The main window's conference list is read again from the conference data.
  virtual void RefreshConferenceList() {}
};
