#include "org/search/CSearch.h"

#include "core/module/ModuleRegistry.h"
#include "core/timer/ITimer.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/IStorage_Group.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/search/SearchText.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Appends the first filter's hit for each candidate, in order, until the hits of
// this request reach the limit.
template <class Candidate, class Filter>
void Walk(const Candidate& candidate, const std::vector<Filter*>& filters,
          std::vector<SearchHit>& out, int& count, int limit, bool& stop) {
  CString text;
  for (const Filter* filter : filters) {
    if (!filter->Match(candidate, text)) continue;
    out.push_back(SearchHit{text, &candidate});
    if (++count >= limit) stop = true;
    return;
  }
}

template <class Candidate, class Filter>
void WalkAll(const std::vector<Candidate>& candidates, const std::vector<Filter*>& filters,
             std::vector<SearchHit>& out, int limit) {
  if (filters.empty()) return;
  int count = 0;
  bool stop = false;
  for (const Candidate& candidate : candidates) {
    Walk(candidate, filters, out, count, limit, stop);
    if (stop) return;
  }
}

}  // namespace

void CSearch::Init() {
  rooms_ = GetModule<IStorage_Group>();
  org_ = GetModule<ICtrl_Org>();
  publicAccounts_ = GetModule<ICtrl_PublicAccount>();
  timer_ = GetModule<ITimer>();
  if (ICtrl_UserSession* session = GetModule<ICtrl_UserSession>())
    session->OnDataPrepared.Connect(MakeDelegate(this, &CSearch::OnDataPrepared));
  if (org_) org_->SetTreeCompanion(this);
}

void CSearch::Uninit() {
  if (timer_ && buildTimerId_) timer_->KillTimer(buildTimerId_);
  buildTimerId_ = 0;
}

std::function<void(const Organization&)> CSearch::ForTaskThread() {
  auto index = std::make_shared<MemberSearchIndex>();
  prebuilt_ = index;
  const CString sipCode = SipCode();
  return [index, sipCode](const Organization& tree) {
    index->Build(tree.MembersBegin(), tree.MembersEnd(), 0, sipCode);
  };
}

void CSearch::TakenOver(uint64_t revision) {
  std::shared_ptr<MemberSearchIndex> built = std::move(prebuilt_);
  if (!built || !built->Built()) return;
  built->Restamp(revision);
  index_ = std::move(*built);
  // The cards merged into the new tree from now on are taken in as changes.
  if (org_) org_->ForgetMemberChanges(revision);
}

void CSearch::OnDataPrepared(int, int event) {
  if (event != 1) return;
  // Built once this event's other handlers have run (the window is filled first).
  if (!timer_) {
    CurrentIndex();
    return;
  }
  if (buildTimerId_) timer_->KillTimer(buildTimerId_);
  buildTimerId_ = timer_->SetTimer(0, MakeDelegate(this, &CSearch::BuildDeferred), 1, nullptr);
  if (!buildTimerId_) CurrentIndex();
}

void CSearch::BuildDeferred(AsyContext*, const TimerInfo*) {
  buildTimerId_ = 0;
  CurrentIndex();
}

const MemberSearchIndex* CSearch::CurrentIndex() {
  const uint64_t revision = org_ ? org_->MembersRevision() : 0;
  if (revision == 0) {
    index_.Reset();
    return nullptr;
  }
  const CString sipCode = SipCode();
  if (!index_.Holds(revision, sipCode)) {
    // Cards coming in, members added, removed or moved: only those members are
    // prepared again, not the whole directory.
    std::vector<Organization::MemberChange> changes;
    if (index_.BuiltFor(sipCode) && org_->MemberChangesSince(index_.Revision(), changes)) {
      index_.Update(changes, revision);
    } else {
      index_.Build(org_->MembersBegin(), org_->MembersEnd(), revision, sipCode);
    }
  }
  // The tree keeps the changes after this revision for the next search.
  org_->ForgetMemberChanges(revision);
  return &index_;
}

CString CSearch::SipCode() const {
  IData_UserSession* session = GetModule<IData_UserSession>();
  return session ? session->GetTenementInfo().SipCode : CString();
}

void CSearch::KeyMemberFilters(const CString& key, int filters) {
  const CString sipCode = SipCode();
  FilterMember* const byBit[] = {&memberName_,   &memberPinyin_, &memberInitials_,
                                 &memberKeypad_, &memberNumber_, &memberFullNumber_};
  memberFilters_.clear();
  for (int i = 0; i < 6; ++i) {
    if (!(filters & (1 << i))) continue;
    byBit[i]->SetKey(key, sipCode);
    memberFilters_.push_back(byBit[i]);
  }
}

