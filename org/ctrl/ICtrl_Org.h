#pragma once
// The organisation controller's interface as far as other modules rely on it.
// Signals fire on the UI thread.

#include <cstdint>

#include "core/module/Signal.h"
#include "platform/base/CString.h"

struct DirectoryUpdate;

class ICtrl_Org {
 public:
  virtual ~ICtrl_Org() = default;

  Signal<CString> OnMemberUpdated;                 // the member's JID
  Signal<const DirectoryUpdate*> OnDirectoryUpdated;
  Signal<CString> OnAvatarUpdated;                 // the member's JID
  // 1: the tenant changed or the user was removed: per-user stores must be cleared;
  // 0: the user was invited into a tenant.
  Signal<int32_t> OnTenementChanged;
};
