/*
 * Declares the object that keeps the login state and joins the login step machine, the connection
 * events and the two data-preparation job graphs. Callers come in through the public overrides;
 * connection, login-result, timer and graph events have private handlers. The fields carry no
 * lock, so calls have to stay on the UI thread.
 */
#pragma once
// The user session module. UI thread.

#include <cassert>
#include <memory>
#include <set>

#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/LoginHelper.h"

class IApp;
class IRuvClient;
class IData_UserSession;
class IProto_UserSession;
struct StanzaHeader;
class TiXmlElement;

class CCtrl_UserSession : public ICtrl_UserSession, public ModuleBase<CCtrl_UserSession> {
 public:
  // In milliseconds, so 120 seconds; watchdogMs_ starts from it.
  static constexpr uint32_t kWatchdogMs = 120000;

  CCtrl_UserSession();
  ~CCtrl_UserSession() override;
  void Init() override;

  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites,
                 const JobDelegate& callback, int32_t argument) override;
  void RemoveJobs(int graph, int32_t jobId) override;
  int RegLoadData(int set, int id) override;
  void DataPrePared(int32_t event) override;
  void Login(const CString& userName, const CString& password) override;
  void Logout(int reason) override;
  void ReConnect() override;
  int Disconnect(int reason) override;
  // kLoggedIn is 0, so state_ is compared by name; returning it directly would give the opposite
  // answer.
  int IsLogin() override { return state_ == kLoggedIn ? 1 : 0; }
  int IsConnected() override;
  int GetDisconnectCode() override { return lastDisconnectCode_; }
  int GetStreamError() override;
  int IsEncrypted() override;

  // Tests shorten the data-preparation watchdog.
  void SetWatchdogInterval(uint32_t ms) { watchdogMs_ = ms; }
  const CString& Status() const { return status_; }
  JobGraph& LoginGraph() { return loginGraph_; }
  // Lends the pointer only: helper_ keeps ownership, and the result is null while helper_ is
  // empty.
  LoginHelper* Helper() { return helper_.get(); }

 private:
  enum State { kLoggedIn = 0, kLoggedOut = 1 };

  // A value other than the two enumerators stops at the assert; where NDEBUG removes it, Graph(7)
  // gives reconnectGraph_, just as Graph(2) does.
  JobGraph& Graph(int graph) {
    assert(graph == kLoginGraph || graph == kReconnectGraph);
    return graph == kLoginGraph ? loginGraph_ : reconnectGraph_;
  }
  int DisconnectReason(int code);

  void OnAppExit();
  void OnXmppConnect(CString jid);
  void OnXmppDisconnect(int code);
  void OnXmppMsg(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);
  void OnLoginResult(int code);
  void OnWatchdog(AsyContext* context, const TimerInfo* info);
  void OnLoginGraphFinished();
  void OnReconnectGraphFinished();
  void OnLoginGraphEvent(int32_t event);
  void OnReconnectGraphEvent(int32_t event);

  IApp* app_ = nullptr;
  IProto_UserSession* proto_ = nullptr;
  IData_UserSession* data_ = nullptr;
  IRuvClient* client_ = nullptr;
  ITimer* timer_ = nullptr;
  std::unique_ptr<LoginHelper> helper_;

  State state_ = kLoggedOut;
  int lastDisconnectCode_ = 0;
  int requestedReason_ = 0;
  int logoutReason_ = 0;
  uint32_t watchdogId_ = 0;
  uint32_t watchdogMs_ = kWatchdogMs;
  bool logoutPending_ = false;
  bool userLogin_ = false;
  bool accountRefused_ = false;  // the connection that just came up is being ended
  CString status_ = u"normal";
  JobGraph loginGraph_;
  JobGraph reconnectGraph_;
  std::set<int> dataItems1_, dataItems2_;
};
