#pragma once
// Presence of one contact: the show text of each of its resources. A resource
// is online when its show is neither "unavailable" nor empty. Plain value.

#include <map>

#include "platform/base/CString.h"

struct PresenceInfo {
  CString Jid;                       // bare JID
  std::map<CString, CString> Shows;  // resource -> show text

  bool IsOnline() const;
  // The resource tests and GetShow add an empty entry for a missing resource.
  bool IsPcOnline();        // "uc"
  bool IsMobileOnline();    // "DU_Vuvora" or "zv_iOS"
  bool IsUcMobileOnline();  // "DU_Vuvora"
  bool IsIosOnline();       // "zv_iOS"
  const CString& GetShow(const CString& resource);
};

// Show texts.
inline constexpr char16_t kShowAvailable[] = u"available";
inline constexpr char16_t kShowAway[] = u"away";
inline constexpr char16_t kShowChat[] = u"chat";
inline constexpr char16_t kShowDnd[] = u"dnd";
inline constexpr char16_t kShowUnavailable[] = u"unavailable";
inline constexpr char16_t kShowXa[] = u"xa";

// 1 "available", 2 "away", 3 "chat", 4 "dnd", 5 "unavailable", 6 "xa", else "".
const char16_t* PresenceShowName(int code);
