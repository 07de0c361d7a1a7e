#pragma once
// The CTI agent: logs in to the CTI server through Telvano's session (owned by the
// bridge), binds the soft phone and tracks the bind state. Nothing in the running
// program starts its login (the control host raises no events); LoginCti is the entry
// that such a start, and the tests, use. Its live part: stop the ring and clear the
// dial rules when the XMPP session drops, delete the call history file when the
// tenant changes. UI thread.

#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/module/Signal.h"
#include "cti/VmtRecords.h"
#include "platform/base/CString.h"
#include "telephony/agent/CallRecords.h"

class VmtCtiListenerImpl;
class ICtrl_UserSession;
class ICtrl_Org;

struct VmtLoginInfo {
  CString user;
  CString password;
  CString host;
  int port = 0;
};

class UCAgentImpl_VMT {
 public:
  static constexpr int kReloginMs = 60000;
  enum BindKind { kBindNone = 0, kBindSoftPhone = 1, kBindDevice = 2 };

  static UCAgentImpl_VMT* Instance();
  static void DestroyInstance();
  ~UCAgentImpl_VMT();

  // Start-up: the bridge whose CTI session it uses; connects the session signals.
  void Init(VmtCtiListenerImpl* bridge);
  [[nodiscard]] bool LoginCti(const VmtLoginInfo& info);

  // Handlers the bridge calls on the UI thread.
  void OnLoginCtiAck(const std::string& user, const WY::LoginAck& ack);
  void OnCtiDisconnect(const CString& reason);
  void OnBindPhoneAck(unsigned short seq, const WY::BindPhoneAck& ack);
  void OnBindSoftPhoneAck(const WY::BindPhoneAck& ack);
  void OnCallOutAck(const WY::MakeCallAck& ack);
  void OnCallEndAck(uint8_t result);
  void OnCallHoldAck(uint8_t result);
  void OnCallRefer1Ack(uint8_t result);
  void OnCallRefer2Ack(uint8_t result);
  void OnSendDtmfAck(uint8_t result);
  void OnCtiOfflineNty(const WY::CtiOfflineNty& nty);
  void OnBindPhoneNty(const WY::BindPhoneNty& nty);
  void ReloginTimerProc();
  void StopRelogin() { KillRelogin(); }
  // Drops SIP account 0 when this agent added it.
  void DropSipAccount();

  // Session handlers.
  void OnXmppDisconnect(int reason);
  void OnTenementChanged(int32_t value);

  bool IsCtiLoggedIn() const { return ctiLoggedIn_; }
  bool IsReloginTimerRunning() const { return relogin_ && relogin_->isActive(); }
  int CurrentBindKind() const { return bindKind_; }
  size_t PendingBinds() const { return pendingBinds_.size(); }
  void SetReloginIntervalForTest(int ms) { reloginMs_ = ms; }
  void SetSipAccountAddedForTest(bool added) { addedSipAccount_ = added; }
  bool SipAccountAdded() const { return addedSipAccount_; }

  // What the UI agent is told: notification codes (slot 2) and bind notifications.
  Signal<int> OnNotice;
  Signal<> OnBindPhoneNtyUI;
  // Every bind answer, as received (the UI agent shows its text).
  Signal<const WY::BindPhoneAck&> OnBindPhoneAckUI;
  // The result byte of the last bind notification.
  int LastBindNoticeResult() const { return lastNtyResult_; }
  // Saves the server configuration and the user profile (the settings store).
  std::function<void()> saveProfile;

  RecordHistory<CallRecordOld> callHistory;
  RecordHistory<FaxRecord> faxHistory[2];
  RecordHistory<SoundRecord> soundHistory[2];

 private:
  UCAgentImpl_VMT() = default;
  void StartRelogin();
  void KillRelogin();

  VmtCtiListenerImpl* bridge_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  std::map<unsigned short, int> pendingBinds_;  // CTI sequence -> bind kind
  int bindKind_ = kBindNone;
  int lastNtyResult_ = 0;
  bool addedSipAccount_ = false;
  bool ctiLoggedIn_ = false;
  int historyCount_ = 20;
  int reloginMs_ = kReloginMs;
  std::unique_ptr<QTimer> relogin_;
  VmtLoginInfo lastLogin_;
};
