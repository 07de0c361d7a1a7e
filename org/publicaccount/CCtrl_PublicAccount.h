#pragma once
// The public-account list (see ICtrl_PublicAccount): fetched by the login and
// reconnect jobs (event 16), kept current by the pushes, emptied at logout. UI
// thread.

#include <unordered_map>

#include "core/module/IModule.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"

class ICtrl_Org;
class ICtrl_UserSession;
class IHz2Py;
class IProto_PublicAccount;
class IStorage_Org;
class AsyContext;
struct PublicAccountsResult;

class CCtrl_PublicAccount : public ICtrl_PublicAccount, public ModuleBase<CCtrl_PublicAccount> {
 public:
  void Init() override;

  void GetPublicAccounts(std::vector<PublicAccountInfo>& out) override;
  int GetPublicAccount(const CString& jid, PublicAccountInfo& out) override;

 private:
  PublicAccountInfo* Find(const CString& jid);
  void Reindex();
  CString MyJid() const;
  void ComputePinyin(PublicAccountInfo& account);
  void DownloadPicture(const PublicAccountInfo& account);
  void RequestList();
  void OnListJob(int32_t, int32_t*) { RequestList(); }
  void OnListAnswer(AsyContext* context, const PublicAccountsResult* answer);
  void OnLogin();
  void OnLogout(int) {
    accounts_.clear();
    index_.clear();
  }
  void OnTenementChanged(int32_t) { RequestList(); }

  void OnCreatePush(PublicAccountInfo account);
  void OnModifyPush(PublicAccountInfo account);
  void OnGetAdminPush(CString jid);
  void OnLoseAdminPush(CString jid);
  void OnGetSupportPush(CString jid);
  void OnLoseSupportPush(CString jid);
  void OnDeletePush(CString jid);

  ICtrl_UserSession* session_ = nullptr;
  IProto_PublicAccount* proto_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  IStorage_Org* orgStore_ = nullptr;
  IHz2Py* pinyin_ = nullptr;
  std::vector<PublicAccountInfo> accounts_;
  // JID -> position in accounts_ of the first account with it: the server's list may
  // be of any length, and the windows look accounts up one by one.
  std::unordered_map<CString, size_t> index_;
};
