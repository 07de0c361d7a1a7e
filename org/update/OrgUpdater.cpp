/*
 * Runs an update as a chain of answers: TryUpdate leads to OnTenement, OnMemberLists, OnCards and
 * Apply, and the steps hand their findings on through members such as leavers_, memberLists_ and
 * removedNodes_. End closes the update from whichever step it stops at, empties that shared state
 * and calls the completion last. FallBack leaves the chain for the loader, whose result comes back
 * through OnReloadDone. Answers are matched to their update by generation, so one that arrives
 * after End is ignored.
 */
#include "org/update/OrgUpdater.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/log/Log.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "org/storage/IStorage_Org.h"
#include "org/tree/Organization.h"
#include "org/update/OrgCardPicture.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Ids looked up by their text; the strings viewed must outlive the set.
using IdSet = std::unordered_set<std::u16string_view>;

}  // namespace

OrgUpdater::OrgUpdater() { loader_.SetCompletion(MakeDelegate(this, &OrgUpdater::OnReloadDone)); }

void OrgUpdater::Bind(const Collaborators& collaborators) {
  with_ = collaborators;
  loader_.Bind(collaborators.loader);
}

// End raises generation_, so a request sent under generation 4 no longer matches once its update
// has ended, even when the next update is already running.
bool OrgUpdater::Current(const AsyContext* context) const {
  return running_ && context && context->value == generation_;
}

void OrgUpdater::TryUpdate(const CString& ownJid, int notify) {
  if (running_) return;
  LogPrint(u"TryUpdate");
  ++generation_;
  ownJid_ = ownJid;
  notify_ = notify;
  running_ = true;
  departmentsChanged_ = 0;
  tenementChanged_ = 0;
  voiceGatewayChanged_ = 0;
  updated_.clear();
  removed_.clear();
  cost_.Reset();
  duration_.Reset();
  apply_.Reset();
  cost_.Start();
  duration_.Start();
  // The state is cleared before OnTenement runs, because that call can reach End and its
  // completion, which may start another update or prefetch. The local context carries this
  // update's generation, as Current would reject any other.
  if (prefetch_ == PrefetchState::kAnswered) {
    // Asked for ahead: the update starts from that answer.
    prefetch_ = PrefetchState::kNone;
    OrgTenementResult answer;
    std::swap(answer, prefetched_);
    cost_.Stop();
    AsyContext current(generation_);
    OnTenement(&current, &answer);
    return;
  }
  // Still out: OnPrefetched goes on with it.
  if (prefetch_ != PrefetchState::kAsked) {
    with_.loader.proto->GetTenement(1, ResultDelegate(this, &OrgUpdater::OnTenement),
                                    new AsyContext(generation_));
  }
  cost_.Stop();
}

// The loader is abandoned before End: the completion called there may start a new update, whose
// reload must not be the one called off. It also keeps the abandoned reload from reporting a
// second end.
void OrgUpdater::Fail() {
  DropPrefetch();
  if (!running_) return;
  loader_.Abandon();
  End(0);
}

void OrgUpdater::Prefetch() {
  if (running_ || prefetch_ != PrefetchState::kNone) return;
  prefetch_ = PrefetchState::kAsked;
  with_.loader.proto->GetTenement(1, ResultDelegate(this, &OrgUpdater::OnPrefetched),
                                  new AsyContext(++prefetchGeneration_));
}

// Raising the generation makes OnPrefetched ignore an answer that is still out.
void OrgUpdater::DropPrefetch() {
  ++prefetchGeneration_;
  prefetch_ = PrefetchState::kNone;
  prefetched_ = OrgTenementResult();
}

// Prefetches count their own generations, since they may be asked before the update that uses them
// has one. A waiting update therefore gets the answer under its own generation. A failed answer is
// kept like any other; the update that takes it ends with Succeeded 0 in OnTenement.
void OrgUpdater::OnPrefetched(AsyContext* context, const OrgTenementResult* answer) {
  if (prefetch_ != PrefetchState::kAsked || !context || context->value != prefetchGeneration_)
    return;
  if (running_) {
    // An update waits for this answer.
    prefetch_ = PrefetchState::kNone;
    AsyContext current(generation_);
    OnTenement(&current, answer);
    return;
  }
  prefetched_ = *answer;
  prefetch_ = PrefetchState::kAnswered;
}

