#pragma once
// Answers of the public-account service. Plain values.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/PublicAccountInfo.h"

struct PublicAccountsResult {
  int32_t Code = -1;
  std::vector<PublicAccountInfo> Accounts;  // answer order
};

struct SubscribersResult {
  int32_t Code = -1;
  std::map<CString, CString> Subscribers;  // subscriber JID -> modification text
};
