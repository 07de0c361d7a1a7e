/*
 * Keeps the user's list of public accounts in step with the service. The session's login and
 * reconnect jobs and a tenement change request the full list, whose answer replaces accounts_,
 * while service pushes patch single entries in between. index_ maps a JID to a position in
 * accounts_, so code that adds, removes or reorders entries must update both. Each push handler
 * changes the stored list first and then fires this class's own signal, so a listener that reads
 * the list back sees the new state.
 */
#include "org/publicaccount/CCtrl_PublicAccount.h"

#include <algorithm>
#include <cassert>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/IHz2Py.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/IProto_PublicAccount.h"
#include "org/storage/IStorage_Org.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"

void CCtrl_PublicAccount::Init() {
  session_ = GetModule<ICtrl_UserSession>();
  proto_ = GetModule<IProto_PublicAccount>();
  org_ = GetModule<ICtrl_Org>();
  orgStore_ = GetModule<IStorage_Org>();
  pinyin_ = GetModule<IHz2Py>();
  // Each module pointer is checked before use here and later, so a module that is absent costs
  // only its own function: without session_ no list job is registered, without proto_ no push
  // arrives.
  if (session_) {
    session_->OnLogin.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnLogin));
    session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnLogout));
    // Both graphs get the same job, so a reconnection fetches the whole list again instead of
    // relying on pushes sent while the connection was down.
    for (int graph : {kLoginGraph, kReconnectGraph}) {
      session_->AddJob(graph, {kDataTenement, kDataFileTransfers},
                       MakeDelegate(this, &CCtrl_PublicAccount::OnListJob), 0);
    }
  }
  if (proto_) {
    proto_->OnCreate.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnCreatePush));
    proto_->OnModify.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnModifyPush));
    proto_->OnGetAdmin.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnGetAdminPush));
    proto_->OnLoseAdmin.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnLoseAdminPush));
    proto_->OnGetSupportAssociate.Connect(
        MakeDelegate(this, &CCtrl_PublicAccount::OnGetSupportPush));
    proto_->OnLoseSupportAssociate.Connect(
        MakeDelegate(this, &CCtrl_PublicAccount::OnLoseSupportPush));
    proto_->OnDelete.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnDeletePush));
  }
  if (org_)
    org_->OnTenementChanged.Connect(MakeDelegate(this, &CCtrl_PublicAccount::OnTenementChanged));
}

void CCtrl_PublicAccount::OnLogin() {
  if (session_) session_->RegLoadData(1, kDataPublicAccounts);
}

CString CCtrl_PublicAccount::MyJid() const { return CurrentLoginInfo().BareJid; }

// The pointer leads into accounts_ and is good only until the next insertion, removal or
// replacement of the list; use it at once and don't store it.
PublicAccountInfo* CCtrl_PublicAccount::Find(const CString& jid) {
  auto it = index_.find(jid);
  return it == index_.end() ? nullptr : &accounts_[it->second];
}

void CCtrl_PublicAccount::Reindex() {
  index_.clear();
  index_.reserve(accounts_.size());
  // emplace leaves an existing key alone, so when a JID occurs at positions 2 and 5 the index
  // keeps 2, the first one.
  for (size_t i = 0; i < accounts_.size(); ++i) index_.emplace(accounts_[i].Jid, i);
}

void CCtrl_PublicAccount::ComputePinyin(PublicAccountInfo& account) {
  // Cleared first so that a renamed account keeps no pinyin of its old name, and both stay empty
  // when there is no pinyin module.
  account.PyFull.clear();
  account.PyHead.clear();
  if (pinyin_) pinyin_->TextToPinyin(account.Name.GetString(), account.PyFull, account.PyHead, 7);
}

void CCtrl_PublicAccount::DownloadPicture(const PublicAccountInfo& account) {
  if (org_) org_->DownloadAvatar(account.Jid, account.Icon, ResultDelegate(), nullptr);
}

void CCtrl_PublicAccount::GetPublicAccounts(std::vector<PublicAccountInfo>& out) {
  out = accounts_;
  // Sorts the caller's copy only. Sorting accounts_ itself would make the positions in index_
  // point at other accounts.
  std::sort(out.begin(), out.end(), PublicAccountLess);
}

int CCtrl_PublicAccount::GetPublicAccount(const CString& jid, PublicAccountInfo& out) {
  const PublicAccountInfo* found = Find(jid);
  if (!found) return 0;
  out = *found;
  return 1;
}

void CCtrl_PublicAccount::RequestList() {
  if (!proto_) {
    // With no protocol layer no answer will ever come, so the data is reported as prepared right
    // here.
    if (session_) session_->DataPrePared(kDataPublicAccounts);
    return;
  }
  proto_->getPublicAccounts(u"full", ResultDelegate(this, &CCtrl_PublicAccount::OnListAnswer),
                            nullptr);
}