void OrgUpdater::OnTenement(AsyContext* context, const OrgTenementResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  if (result->Code != 0) {
    End(0);
    return;
  }
  cost_.Start();
  newTenement_ = result->Tenement;
  // Compared here because Apply overwrites the session's record with newTenement_.
  const TenementInfo& current = with_.loader.session->GetTenementInfo();
  tenementChanged_ = newTenement_.Valid != current.Valid ? 1 : 0;
  voiceGatewayChanged_ = newTenement_.IsVoiceGatewayEnabled != current.IsVoiceGatewayEnabled;

  std::vector<Department> local;
  with_.loader.store->GetDepartments(local);
  serverDepartments_ = result->Departments;

  // The first local department of each id, and the server's ids: departments are
  // matched by id in one pass each way.
  std::unordered_map<std::u16string_view, const Department*> localById;
  // emplace leaves an existing entry alone, which is what keeps the first of duplicate ids.
  for (const Department& l : local) localById.emplace(l.Id.view(), &l);
  IdSet onServer;
  for (const Department& s : serverDepartments_) onServer.insert(s.Id.view());

  bool changes = false;
  std::vector<CString> changed;
  for (const Department& s : serverDepartments_) {
    auto found = localById.find(s.Id.view());
    const Department* it = found == localById.end() ? nullptr : found->second;
    bool isChanged = true;
    // An equal version alone is not enough: with the same version but 12 members here and 13 on
    // the server, the member list is still fetched. A department not stored yet counts as changed.
    if (it && it->Version == s.Version) {
      if (it->MemberCount == s.MemberCount) {
        isChanged = false;
        // A new name or parent needs no member list, only the rewritten department rows, so the id
        // stays out of changed.
        if (it->ParentId != s.ParentId || it->Name != s.Name) changes = true;
      } else {
        LogPrint(
            u"Department Member Count Unexpected: \t\t\t\t\t\t\t\t   (Local %d) => (Server %d)\n "
            u"Id:%s  Name:%s",
            it->MemberCount, s.MemberCount, s.Id, s.Name);
      }
    }
    if (!isChanged) continue;
    LogDetail(u"OldDepart Id: %s Name: %s  %s => %s", s.Id, s.Name,
             it ? it->Version : CString(u"Null"), s.Version);
    changed.push_back(s.Id);
    changes = true;
  }

  std::vector<CString> removedIds;
  for (const Department& l : local) {
    if (onServer.count(l.Id.view())) continue;
    removedIds.push_back(l.Id);
    // The node is copied with its members while the tree still has it; Apply needs the list after
    // ReplaceDepartments. leavers_ is a multiset, so a member of two removed departments is
    // entered twice.
    if (const DepartmentNode* node = with_.loader.tree->GetDepartment(l.Id)) {
      removedNodes_.push_back(*node);
      for (const CString& member : node->MemberIds) leavers_.insert(member);
    }
  }
  if (!removedIds.empty()) changes = true;
  if (changes) departmentsChanged_ = 1;

  // Exactly 30 still goes on step by step; 20 changed and 11 removed make 31 and fall back.
  if (changed.size() + removedIds.size() > kMaxIncrementalDepartments) {
    cost_.Stop();
    FallBack();
    return;
  }
  // Asked even when changed is empty, because only the answer leads on to Apply, which stores the
  // tenement record and any renamed departments.
  with_.loader.proto->GetUsersByDepartment(changed,
                                           ResultDelegate(this, &OrgUpdater::OnMemberLists),
                                           new AsyContext(generation_));
  LogPrint(u"OnGetTenement UsedTime : %d ", cost_.Milliseconds());
  cost_.Stop();
}

void OrgUpdater::OnMemberLists(AsyContext* context, const OrgDepartmentUsersResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  if (result->Code != 0) {
    End(0);
    return;
  }
  cost_.Start();
  memberLists_ = result->Departments;
  // Sets over the answer's own strings, which stay put until the update ends: a
  // department of tens of thousands of members must not cost a scan per member.
  std::vector<CString> fetch;
  IdSet fetching;
  std::vector<CString> stored;
  IdSet storedSet, users;
  for (const DepartmentUsers& d : memberLists_) {
    with_.loader.store->GetDepartmentMembers(d.DepartmentId, stored);
    // Joining and leaving are judged per department, so both sets start empty each time. fetching
    // spans all of them: someone who joins two departments is fetched once.
    storedSet.clear();
    for (const CString& id : stored) storedSet.insert(id.view());
    users.clear();
    for (const DepartmentUser& u : d.Users) users.insert(u.Jid.view());
    for (const DepartmentUser& u : d.Users) {
      const CString& jid = u.Jid;
      if (jid != ownJid_ && !storedSet.count(jid.view()) && fetching.insert(jid.view()).second)
        fetch.push_back(jid);
    }
    for (const CString& id : stored) {
      if (!users.count(id.view())) leavers_.insert(id);
    }
  }
  // A member who moves from one department to another counts twice, once as a leaver and once as a
  // card to fetch.
  if (leavers_.size() + fetch.size() > kMaxIncrementalMembers) {
    cost_.Stop();
    FallBack();
    return;
  }
  LogPrint(u"OnGetMemberList UsedTime : %d ", cost_.Milliseconds());
  cost_.Stop();
  // With nobody to fetch, OnCards is called directly with an empty success, so leavers and links
  // are still applied.
  if (fetch.empty()) {
    OrgVCardsResult none;
    none.Code = 0;
    AsyContext current(generation_);
    OnCards(&current, &none);
    return;
  }
  with_.loader.proto->GetVCard(fetch, ResultDelegate(this, &OrgUpdater::OnCards),
                               new AsyContext(generation_));
}

