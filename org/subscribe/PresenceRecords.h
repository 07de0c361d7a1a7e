#pragma once
// Presence answers of the subscription service. Plain values.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

struct PresenceItem {
  CString Jid;  // bare JID
  CString Resource;
  CString Show;
};

// Answer of a subscribe or getPresences request: Code 0 for a result with the
// expected element, -1 otherwise (time-out included).
struct PresenceResult {
  int32_t Code = -1;
  std::vector<PresenceItem> Items;
};
