#pragma once
// The UC agent: the logged-in user's password change, the profile of the account the
// login dialog shows, and the answers of IQs sent through the control host. UI thread.

#include <functional>
#include <map>
#include <memory>

#include "core/module/AsyContext.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

class IProfileStore;
struct IqResult;

class UCAgentImpl {
 public:
  static UCAgentImpl* Instance();
  static void DestroyInstance();

  void SetProfileStore(IProfileStore* store) { profile_ = store; }
  // True when the request was handed to the XMPP client.
  bool ChangePswd(const CString& oldPassword, const CString& newPassword);
  void LoadUserProfile(const CString& userFolder);

  // Control-host IQs: a callback per pending id, run with the parsed answer.
  using IqCallback = std::function<void(const IqResult&)>;
  void AddPendingIq(int iqId, IqCallback callback) { pending_[iqId] = std::move(callback); }
  void RemovePendingIq(int iqId) { pending_.erase(iqId); }
  void OnIqResult(int iqId, const CString& xml);
  void OnIqTimeout(int iqId) { OnIqResult(iqId, u"<error />"); }

  // The password change's outcome for the UI agent: (success, error text).
  Signal<int, CString> OnPasswordResult;

 private:
  class ChangePswdContext : public AsyContext {
   public:
    CString newPassword;
    CString oldPassword;
  };
  void OnChangePswdAnswer(AsyContext* context, void* result);

  IProfileStore* profile_ = nullptr;
  std::map<int, IqCallback> pending_;
};
