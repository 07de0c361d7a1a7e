#pragma once
// The login entry of the agent layer: prepares the session record and the call module,
// asks the session module to log in, sets up the user's folder and profile when it
// succeeds and reports failures and lost connections as notification codes. It also
// carries the older sequence driven by the control host's connect events: XMPP login
// through the control host over the kept server list (DNS, next server on failure),
// then the CTI account and the CTI login. The program's own login never starts that
// sequence; LoginThroughControlHost does. UI thread.

#include <cstdint>

#include "core/module/Signal.h"
#include "core/util/HostPortList.h"
#include "platform/base/CString.h"
#include "telephony/agent/OcxListener.h"

class ICtrl_UserSession;
class ICtrl_Call;
class IProfileStore;
class UCAgentImpl_VMT;
struct IqResult;

// Notification codes to the UI agent.
enum LoginNotice : uint32_t {
  kNoticeLoginFailed = 0x88000002,
  kNoticeLoginReason7 = 0x80000021,
  kNoticeLoginReason8 = 0x80000020,
  kNoticeConnectionLost = 0x88000004,
  kNoticeStreamConflict = 0x8000002E,
  kNoticeConnectionState13 = 0x80000035,
  kNoticeCtiAccountNotSent = 0x80000006,
};

// The CTI login data of a querysipaccount answer.
struct CtiAccount {
  CString userId;
  CString password;
  HostPortList servers;
  bool valid = false;
};

class UCAgentImpl_LoginModule : public OcxListener_Connect {
 public:
  static UCAgentImpl_LoginModule* Instance();
  static UCAgentImpl_LoginModule* Existing();
  static void DestroyInstance();
  ~UCAgentImpl_LoginModule() override;

  void Init(IProfileStore* profile, ICtrl_Call* call, UCAgentImpl_VMT* cti);
  void Login(const CString& user, const CString& password, const CString& servers);
  // The older sequence: prepares as Login does, then logs in through the control host
  // on the servers of the list in turn.
  void LoginThroughControlHost(const CString& user, const CString& password,
                               const CString& servers);
  void Logout();

  // Session handlers.
  void OnSessionLogin();
  void OnSessionLoginFail(int reason);
  void OnSessionDisConnect(int reason);

  // Control-host sequence.
  void OnLoginSuccess(const CString& fullJid) override;
  void OnDisconnect(int code) override;
  // Reads "username", "server", "port" and "password" of querysipaccount/accountitem.
  static CtiAccount ParseCtiAccount(const IqResult& answer, const CString& xmppPassword);
  void OnCtiAccount(const IqResult& answer);

  int LoginState() const { return loginState_; }
  void SetLoginStateForTest(int state) { loginState_ = state; }
  const CString& ServerList() const { return serverList_; }

  // Slot 1 and slot 2 notifications of the UI agent.
  Signal<int> OnNotice1;
  Signal<uint32_t> OnNotice2;

 private:
  UCAgentImpl_LoginModule() = default;
  void PrepareLogin(const CString& user, const CString& password, const CString& servers);
  void SetUpUser();
  void FetchCtiAccount();
  // Logs in through the control host on the next server of the list; false (reported
  // as a failed login) when none is left or the host refused.
  bool LoginXmppServer();

  ICtrl_UserSession* session_ = nullptr;
  ICtrl_Call* call_ = nullptr;
  IProfileStore* profile_ = nullptr;
  UCAgentImpl_VMT* cti_ = nullptr;
  CString serverList_;
  HostPortList xmppServers_;  // the kept list, walked by the control-host sequence
  size_t nextServer_ = 0;
  bool flag_ = false;
  int loginState_ = 7;  // 0 XMPP login, 1 fetching the CTI account, 7 logged out
};
