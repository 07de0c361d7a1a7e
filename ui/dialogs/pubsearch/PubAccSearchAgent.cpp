/*
 * Runs a subscriber search as a chain of asynchronous steps: Search asks for subscribers,
 * OnSubscribers requests their cards, OnCards builds results_ and starts missing picture
 * downloads, and OnAvatar passes on each jid. The window is looked up afresh through Existing() at
 * every hand-over, since it may have closed meanwhile. Failures end in the same ShowSearchResult
 * call with empty results.
 */
#include "ui/dialogs/pubsearch/PubAccSearchAgent.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/IProto_PublicAccount.h"
#include "org/publicaccount/PublicAccountRecords.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"

namespace {
PubAccSearchAgent* g_agent = nullptr;

// Which search an answer belongs to: a later search makes earlier answers stale.
struct SearchContext : AsyContext {
  explicit SearchContext(int search) : AsyContext(search) {}
};
}  // namespace

PubAccSearchAgent* PubAccSearchAgent::Instance() {
  if (!g_agent) g_agent = new PubAccSearchAgent;
  return g_agent;
}

void PubAccSearchAgent::DestroyInstance() {
  delete g_agent;
  g_agent = nullptr;
}

void PubAccSearchAgent::Search(const CString& keyword) {
  // Raised before the checks, so even a search that ends at once makes earlier subscriber answers
  // stale.
  ++search_;
  auto* proto = GetModule<IProto_PublicAccount>();
  const CString account = CPubAccSearchUser::CurrentAccount();
  if (!proto || account.IsEmpty()) {
    results_.clear();
    if (CPubAccSearchUser* window = CPubAccSearchUser::Existing()) window->ShowSearchResult();
    return;
  }
  proto->searchSubscribers({account}, keyword, kMaxResults,
                           ResultDelegate(this, &PubAccSearchAgent::OnSubscribers),
                           new SearchContext(search_));
}

void PubAccSearchAgent::OnSubscribers(AsyContext* context, const SubscribersResult* result) {
  // Example: if search 2 starts while search 1 is unanswered, the late answer carries 1, differs
  // from search_ and is dropped.
  if (!context || context->value != search_) return;
  results_.clear();
  std::vector<CString> jids;
  // A null result or a non-zero Code leaves jids empty, which the window shows as no result.
  if (result && result->Code == 0) {
    for (const auto& [jid, modification] : result->Subscribers)
      if (!jid.IsEmpty()) jids.push_back(jid);
  }
  auto* org = GetModule<ICtrl_Org>();
  if (jids.empty() || !org) {
    if (CPubAccSearchUser* window = CPubAccSearchUser::Existing()) window->ShowSearchResult();
    return;
  }
  // The controller keeps no context of ours: the search number rides in a member.
  pendingJids_ = jids;
  org->RequestVCards(jids, 1, ResultDelegate(this, &PubAccSearchAgent::OnCards), nullptr);
}

// Accepts an answer whose jid list equals the one requested; clearing pendingJids_ then makes a
// repeat of that answer fail the comparison.
void PubAccSearchAgent::OnCards(AsyContext*, const VCardRequestResult* done) {
  if (!done || done->Jids != pendingJids_) return;
  pendingJids_.clear();
  auto* org = GetModule<ICtrl_Org>();
  results_.clear();
  for (const CString& jid : done->Jids) {
    OrgMember member;
    // Without a card the member still gets its id, so the subscriber keeps a row.
    if (!org || !org->CopyMember(jid, member)) member.SetId(jid);
    results_.push_back(member);
    if (!org || member.WorkInfo->PhotoExtVal.IsEmpty()) continue;
    CString type;
    const unsigned char* bytes = nullptr;
    int length = 0;
    // A picture already held needs no download.
    if (org->GetAvatar(jid, type, bytes, length) && length > 0) continue;
    org->DownloadAvatar(jid, member.WorkInfo->PhotoExtVal, ResultDelegate(this, &PubAccSearchAgent::OnAvatar),
                        nullptr);
  }
  if (CPubAccSearchUser* window = CPubAccSearchUser::Existing()) window->ShowSearchResult();
}

void PubAccSearchAgent::OnAvatar(AsyContext*, const DownloadAvatarResult* done) {
  if (!done) return;
  if (CPubAccSearchUser* window = CPubAccSearchUser::Existing()) window->OnHeadImageReady(done->Jid);
}
