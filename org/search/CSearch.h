#pragma once
// The local search (see ISearch). Owns one filter object of each kind for its
// whole life and re-keys them per request; keeps its own copies of the room and
// public-account lists (the candidates of the last such search). UI thread.

#include <vector>

#include "core/module/IModule.h"
#include "org/search/ISearch.h"
#include "org/search/SearchFilters.h"

class ICtrl_Org;
class ICtrl_PublicAccount;
class IStorage_Group;

class CSearch : public ISearch, public ModuleBase<CSearch> {
 public:
  void Init() override;

  void SearchMembers(CString key, std::vector<SearchHit>& out, int limit, int filters,
                     int sources) override;
  void SearchGroups(CString key, std::vector<SearchHit>& out, int limit, int filters,
                    int sources) override;
  const OrgMember* FindMemberByNumber(const CString& number) override;
  void SearchPublicAccounts(CString key, std::vector<SearchHit>& out, int limit, int filters,
                            int sources) override;

 private:
  CString SipCode() const;
  void KeyMemberFilters(const CString& key, int filters);

  ICtrl_Org* org_ = nullptr;
  IStorage_Group* rooms_ = nullptr;
  ICtrl_PublicAccount* publicAccounts_ = nullptr;

  FuzzyMemberNameFilter memberName_;
  FuzzyMemberPYFFilter memberPinyin_;
  FuzzyMemberPYHeadFilter memberInitials_;
  FuzzyMemberT9Filter memberKeypad_;
  FuzzyMemberNumFilter memberNumber_;
  FullMemberNumFilter memberFullNumber_;
  FuzzyGroupNameFilter groupName_;
  FuzzyGroupPYFilter groupPinyin_;
  FuzzyGroupPYHeadFilter groupInitials_;
  FuzzyPublicAccountNameFilter accountName_;
  FuzzyPublicAccountPYFilter accountPinyin_;
  FuzzyPublicAccountPYHeadFilter accountInitials_;

  std::vector<FilterMember*> memberFilters_;
  std::vector<FilterGroup*> groupFilters_;
  std::vector<FilterPublicAccount*> accountFilters_;
  std::vector<GroupInfo> roomCopy_;
  std::vector<PublicAccountInfo> accountCopy_;
  int limit_ = 0;
};
