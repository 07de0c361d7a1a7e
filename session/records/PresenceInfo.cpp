/*
 * Tells from a contact's show texts whether it is online at all or on a given resource, and maps
 * show codes to texts.
 */
#include "session/records/PresenceInfo.h"

#include "session/proto/ProtocolConstants.h"

namespace {
bool IsOnlineShow(const CString& show) { return !show.IsEmpty() && show != kShowUnavailable; }
}  // namespace

bool PresenceInfo::IsOnline() const {
  for (const auto& [resource, show] : Shows) {
    if (IsOnlineShow(show)) return true;
  }
  return false;
}

bool PresenceInfo::IsPcOnline() { return IsOnlineShow(GetShow(kResourcePc)); }

bool PresenceInfo::IsMobileOnline() {
  // Both look-ups run before the "or", so both entries exist afterwards whichever is online.
  bool mobile = IsOnlineShow(GetShow(kResourceMobile));
  bool ios = IsOnlineShow(GetShow(kResourceIos));
  return mobile || ios;
}

bool PresenceInfo::IsUcMobileOnline() { return IsOnlineShow(GetShow(kResourceMobile)); }

bool PresenceInfo::IsIosOnline() { return IsOnlineShow(GetShow(kResourceIos)); }

// An entry added here is empty and counts as offline, so looking up a resource does not change
// what IsOnline returns.
const CString& PresenceInfo::GetShow(const CString& resource) { return Shows[resource]; }

const char16_t* PresenceShowName(int code) {
  switch (code) {
    case 1:
      return kShowAvailable;
    case 2:
      return kShowAway;
    case 3:
      return kShowChat;
    case 4:
      return kShowDnd;
    case 5:
      return kShowUnavailable;
    case 6:
      return kShowXa;
    default:
      return u"";
  }
}
