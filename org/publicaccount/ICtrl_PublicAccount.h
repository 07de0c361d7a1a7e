#pragma once
// The public accounts the user sees, fetched after every login and reconnection and
// kept current by the service's pushes; the signals fire after the list is updated.
// UI thread.

#include <vector>

#include "core/module/Signal.h"
#include "session/records/PublicAccountInfo.h"

class ICtrl_PublicAccount {
 public:
  virtual ~ICtrl_PublicAccount() = default;

  // A sorted copy: "system" before "company" accounts, then by name initials.
  virtual void GetPublicAccounts(std::vector<PublicAccountInfo>& out) = 0;
  virtual int GetPublicAccount(const CString& jid, PublicAccountInfo& out) = 0;

  Signal<PublicAccountInfo> OnCreate;
  Signal<PublicAccountInfo> OnModify;
  Signal<CString> OnGetAdmin;
  Signal<CString> OnLoseAdmin;
  Signal<CString> OnGetSupportAssociate;
  Signal<CString> OnLoseSupportAssociate;
  Signal<CString> OnDelete;
};