void CCtrl_PublicAccount::OnListAnswer(AsyContext*, const PublicAccountsResult* answer) {
  assert(answer);  // the protocol answers every request with a result, failed or not
  const PublicAccountsResult& result = *answer;
  // A failed answer leaves the previous list and index as they were.
  if (result.Code == 0) {
    accounts_ = result.Accounts;
    Reindex();
    for (PublicAccountInfo& account : accounts_) {
      ComputePinyin(account);
      if (account.Icon.IsEmpty()) continue;
      CString version;
      // The icon text doubles as the avatar's version: the picture is fetched only when the stored
      // version differs or is unknown. Without a store every account with an icon is fetched.
      if (!orgStore_ || !orgStore_->GetAvatarVersion(account.Jid, version) ||
          version != account.Icon) {
        DownloadPicture(account);
      }
    }
  }
  // Reported after failure as well as success, so the outcome of the request doesn't decide
  // whether this data item is completed.
  if (session_) session_->DataPrePared(kDataPublicAccounts);
}

void CCtrl_PublicAccount::OnCreatePush(PublicAccountInfo account) {
  if (PublicAccountInfo* known = Find(account.Jid)) {
    LogPrint(u"PubAcc OnCreate but find local data: %s", account.Jid);
    *known = account;
    // The assignment above also overwrote the pinyin, so it has to be computed again from the new
    // name.
    ComputePinyin(*known);
  } else {
    // The size before push_back is the position the new entry will get: with 3 accounts stored, it
    // goes to position 3. Swapping these two lines would index one place too far.
    index_.emplace(account.Jid, accounts_.size());
    accounts_.push_back(account);
    ComputePinyin(accounts_.back());
    if (!account.Icon.IsEmpty()) DownloadPicture(account);
  }
  OnCreate.Fire(account);
}

void CCtrl_PublicAccount::OnModifyPush(PublicAccountInfo account) {
  if (PublicAccountInfo* known = Find(account.Jid)) {
    // Compared before the whole record is overwritten below; afterwards the icons would be equal
    // and a changed picture would go unnoticed. An emptied icon deletes the stored avatar instead
    // of fetching one.
    if (known->Icon != account.Icon) {
      known->Icon = account.Icon;
      if (!account.Icon.IsEmpty()) {
        DownloadPicture(account);
      } else if (orgStore_) {
        orgStore_->DeleteAvatar(account.Jid);
      }
    }
    *known = account;
    ComputePinyin(*known);
  } else {
    LogPrint(u"PubAcc OnModify but find no local data: %s", account.Jid);
    index_.emplace(account.Jid, accounts_.size());
    accounts_.push_back(account);
    ComputePinyin(accounts_.back());
  }
  OnModify.Fire(account);
}

void CCtrl_PublicAccount::OnGetAdminPush(CString jid) {
  if (PublicAccountInfo* known = Find(jid)) {
    const CString me = MyJid();
    // The push names only the account; the admin meant is the logged-in user. The check keeps a
    // repeated push from adding the same JID twice.
    if (known->IsAdmin(me)) {
      LogPrint(u"PubAcc OnGetAdmin exist: %s", me);
    } else {
      known->Admins.push_back(me);
    }
  }
  // Fired even when the account isn't in the list, so listeners can't assume that GetPublicAccount
  // will find it.
  OnGetAdmin.Fire(jid);
}

void CCtrl_PublicAccount::OnLoseAdminPush(CString jid) {
  if (PublicAccountInfo* known = Find(jid)) {
    const CString me = MyJid();
    if (!known->RemoveAdmin(me)) LogPrint(u"PubAcc OnLoseAdmin not exist: %s", me);
  }
  OnLoseAdmin.Fire(jid);
}

void CCtrl_PublicAccount::OnGetSupportPush(CString jid) {
  if (PublicAccountInfo* known = Find(jid)) {
    const CString me = MyJid();
    if (known->IsSupportAssociate(me)) {
      LogPrint(u"PubAcc OnGetSupportAssociate exist: %s", me);
    } else {
      known->SupportAssociates.push_back(me);
    }
  }
  OnGetSupportAssociate.Fire(jid);
}

void CCtrl_PublicAccount::OnLoseSupportPush(CString jid) {
  if (PublicAccountInfo* known = Find(jid)) {
    const CString me = MyJid();
    if (!known->RemoveSupportAssociate(me))
      LogPrint(u"PubAcc OnLoseSupportAssociate not exist: %s", me);
  }
  OnLoseSupportAssociate.Fire(jid);
}

void CCtrl_PublicAccount::OnDeletePush(CString jid) {
  // Removes every entry with this JID. Later entries move forward, which makes their indexed
  // positions stale, so the index is rebuilt whenever something was removed.
  if (std::erase_if(accounts_, [&](const PublicAccountInfo& a) { return a.Jid == jid; }))
    Reindex();
  OnDelete.Fire(jid);
}