void CSearch::SearchMembers(CString key, std::vector<SearchHit>& out, int limit, int filters,
                            int sources) {
  limit_ = limit;
  KeyMemberFilters(SearchUpperNoSpaces(key), filters);
  if (!(sources & kSourceOrganization) || !org_ || memberFilters_.empty()) return;
  int count = 0;
  bool usable = true;
  for (const FilterMember* filter : memberFilters_) usable = usable && filter->IndexUsable();
  const MemberSearchIndex* index = usable ? CurrentIndex() : nullptr;
  if (!index) {
    bool stop = false;
    for (auto it = org_->MembersBegin(), end = org_->MembersEnd(); it != end && !stop; ++it) {
      if (it->second.DepartmentIds.empty()) continue;
      Walk(it->second, memberFilters_, out, count, limit_, stop);
    }
    return;
  }
  // Only the members some filter may accept are tried, still in member order. The
  // first `limit` of all filters together are among each filter's first `limit` (the
  // walk below stops after one hit at least).
  // A member whose texts changed since the build is tried on its own texts; its stale
  // forms may take a place among each filter's first `limit`, so as many more are
  // marked.
  candidates_.assign(index->BitmapWords(), 0);
  const std::vector<uint32_t>& changed = index->Changed();
  const size_t cap = (limit_ > 1 ? static_cast<size_t>(limit_) : 1) + changed.size();
  for (const FilterMember* filter : memberFilters_) filter->AddCandidates(*index, cap, candidates_);
  for (const uint32_t i : changed) candidates_[i / 64] |= uint64_t{1} << (i % 64);
  CString text;
  for (size_t w = 0; w < candidates_.size(); ++w) {
    for (uint64_t rest = candidates_[w]; rest; rest &= rest - 1) {
      const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(rest));
      const bool stale = index->IsChanged(i);
      for (const FilterMember* filter : memberFilters_) {
        if (stale ? !filter->Match(index->MemberAt(i), text) : !filter->MatchAt(*index, i, text))
          continue;
        out.push_back(SearchHit{text, &index->MemberAt(i)});
        if (++count >= limit_) return;
        break;
      }
    }
  }
}

void CSearch::SearchGroups(CString key, std::vector<SearchHit>& out, int limit, int filters,
                           int sources) {
  limit_ = limit;
  const CString prepared = SearchUpper(key);
  FilterGroup* const byBit[] = {&groupName_, &groupPinyin_, &groupInitials_};
  groupFilters_.clear();
  for (int i = 0; i < 3; ++i) {
    if (!(filters & (1 << i))) continue;
    byBit[i]->SetKey(prepared, CString());
    groupFilters_.push_back(byBit[i]);
  }
  if (!(sources & kSourceGroups)) return;
  // An unchanged store gives the same rooms: the copy is read again only after a change.
  const uint64_t revision = rooms_ ? rooms_->RoomsRevision() : 0;
  if (revision == 0 || revision != roomCopyRevision_) {
    roomCopy_.clear();
    if (rooms_) rooms_->GetAllRooms(roomCopy_);
    roomCopyRevision_ = revision;
    roomPrepared_.clear();
    roomPrepared_.reserve(roomCopy_.size());
    for (const GroupInfo& room : roomCopy_) roomPrepared_.push_back(PreparedRoom::From(room));
  }
  if (groupFilters_.empty()) return;
  int count = 0;
  CString text;
  for (size_t i = 0; i < roomCopy_.size(); ++i) {
    for (const FilterGroup* filter : groupFilters_) {
      if (!filter->MatchPrepared(roomCopy_[i], roomPrepared_[i], text)) continue;
      out.push_back(SearchHit{text, &roomCopy_[i]});
      if (++count >= limit_) return;
      break;
    }
  }
}

const OrgMember* CSearch::FindMemberByNumber(const CString& number) {
  std::vector<SearchHit> hits;
  SearchMembers(number, hits, 1, kMemberByFullNumber, kSourceOrganization);
  return hits.empty() ? nullptr : hits.front().Member();
}

void CSearch::SearchPublicAccounts(CString key, std::vector<SearchHit>& out, int limit, int filters,
                                   int sources) {
  limit_ = limit;
  const CString prepared = SearchUpperNoSpaces(key);
  FilterPublicAccount* const byBit[] = {&accountName_, &accountPinyin_, &accountInitials_};
  accountFilters_.clear();
  for (int i = 0; i < 3; ++i) {
    if (!(filters & (1 << i))) continue;
    byBit[i]->SetKey(prepared, CString());
    accountFilters_.push_back(byBit[i]);
  }
  if (!(sources & kSourcePublicAccounts)) return;
  accountCopy_.clear();
  if (publicAccounts_) publicAccounts_->GetPublicAccounts(accountCopy_);
  WalkAll(accountCopy_, accountFilters_, out, limit_);
}
