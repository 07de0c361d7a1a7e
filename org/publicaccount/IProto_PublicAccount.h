#pragma once
// The public-account service's requests and pushes. Requests answer through the
// caller's callback (the context is deleted after it). UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/publicaccount/PublicAccountRecords.h"

class IProto_PublicAccount {
 public:
  virtual ~IProto_PublicAccount() = default;

  // Result: PublicAccountsResult.
  virtual void getPublicAccounts(const CString& returnType, const ResultDelegate& callback,
                                 AsyContext* context) = 0;
  // Result: PublicAccountsResult.
  virtual void getPublicAccount(const std::vector<CString>& jids, const ResultDelegate& callback,
                                AsyContext* context) = 0;
  // The first account is searched; the list must not be empty. Result: SubscribersResult.
  virtual void searchSubscribers(const std::vector<CString>& jids, const CString& key,
                                 int maxNumber, const ResultDelegate& callback,
                                 AsyContext* context) = 0;

  Signal<PublicAccountInfo> OnCreate;
  Signal<PublicAccountInfo> OnModify;
  Signal<CString> OnGetAdmin;  // account JID
  Signal<CString> OnLoseAdmin;
  Signal<CString> OnGetSupportAssociate;
  Signal<CString> OnLoseSupportAssociate;
  Signal<CString> OnDelete;
};
