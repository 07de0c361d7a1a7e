#pragma once
// Brings the loaded tree and "Org.db" up to date without a full download: compares
// the tenant's department list with the stored one, fetches the member lists of the
// changed departments, the cards of members who joined one, deletes members who
// left all theirs and rewrites the department links, all writes in one transaction.
// Too many changes (more than 30 departments, or more than 150 members) fall back to
// the full download of its own OrgLoader.
//
// Nothing is written before every answer is in: a failed or timed-out answer, or
// the end of the connection, ends the update with Succeeded 0 and leaves the tree
// and the store as they were.
//
// Thread: the UI thread; the waits for the server are asynchronous.

#include <cstdint>
#include <set>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"
#include "org/digest/OrgStopwatch.h"
#include "org/proto/OrgProtoRecords.h"
#include "org/update/OrgLoader.h"
#include "session/records/DepartmentNode.h"
#include "session/records/TenementInfo.h"

class ICtrl_Org;

struct OrgUpdateResult {
  int32_t Succeeded = 0;
  int32_t TenementChanged = 0;      // the tenant's Valid differs from the session's
  int32_t VoiceGatewayChanged = 0;  // IsVoiceGatewayEnabled differs from the session's
  int32_t DepartmentsChanged = 0;
  int32_t CostTime = 0;  // the updater's own work, the apply step included
  int32_t DurationTime = 0;
  int32_t ApplyTime = 0;
  int32_t Notify = 0;
  std::vector<CString> UpdatedMembers;  // cards fetched and stored
  std::vector<CString> RemovedMembers;  // one entry per lost membership
};

class OrgUpdater {
 public:
  // More changed or removed departments than this: full download.
  static constexpr size_t kMaxIncrementalDepartments = 30;
  // More leaving and joining members than this: full download.
  static constexpr size_t kMaxIncrementalMembers = 150;

  using Completion = Delegate<const OrgUpdateResult*>;

  struct Collaborators {
    OrgLoader::Collaborators loader;  // store, file transfer, protocol, session, tree
    ICtrl_Org* org = nullptr;         // picture downloads
  };

  OrgUpdater();
  OrgUpdater(const OrgUpdater&) = delete;
  OrgUpdater& operator=(const OrgUpdater&) = delete;

  void SetCompletion(const Completion& completion) { completion_ = completion; }
  void Bind(const Collaborators& collaborators);

  // Starts an update unless one is running (a running update keeps its own notify).
  void TryUpdate(const CString& ownJid, int notify);
  // Ends a running update as failed (the connection was lost); a prefetched answer
  // is dropped too.
  void Fail();
  // Asks for the tenant's department list ahead of the next TryUpdate, which then
  // starts from that answer (waiting for it when it is still out) instead of asking
  // again: a login's update overlaps the load of the directory this way.
  void Prefetch();
  void DropPrefetch();

  bool IsRunning() const { return running_; }
  // What the updater keeps of an update's answers (0 between updates).
  size_t HeldBytes() const {
    return serverDepartments_.capacity() * sizeof(Department) +
           memberLists_.capacity() * sizeof(DepartmentUsers) +
           removedNodes_.capacity() * sizeof(DepartmentNode);
  }
  OrgLoader& Loader() { return loader_; }
  const OrgLoader& Loader() const { return loader_; }

 private:
  void OnTenement(AsyContext* context, const OrgTenementResult* answer);
  void OnPrefetched(AsyContext* context, const OrgTenementResult* answer);
  void OnMemberLists(AsyContext* context, const OrgDepartmentUsersResult* answer);
  void OnCards(AsyContext* context, const OrgVCardsResult* answer);
  void OnReloadDone(const OrgLoadResult* result);
  bool Current(const AsyContext* context) const;
  void FallBack();
  void Apply(const std::vector<OrgMember>& cards);
  void End(int succeeded);

  Collaborators with_;
  Completion completion_;
  OrgLoader loader_;
  OrgStopwatch cost_, duration_, apply_;

  bool running_ = false;
  int32_t generation_ = 0;
  enum class PrefetchState { kNone, kAsked, kAnswered };
  PrefetchState prefetch_ = PrefetchState::kNone;
  int32_t prefetchGeneration_ = 0;
  OrgTenementResult prefetched_;
  int32_t notify_ = 0;
  CString ownJid_;
  int32_t tenementChanged_ = 0, voiceGatewayChanged_ = 0, departmentsChanged_ = 0;
  TenementInfo newTenement_;
  std::vector<Department> serverDepartments_;
  std::vector<DepartmentUsers> memberLists_;
  std::vector<DepartmentNode> removedNodes_;
  std::multiset<CString> leavers_;
  std::vector<CString> updated_, removed_;
};
