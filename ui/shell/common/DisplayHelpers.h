#pragma once
// Showing people, rooms and public accounts: display names, head pictures with the
// default pictures, presence pictures, the visitor part of consult sessions, and the
// skin image cache. The organisation module is the source where it is registered;
// without it names fall back to the JID's user part and pictures to the defaults.
// UI thread.

#include <vector>

#include "platform/skin/SkinTypes.h"

CString GetDisplayName(const CString& jid);
// The chat room's name; the room JID's user part until the chat-room module says more.
CString GetGroupDisplayName(const CString& roomJid);
CString GetPublicAccountName(const CString& jid);
CString GetConsultDisplayName(const CString& sessionId);
// The text after the last "~" (the whole text when there is none).
CString GetVisitorId(const CString& sessionId);
// Everything after the caption's last ":" ("分机:8001" -> "8001"); empty without ":".
CString StripNumberLabel(const CString& caption);

// The JID's avatar, else the default picture (unknown for non-members).
void SetHeadImage(ISkinObjResBase* element, const CString& jid, int flag = 0);
int SetAvatarFromData(ISkinObjResBase* element, const CString& jid);
void SetPublicAccountHead(const CString& jid, ISkinObjResBase* element);
void SetCardGenderImage(int gender, ISkinObjResBase* element);
// Without the presence module every member shows offline; returns whether a presence
// was found.
bool SetPresenceImage(ISkinObjResBase* element, const CString& jid);

// Named skin pictures loaded once, in a fixed order; the callers take them by position.
class SkinImageCache {
 public:
  static SkinImageCache* Instance();
  static void DestroyInstance();
  static const std::vector<CString>& Names();
  ISkinImage* At(size_t position) const;
  ISkinImage* ByName(const CString& name) const;
  size_t Size() const { return images_.size(); }
  // A five-state element: normal, hot, pressed, checked/disabled from five entries.
  void ApplyStateImages(ISkinObjResBase* element, size_t first) const;

 private:
  SkinImageCache();
  std::vector<ISkinImage*> images_;
};
