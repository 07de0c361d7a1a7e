#pragma once
// The SIP call event that the bridge posts to the UI thread and the call module hands
// on to the windows, and the call module's listener for the bridge. UI thread.

#include "platform/base/CString.h"

// State values of SipCallEvent.
enum SipCallState : int {
  kSipCallOut = 0,        // outgoing call started
  kSipCallConnected = 2,  // answered
  kSipCallEnded = 3,      // rejected or ended
  kSipCallOver5 = 5,      // over (no sender in this system)
  kSipCallStopped = 6,    // every open call when SIP stops
  kSipCallIncoming = 7,
  kSipCallResumed = 8,      // running again after a hold
  kSipCallOver9 = 9,        // over (no sender in this system)
  kSipCallAnswered10 = 10,  // answered (no sender in this system)
  kSipCallHeld = 14,        // on hold
};

// RecordState values (the call record's state).
enum CallRecordState : int {
  kMissedCall = 0,
  kIncomingCall = 1,
  kOutgoingCall = 2,
  kOutgoingNotAnswered = 3,
};

struct SipCallEvent {
  int DlgId = -1;
  int State = 0;
  CString Phone;  // the remote number
  int RecordState = 0;
  CString Extra;  // why a call could not be placed (on its end event), else empty
};

// The call module as the bridge sees it.
class SipListener_Call {
 public:
  virtual ~SipListener_Call() = default;
  virtual void OnCallState(SipCallEvent& event) = 0;
  virtual void OnRegState(int sipCode) = 0;
};
