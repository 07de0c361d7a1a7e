#pragma once
// The one object through which CTI and SIP events reach the UI thread. Its listener
// operations run on Telvano's and the SIP user agent's threads: each copies its
// arguments to the heap and posts them to the bridge's hidden window (1026 CTI, 1027
// SIP, wParam the table index); the window procedure runs the handler on the UI thread,
// which frees the copy. The SIP side also keeps the live dialogs and the
// one-call-at-a-time rules. Created and destroyed on the UI thread.

#include <functional>
#include <list>
#include <memory>

#include "cti/VmtCti.h"
#include "cti/VmtCtiListener.h"
#include "platform/base/MessageWnd.h"
#include "platform/sip/VmtSipUA.h"
#include "telephony/agent/SipCallEvent.h"

class UCAgentImpl_VMT;
class ConfCtiSink;

class VmtCtiListenerImpl : public MessageWnd,
                           public WY::VmtCtiListener,
                           public WY::VmtSipUaListener {
 public:
  static constexpr UINT kCtiEventMessage = 1026;  // WM_USER+2
  static constexpr UINT kSipEventMessage = 1027;  // WM_USER+3
  static constexpr int kCtiEventCount = 31;
  static constexpr int kSipEventCount = 10;

  // The user agent defaults to the process's own.
  explicit VmtCtiListenerImpl(WY::VmtSipUA* ua = WY::VmtSipUA::Instance());
  ~VmtCtiListenerImpl() override;

  // Creates the hidden window on the calling (UI) thread.
  bool CreateWindow();

  void SetCtiAgent(UCAgentImpl_VMT* agent) { ctiAgent_ = agent; }
  void SetConfAgent(ConfCtiSink* agent) { confAgent_ = agent; }
  void SetCallListener(SipListener_Call* listener) { callListener_ = listener; }
  // Told (UI thread) when a called party rings; for the headless program and timings.
  std::function<void(int dlgId)> onCalleeRinging;
  // Told (UI thread) when a call is put on hold (1) or runs again (0).
  std::function<void(int dlgId, int holdFlag)> onHolding;

  WY::VmtCti* Cti() const { return cti_.get(); }
  WY::VmtSipUA* SipUA() const { return ua_; }
  WY::VmtUaCfg* UaConfig() const { return uaCfg_; }

  // Dialog list (UI thread).
  void EndAllCalls();
  int FindDlgIdByPhone(const CString& number);
  void AddSipDlg(const SipCallEvent& info);
  void DeleteSipDlg(const SipCallEvent& info);
  bool FindDlg(const SipCallEvent& info) const;
  void HoldOtherCalls(int dlgId);
  void EndOtherCalls(const SipCallEvent& info);
  void ClearSipDlgs() { dialogs_.clear(); }
  const std::list<SipCallEvent>& SipDlgs() const { return dialogs_; }
  // The number of the dialog's remote URI (between "sip:" and "@"), or the whole URI.
  CString GetRemotePhone(int dlgId) const;

  // WY::VmtSipUaListener (user agent's threads).
  void OnRegisterAck(int sipCode) override;
  void OnCallout(int dlgId) override;
  void OnCalleeRinging(int dlgId) override;
  void OnCalleeRejected(int dlgId) override;
  void OnCallConnected(int dlgId) override;
  void OnHolding(int dlgId, int holdFlag) override;
  void OnCallEnded(int dlgId) override;
  void OnPlayFileEnded(int) override {}
  void OnRemoteVideo(int) override {}
  void OnIncomingCallEx(int dlgId, const char* request, int unused) override;

  // WY::VmtCtiListener (Telvano's receive thread).
  void OnLoginAck(const char* user, const WY::LoginAck& ack) override;
  void OnLinkLost(const char* user, const char* reason) override;
  void OnBindPhoneAck(const unsigned short& seq, const WY::BindPhoneAck& ack) override;
  void OnMakeCallAck(const unsigned short& seq, const WY::MakeCallAck& ack) override;
  void OnEndCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnReferCall1Ack(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnReferCall2Ack(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnHoldCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnSendDtmfAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnMakeConferenceAck(const unsigned short& seq, const WY::MakeConferenceAck& ack) override;
  void OnConferenceListAck(const unsigned short& seq, const WY::ConferenceListAck& ack) override;
  void OnConferencePropertyAck(const unsigned short& seq,
                               const WY::ConferencePropertyAck& ack) override;
  void OnModifyConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnDeleteConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnConferenceMembersAck(const unsigned short& seq,
                              const WY::ConferenceMembersAck& ack) override;
  void OnAddConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnDeleteConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnModifyConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnLoginConferenceAck(const unsigned short& seq, const WY::LoginConferenceAck& ack) override;
  void OnConfCallBackAck(const unsigned short& seq, const WY::SimpleAck& ack) override;
  void OnCtiOfflineNty(const WY::CtiOfflineNty& nty) override;
  void OnConfMemberStatusNty(const WY::ConfMemberStatusNty& nty) override;
  void OnBindPhoneNty(const WY::BindPhoneNty& nty) override;
  void OnCallEventNty(const WY::CallEventNty& nty) override;

  // A CTI event's heap copy (the record, and the entries behind its pointer).
  struct CtiPayload;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void PostSip(int index, void* payload);
  void PostCti(int index, CtiPayload* payload);
  void PostSipEvent(int index, int dlgId, int state, const CString& phone);
  void HandleSip(int index, void* payload);
  void HandleCti(int index, CtiPayload* payload);

  std::unique_ptr<WY::VmtCti> cti_;
  WY::VmtSipUA* ua_ = nullptr;
  WY::VmtUaCfg* uaCfg_ = nullptr;
  std::list<SipCallEvent> dialogs_;
  UCAgentImpl_VMT* ctiAgent_ = nullptr;
  ConfCtiSink* confAgent_ = nullptr;
  SipListener_Call* callListener_ = nullptr;
};