void OrgUpdater::OnCards(AsyContext* context, const OrgVCardsResult* result) {
  if (!Current(context)) return;
  assert(result);  // every request is answered with a result, failed ones too
  if (result->Code != 0) {
    End(0);
    return;
  }
  cost_.Start();
  apply_.Reset();
  apply_.Start();
  Apply(result->Members);
  apply_.Stop();
  cost_.Stop();
  End(1);
}

void OrgUpdater::Apply(const std::vector<OrgMember>& cards) {
  Organization& tree = *with_.loader.tree;
  IStorage_Org& store = *with_.loader.store;
  updated_.clear();
  removed_.clear();
  with_.loader.session->GetTenementInfo() = newTenement_;
  store.Begin();
  // Replaced before the member work below, which relies on removedNodes_ for departments that are
  // gone.
  tree.ReplaceDepartments(serverDepartments_);
  if (departmentsChanged_ && serverDepartments_.empty()) {
    // A tenant that lists no departments (the team is no longer valid): none stay
    // stored, so that their old versions do not pass for current once the team is
    // valid again and the whole directory is fetched anew.
    store.ClearDepartments();
  } else if (departmentsChanged_) {
    store.SetDepartments(serverDepartments_);
  }

  OrgStopwatch members;
  members.Start();
  for (const CString& id : leavers_) {
    const OrgMember* member = tree.GetMember(id);
    // Compares lost memberships with those held before the links are rewritten below. Leaving one
    // of two departments gives 1 against 2 and the member stays; leaving both gives 2 against 2
    // and the first pass deletes, while the second finds no member. Someone who moved from their
    // only department is deleted too and returns with the card fetched for the new one, so this
    // loop must precede the cards.
    if (member && leavers_.count(id) >= member->DepartmentIds.size() && id != ownJid_) {
      store.DeleteMember(id);
      tree.RemoveMember(id);
    }
    removed_.push_back(id);
  }
  for (const OrgMember& m : cards) {
    // Runs while the tree and the store still hold what they had before this card.
    if (with_.org) ApplyCardPicture(m, tree, store, *with_.org);
    tree.UpdateMember(m);
    store.SetMemberCard(m);
    updated_.push_back(m.Id());
  }
  members.Stop();
  LogPrint(u"DoneUpdateMember UsedTime : %d ", members.Milliseconds());

  for (const DepartmentNode& node : removedNodes_) {
    for (const CString& member : node.MemberIds) tree.UnlinkMember(node.Id, member);
  }
  // Each fetched list replaces the department's links whole, so leavers drop out without being
  // unlinked one by one.
  for (const DepartmentUsers& d : memberLists_) {
    tree.UnlinkMembers(d.DepartmentId);
    for (const DepartmentUser& u : d.Users) tree.LinkMember(d.DepartmentId, u.Jid);
  }
  for (const DepartmentNode& node : removedNodes_) store.SetDepartmentMembers(node.Id, {});
  for (const DepartmentUsers& d : memberLists_) {
    LogDetail(u"Save Relationship => %s", d.DepartmentId);
    std::vector<CString> jids;
    for (const DepartmentUser& u : d.Users) jids.push_back(u.Jid);
    store.SetDepartmentMembers(d.DepartmentId, jids);
  }
  store.Commit();
}

// running_ stays set until OnReloadDone, so TryUpdate does nothing during the download. Apply is
// skipped, so the result's member lists stay empty.
void OrgUpdater::FallBack() { loader_.StartReload(); }

void OrgUpdater::OnReloadDone(const OrgLoadResult* result) {
  // Loader() lets others start loads that also report here; with no update running there is
  // nothing to end.
  if (!running_) return;
  End(result->Code == 0 ? 1 : 0);
}

void OrgUpdater::End(int succeeded) {
  duration_.Stop();
  cost_.Stop();
  OrgUpdateResult result;
  result.Succeeded = succeeded;
  result.TenementChanged = tenementChanged_;
  result.VoiceGatewayChanged = voiceGatewayChanged_;
  result.DepartmentsChanged = departmentsChanged_;
  result.CostTime = cost_.Milliseconds();
  result.DurationTime = duration_.Milliseconds();
  result.ApplyTime = apply_.Milliseconds();
  result.Notify = notify_;
  result.UpdatedMembers.swap(updated_);
  result.RemovedMembers.swap(removed_);
  // Forget this update before the completion, which may start the next one.
  running_ = false;
  ++generation_;
  notify_ = 0;
  tenementChanged_ = voiceGatewayChanged_ = departmentsChanged_ = 0;
  // Given back, not only emptied: a large directory's lists are kept otherwise until
  // the next update, which may come only at the next login.
  serverDepartments_ = std::vector<Department>();
  memberLists_ = std::vector<DepartmentUsers>();
  removedNodes_ = std::vector<DepartmentNode>();
  // TryUpdate does not reset leavers_, and Apply deletes members by its counts, so entries left
  // over could delete someone in the next update.
  leavers_.clear();
  // The result lives on this stack frame, so the receiver must copy what it wants to keep.
  completion_(&result);
}
