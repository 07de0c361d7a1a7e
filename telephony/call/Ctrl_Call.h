#pragma once
// The soft-phone module. After every XMPP connection it fetches the SIP account and
// the service's SIP settings, starts the SIP user agent once per run and registers
// account 0 through the first session border controller, falling back to the second.
// It turns the bridge's call events into call records, the history file, rows of the
// call store, sounds and UI notifications, and stops SIP on disconnection and at exit
// (reporting exit event 11). UI thread only.

#include <functional>
#include <map>
#include <memory>

#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "telephony/agent/CallRecords.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/call/ICtrl_Call.h"

class VmtCtiListenerImpl;
class ICtrl_UserSession;
class IProto_UserSession;
class IData_UserSession;
class ICtrl_Org;
class IStorage_Call;
class IApp;
class ITimer;
namespace WY {
class VmtSipUA;
}
struct SipAccountResult;
struct SipConfigResult;

class Ctrl_Call : public ICtrl_Call, public SipListener_Call, public ModuleBase<Ctrl_Call> {
 public:
  static constexpr int kHistoryMax = 20;
  // Why a call was not placed: the line is not registered (the registration failed).
  static constexpr char16_t kNotRegisteredText[] = u"呼叫失败：网络电话注册失败，无法呼出";
  static constexpr int kExitDelayMs = 100;

  Ctrl_Call() = default;
  ~Ctrl_Call() override;

  // ICtrl_Call
  void Init(VmtCtiListenerImpl* bridge) override;
  void EnableSip(int on, int keepCurrent) override;
  int MakeCall(const CString& number, bool applyRules) override;
  void CallAcceptByPhone(const CString& number) override;
  void CallAccept(const int& dlgId) override;
  void CallEnd(const int& dlgId) override;
  void CallHold(const int& dlgId, const int& hold) override;
  void SendDtmf(const int& dlgId, const CString& dtmf) override;
  int Mute(const int& dlgId, bool mute) override;
  bool IsCalling() override;
  void EndAllCalls() override;
  void LoadRecordHistory() override;
  void ClearHistory() override;
  int GetCallInfo(int dlgId, CallStateInfo& out) override;

  // SipListener_Call (from the bridge, UI thread)
  void OnCallState(SipCallEvent& event) override;
  void OnRegState(int sipCode) override;

  // IModule: the real start is Init(bridge). Uninit lets go of the other modules.
  void Init() override {}
  void Uninit() override;

  // Session handlers.
  void OnConnect();
  void OnDisConnect(int reason);
  void OnTenementChanged(int32_t value);
  void OnExit();

  // State, for the windows and tests.
  bool SipStarted() const { return sipStarted_; }
  bool SipRegistered() const { return sipRegistered_; }
  int SbcIndex() const { return sbcIndex_; }
  RecordHistory<CallRecordOld>& History() { return history_; }
  size_t OpenRecordCount() const { return openRecords_.size(); }
  size_t ActiveNumberCount() const { return activeNumbers_.size(); }
  // Finds the organisation member of a number (default: the directory's phones).
  std::function<CString(const CString&)> findMemberByNumber;

 private:
  void OnSipAccount(AsyContext* context, const SipAccountResult* result);
  void OnSipConfig(AsyContext* context, const SipConfigResult* result);
  void StartWhenBothIn();
  void RegisterThroughSbc(int index);
  void StopSip();
  void EndActiveCallsTowardsUi();
  void UpdateCallInfo(const SipCallEvent& event);
  void RouteToUi(const SipCallEvent& event);
  void StopRing();
  void PlayTip();
  CString HistoryPath() const;
  void SaveHistory();
  CString FindMember(const CString& number);
  // A call that cannot be placed runs as one that failed at once, under an id of its
  // own (below -1, never a SIP dialog's), with the reason in the end event's Extra.
  void RefuseCall(const CString& number, const CString& reason);

  VmtCtiListenerImpl* bridge_ = nullptr;
  WY::VmtSipUA* ua_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IProto_UserSession* proto_ = nullptr;
  IData_UserSession* data_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  IStorage_Call* store_ = nullptr;
  IApp* app_ = nullptr;
  ITimer* timer_ = nullptr;

  RecordHistory<CallRecordOld> history_;
  std::map<int, std::unique_ptr<CallRecordOld>> openRecords_;
  std::map<int, CString> activeNumbers_;
  std::map<int, CallStateInfo> callInfo_;
  std::map<int, CString> meetingNumbers_;

  bool sipStarted_ = false;
  bool sipRegistered_ = false;
  int sbcIndex_ = -1;
  bool accountIn_ = false;
  bool settingsIn_ = false;
  bool initialised_ = false;
  int nextRefusedId_ = -100;
};
