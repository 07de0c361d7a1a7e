/*
 * Stands between the windows and the subscription protocol, with the known presences and the JIDs
 * subscribed so far as its shared state. A request can carry the caller's callback and context
 * inside a CbContext and come back to OnPresenceResult through the delegate that Own() builds. The
 * private handlers take in presence changes, login, connection and prepared data.
 */
#pragma once
// The presence map, the users subscribed on demand and the login job that sends the
// own presence (event 22). UI thread.

#include <map>
#include <set>

#include "core/module/IModule.h"
#include "org/subscribe/ICtrl_Subscribe.h"

class IProto_Subscribe;
class ICtrl_UserSession;
struct PresenceResult;

class CCtrl_Subscribe : public ICtrl_Subscribe, public ModuleBase<CCtrl_Subscribe> {
 public:
  void Init() override;
  void Uninit() override;

  int GetPresence(const CString& jid, PresenceInfo& out) override;
  void SendOwnPresence(const CString& show) override;
  void GetChatRoomPresences(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                            AsyContext* context) override;
  void SubscribeUsers(const std::vector<CString>& jids, const ResultDelegate& callback,
                      AsyContext* context) override;
  void SubscribeTopContacts(const ResultDelegate& callback, AsyContext* context) override;
  void QueryChatRoomPresences(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                              AsyContext* context) override;
  void QueryUserPresences(const std::vector<CString>& jids, const ResultDelegate& callback,
                          AsyContext* context) override;
  void QueryTopContactPresences(const ResultDelegate& callback, AsyContext* context) override;

  bool NotifyEnabled() const { return notify_; }
  bool IsSubscribed(const CString& jid) const { return subscribed_.count(jid) != 0; }

  // The caller's callback and context carried through a request of the controller.
  class CbContext : public AsyContext {
   public:
    CbContext(const ResultDelegate& cb, AsyContext* caller) : Callback(cb), Caller(caller) {}
    // The wrapper owns the caller's context. Code that hands Caller to another owner must set it
    // to null first, or it is deleted twice; a null Caller is fine.
    ~CbContext() override { delete Caller; }
    ResultDelegate Callback;
    AsyContext* Caller;
  };

 private:
  void OnPresenceChanged(CString jid, CString resource, CString show);
  // The result is a local variable of the protocol object's Send or Answer, so it is valid during
  // this call only; copy what has to be kept.
  void OnPresenceResult(AsyContext* context, PresenceResult* result);
  // Deletes nothing, because the context is deleted for the callback once it returns.
  void OnDroppedResult(AsyContext*, void*) {}
  void OnLogin();
  void OnLogout(int);
  void OnConnect();
  void OnDisConnect(int);
  void OnDataPrepared(int graph, int value);
  void OnLoginDataJob(int32_t argument, int32_t* result);
  ResultDelegate Own() { return ResultDelegate(this, &CCtrl_Subscribe::OnPresenceResult); }

  IProto_Subscribe* proto_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  // Off at construction, so NotifyEnabled() answers false until a handler turns it on.
  bool notify_ = false;
  int firstLogin_ = 1;
  std::set<CString> subscribed_;
  std::map<CString, PresenceInfo> presences_;
};
