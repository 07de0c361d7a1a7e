#pragma once
// The local search (see ISearch). Owns one filter object of each kind for its
// whole life and re-keys them per request; keeps its own copies of the room and
// public-account lists (the candidates of the last such search). Members are
// walked over the prepared forms of a MemberSearchIndex, brought up to date with the
// tree's member changes at the next search (built whole when the tree changed as a
// whole, and right after the login's data is in and its handlers have filled the
// window, so neither the login nor the first keystroke pays for it; a tree imported
// on a task thread brings its index built there); the room copy is kept while the
// room store is unchanged. UI thread.

#include <memory>
#include <vector>

#include "core/module/IModule.h"
#include "org/search/ISearch.h"
#include "org/search/MemberSearchIndex.h"
#include "org/search/SearchFilters.h"
#include "org/tree/OrgTreeCompanion.h"

class ICtrl_Org;
class ICtrl_PublicAccount;
class IStorage_Group;
class ICtrl_UserSession;
class AsyContext;
class ITimer;
struct TimerInfo;

class CSearch : public ISearch, public IOrgTreeCompanion, public ModuleBase<CSearch> {
 public:
  void Init() override;
  void Uninit() override;

  void SearchMembers(CString key, std::vector<SearchHit>& out, int limit, int filters,
                     int sources) override;
  void SearchGroups(CString key, std::vector<SearchHit>& out, int limit, int filters,
                    int sources) override;
  const OrgMember* FindMemberByNumber(const CString& number) override;
  void SearchPublicAccounts(CString key, std::vector<SearchHit>& out, int limit, int filters,
                            int sources) override;

  // The member index as the next search would use it, built now when stale; null
  // when the organisation controller does not track its changes.
  const MemberSearchIndex* CurrentIndex();

  std::function<void(const Organization&)> ForTaskThread() override;
  void TakenOver(uint64_t revision) override;

 private:
  CString SipCode() const;
  void KeyMemberFilters(const CString& key, int filters);
  void OnDataPrepared(int graph, int event);
  void BuildDeferred(AsyContext* context, const TimerInfo* info);

  ICtrl_Org* org_ = nullptr;
  IStorage_Group* rooms_ = nullptr;
  ICtrl_PublicAccount* publicAccounts_ = nullptr;
  ITimer* timer_ = nullptr;
  uint32_t buildTimerId_ = 0;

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
  MemberSearchIndex index_;
  // Built on the task thread of the tree being built last; taken at its hand-over.
  std::shared_ptr<MemberSearchIndex> prebuilt_;
  std::vector<uint64_t> candidates_;  // one bit a member of the index
  std::vector<GroupInfo> roomCopy_;
  std::vector<PreparedRoom> roomPrepared_;  // roomCopy_'s texts, in the same order
  uint64_t roomCopyRevision_ = 0;
  std::vector<PublicAccountInfo> accountCopy_;
  int limit_ = 0;
};
