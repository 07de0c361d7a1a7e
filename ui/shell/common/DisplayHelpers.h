#pragma once
// Showing people, rooms and public accounts: display names, head pictures with the
// default pictures, presence pictures, the visitor part of consult sessions, and the
// skin image cache. The organisation module is the source where it is registered;
// without it names fall back to the JID's user part and pictures to the defaults.
// UI thread.

#include <functional>
#include <vector>

#include "platform/skin/SkinTypes.h"

class QImage;

class Contact;
class OrgMember;
struct PublicAccountInfo;
struct GroupInfo;
struct TenementInfo;

CString GetDisplayName(const CString& jid);
// The chat room's name from its record; the room JID's user part while the chat-room
// module knows nothing of the room.
CString GetGroupDisplayName(const CString& roomJid);
// The room's stored record from the chat-room module (1 when stored), through the
// chat-room agent when it exists, which takes the fresher record from the server.
int GetGroupRecord(const CString& roomJid, GroupInfo& out);
CString GetPublicAccountName(const CString& jid);
CString GetConsultDisplayName(const CString& sessionId);
// The text after the last "~" (the whole text when there is none).
CString GetVisitorId(const CString& sessionId);
CString GetEnglishNameByJid(const CString& jid);
CString GetContactEnglishName(const Contact& contact);
// The signature; with the flag set an empty one gives the placeholder line. A card not
// loaded yet is asked for and gives an empty text.
CString GetSignature(const Contact& contact, int flag);
CString GetContactEmail(const Contact& contact);
CString GetContactOrgName(const Contact& contact);
CString GetContactTitle(const Contact& contact);
// The gender code of a member: the card's ROLE as a number (1 male, 2 female); 0 for a
// card not loaded yet (which is then asked for) or any other value.
int GetContactGender(const Contact& contact);
CString GetMemberDepartmentName(const CString& jid);
CString GetMemberDepartments(const OrgMember& member);
// The first number whose kind holds every bit of the mask.
CString GetContactTel(const Contact& contact, int mask);
CString GetContactMobile(const Contact& contact);
CString GetContactShortMobile(const Contact& contact);
CString GetContactPhone(const Contact& contact);
CString GetContactPhone2(const Contact& contact);
CString GetContactMobileOrPhone(const Contact& contact);
bool IsMyself(const CString& jid);
// The extension (work + pager); with strip set the tenant's dialling prefix is removed.
CString GetContactExtension(const Contact& contact, int strip);
CString GetExtensionByJid(const CString& jid, int strip);
CString GetShortExtensionByJid(const CString& jid);
CString GetMyExtension();
// The number equals the user's extension in its long or short form.
bool IsMyExtension(const CString& number);
// The JID of the first member the search finds for the number; empty when none.
CString FindAccountByNumber(const CString& number);
// The member's short extension for its full one, and back; other numbers unchanged.
// Without a JID the member is found by the number.
CString ToShortExtension(const CString& number, const CString& jid);
CString ToFullExtension(const CString& number, const CString& jid);
// The JID is among the frequent contacts and rooms.
bool IsCommonContact(const CString& jid);
// Every dial action of the windows: refuses the user's own extension and a second call
// with a message box on the owner; 1 when the call was placed.
int DialNumber(const CString& number, HWND owner);

int CountDepartmentMembers(const CString& departmentId);
bool IsDepartmentEmpty(const CString& departmentId);
// 1 when the department or a sub-department (depth first, sub-departments before
// members) has a member other than the user.
int DepartmentHasOtherMember(const CString& departmentId);
int OrgHasOtherMember();
// Appends the members of the department and of all its sub-departments, sub-departments
// first.
void CollectDepartmentMembers(const CString& departmentId, std::vector<CString>& out);
// Whether the text is in a window's member list; the second form also gives the entry.
bool FindInMemberList(const std::vector<CString>& list, const CString& text);
bool FindInMemberList2(const std::vector<CString>& list, const CString& text, CString& entry);

bool IsTenementManager(const TenementInfo& tenement, const CString& jid);
bool IsTenementSuperAdmin(const TenementInfo& tenement, const CString& jid);
bool IsVoiceGatewayEnabled(const TenementInfo& tenement);

CString GetPublicAccountRecordName(const PublicAccountInfo& account);
bool IsPublicAccountAdmin(const CString& jid);
bool IsPublicAccountSupport(const CString& jid);
// The customer-service account's JID: setting "CustomerService.Jid" of "AppConfig.ini",
// else "customerservice" on the public-account service of the user's domain; empty
// while no one is logged in.
CString GetCustomerServiceJid();

// Everything after the caption's last ":" ("分机:8001" -> "8001"); empty without ":".
CString StripNumberLabel(const CString& caption);

// The JID's avatar, else the default picture (unknown for non-members).
void SetHeadImage(ISkinObjResBase* element, const CString& jid, int flag = 0);
int SetAvatarFromData(ISkinObjResBase* element, const CString& jid);
void SetPublicAccountHead(const CString& jid, ISkinObjResBase* element);
void SetCardGenderImage(int gender, ISkinObjResBase* element);
// The user's own picture, else the log-in portrait.
void SetMyHeadImage(const CString& jid, int flag, ISkinObjResBase* element);
// Shows the element only while the JID is online on a phone.
void SetMobileMark(ISkinObjResBase* element, const CString& jid);
// The default picture file for the JID: by gender, unknown for non-members.
CString GetDefaultHeadFile(const CString& jid);
// Small icons (32 x 32) for lists and notifications; null when nothing loads.
QImage* LoadMemberIcon(const CString& jid);
QImage* LoadPublicAccountIcon(const CString& jid);
// A file path of the JID's head picture for the chat view: a 40 x 40 PNG cached under
// the user's folder, else the default picture under the install root.
CString GetHeadLogoSrc(const CString& jid);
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
