#pragma once
// The public-account subscriber search: asks the server for the subscribers of the
// account the search window serves, loads their cards and pictures, and hands the
// results to the open window. The results stay until the next search. Process-wide;
// UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "org/records/Contact.h"

struct DownloadAvatarResult;
struct SubscribersResult;
struct VCardRequestResult;

class PubAccSearchAgent {
 public:
  static constexpr int kMaxResults = 50;

  static PubAccSearchAgent* Instance();
  static void DestroyInstance();

  void Search(const CString& keyword);
  const std::vector<OrgMember>& Results() const { return results_; }

 private:
  void OnSubscribers(AsyContext* context, const SubscribersResult* answer);
  void OnCards(AsyContext* context, const VCardRequestResult* answer);
  void OnAvatar(AsyContext* context, const DownloadAvatarResult* answer);

  std::vector<OrgMember> results_;
  std::vector<CString> pendingJids_;  // the card request of the current search
  int search_ = 0;  // the search whose answers still count
};
