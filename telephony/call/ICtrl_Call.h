#pragma once
// The soft-phone module: registers the user's SIP account after every connection and
// places, answers, holds, mutes and ends calls for the windows. UI thread only.

#include "core/module/Signal.h"
#include "platform/base/CString.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/call/CallStateInfo.h"

class VmtCtiListenerImpl;

class ICtrl_Call {
 public:
  virtual ~ICtrl_Call() = default;

  // Once at start-up, with the bridge that carries the SIP events.
  virtual void Init(VmtCtiListenerImpl* bridge) = 0;
  // on 1 starts SIP and registers; 0 drops the bound soft phone's account.
  // keepCurrent false stops SIP first.
  virtual void EnableSip(int on, int keepCurrent) = 0;
  // 0 accepted by the user agent, 1 refused, 2 SIP not started. The dialog id comes
  // with the call-out event.
  virtual int MakeCall(const CString& number, bool applyRules) = 0;
  virtual void CallAcceptByPhone(const CString& number) = 0;
  virtual void CallAccept(const int& dlgId) = 0;
  virtual void CallEnd(const int& dlgId) = 0;
  virtual void CallHold(const int& dlgId, const int& hold) = 0;
  // One DTMF character per key: a digit, "*" or "#".
  virtual void SendDtmf(const int& dlgId, const CString& dtmf) = 0;
  // The user agent's status; non-zero when the dialog is -1 or SIP is not started.
  virtual int Mute(const int& dlgId, bool mute) = 0;
  virtual bool IsCalling() = 0;
  virtual void EndAllCalls() = 0;
  virtual void LoadRecordHistory() = 0;
  virtual void ClearHistory() = 0;
  // 1 and the call's information when the dialog is known, else 0.
  virtual int GetCallInfo(int dlgId, CallStateInfo& out) = 0;

  // What the module tells the UI agent (the shell connects the UI agent here):
  // every call event (UIAgentImpl::RouteCallState) ...
  Signal<const SipCallEvent*> OnRouteCallState;
  // ... and UIAgentImpl::OnEvent codes (0: the call records changed).
  Signal<int> OnUiEvent;
  // Events of meeting calls (the number contains "met"), for the conference agent.
  Signal<const SipCallEvent*> OnConferenceCallState;
  // The registration outcome as the module handled it (SIP status code).
  Signal<int> OnRegistration;
};
