/*
 * Resolves JIDs, phone numbers and cards into the names, numbers and pictures that the windows
 * show. Most lookups fetch their module anew on each call and turn a missing module or record into
 * an empty text, zero, null or a default. People go from JID to organisation member to card
 * fields, and a card that is not loaded yet is requested while the caller gets an empty value.
 * Phone numbers go the other way, from number to owner to that owner's extension. Pictures try the
 * avatar bytes first and then a file under the install root. The skin image cache is the state
 * kept between calls, created on first use and held until it is destroyed explicitly.
 */
#include "ui/shell/common/DisplayHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/search/ISearch.h"
#include "telephony/agent/AgentHelpers.h"
#include "telephony/call/ICtrl_Call.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "ui/shell/agents/GroupAgent.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/shell/common/HeadPictureCache.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"

namespace {

// Created by Instance() and deleted by DestroyInstance(). No lock protects it, so both belong on
// the UI thread.
SkinImageCache* g_cache = nullptr;

// "tom@corp" gives "tom"; a text without "@" comes back whole.
CString UserPart(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}

// Each mask combines two bits, for example 2050 = 2048 + 2. All three share the bit 2, so a test
// for any common bit would confuse them; GetContactTel therefore requires the full mask.
constexpr int kMaskExtension = 2050;
constexpr int kMaskMobile = 8194;
constexpr int kMaskPhone = 514;
constexpr int kKindEmail = 2;

// A card known only from the digest: ask for the full one; the caller shows nothing yet.
bool CardLoaded(const Contact& contact) {
  if (contact.Kind != 0) return true;
  // The request does not change this call's result: the getters return their empty value now, and
  // a later call finds the fields once Kind is no longer 0.
  if (auto* org = GetModule<ICtrl_Org>(); org && !contact.Id().IsEmpty())
    org->RequestVCard(contact.Id(), 1, ResultDelegate(), nullptr);
  return false;
}

CString MyJid() {
  if (auto* org = GetModule<ICtrl_Org>()) return org->GetMyJid();
  return CString();
}

bool Contains(const std::vector<CString>& list, const CString& jid) {
  // An empty JID never matches, even if the list holds an empty entry. The administrator checks
  // rely on this while no user is known.
  return !jid.IsEmpty() && std::find(list.begin(), list.end(), jid) != list.end();
}

// Null covers three cases alike: no organisation module, an empty JID and an unknown member.
// Callers only read through the pointer and must not delete it.
const OrgMember* FindMember(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org && !jid.IsEmpty() ? org->GetMember(jid) : nullptr;
}

// Visits the department's sub-departments (depth first) before its members; stops when
// the visitor returns true.
bool VisitDepartment(ICtrl_Org* org, const CString& id,
                     const std::function<bool(const CString&)>& onMember, int depth = 0) {
  const DepartmentNode* node = org->GetDepartment(id);
  // The depth limit ends the recursion if the child lists form a loop. A department below the
  // limit, or an unknown one, is skipped as if it were empty, and the walk goes on with its
  // siblings.
  if (!node || depth > 256) return false;
  // A true result is passed straight up through every level, so one match ends the whole walk. A
  // member listed in two departments is visited twice.
  for (const CString& child : node->ChildIds)
    if (VisitDepartment(org, child, onMember, depth + 1)) return true;
  for (const CString& member : node->MemberIds)
    if (onMember(member)) return true;
  return false;
}

std::unique_ptr<QImage> LoadAvatarImage(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org || jid.IsEmpty()) return nullptr;
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  // The return value, the pointer and the length are all checked before decoding, so a missing
  // avatar and undecodable bytes both end as null and callers need just one fallback path.
  if (org->GetAvatar(jid, type, bytes, length) == 0 || !bytes || length <= 0) return nullptr;
  auto image = std::make_unique<QImage>();
  if (!image->loadFromData(bytes, length)) return nullptr;
  return image;
}

// Takes over the loaded avatar, or loads the fallback file when there is none. The result is a new
// image that the caller must delete, or null when the fallback cannot be read either.
QImage* SmallIcon(std::unique_ptr<QImage> image, const CString& fallback) {
  if (!image) {
    image = std::make_unique<QImage>();
    if (!image->load(QString::fromUtf16(fallback.GetString(), fallback.GetLength()))) return nullptr;
  }
  // The aspect ratio is ignored so that every icon has the same size: a 64 x 32 picture is
  // stretched to 32 x 32.
  return new QImage(image->scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// The card's full name wins, then the nickname, then the user part of the JID, so a non-empty JID
// with a user part always gives something to show.
CString GetDisplayName(const CString& jid) {
  if (auto* org = GetModule<ICtrl_Org>()) {
    if (const OrgMember* member = org->GetMember(jid)) {
      if (!member->WorkInfo->FullName.IsEmpty()) return member->WorkInfo->FullName;
      if (!member->NickName().IsEmpty()) return member->NickName();
    }
  }
  return UserPart(jid);
}

CString GetEnglishNameByJid(const CString& jid) {
  const OrgMember* member = FindMember(jid);
  return member ? member->GetEnglishName() : CString();
}

CString GetContactEnglishName(const Contact& contact) { return contact.GetEnglishName(); }

CString GetSignature(const Contact& contact, int flag) {
  if (!CardLoaded(contact)) return CString();
  // The placeholder is decided after the load check. Otherwise a card that is still being fetched
  // would be shown as having an empty signature.
  if (contact.WorkInfo->Note.IsEmpty() && flag) return u"这家伙很懒，什么都没有留下。";
  return contact.WorkInfo->Note;
}

CString GetContactEmail(const Contact& contact) {
  if (!CardLoaded(contact)) return CString();
  for (const EmailEntry& mail : contact.WorkInfo->Emails)
    if (mail.Kind == kKindEmail) return mail.UserId;
  return CString();
}

CString GetContactOrgName(const Contact& contact) {
  return CardLoaded(contact) ? contact.WorkInfo->OrgName : CString();
}

CString GetContactTitle(const Contact& contact) {
  return CardLoaded(contact) ? contact.WorkInfo->Title : CString();
}

int GetContactGender(const Contact& contact) {
  if (!CardLoaded(contact)) return 0;
  // The role is compared as exact text, so "1" is recognised but "01" or a word gives 0.
  const std::string role = CStringToUtf8(contact.WorkInfo->Role);
  if (role == "1") return 1;
  if (role == "2") return 2;
  return 0;
}

CString GetMemberDepartmentName(const CString& jid) {
  const OrgMember* member = FindMember(jid);
  if (!member || member->DepartmentIds.empty()) return CString();
  // Only the first department counts. The module pointer needs no check here because FindMember
  // returns a member only when the organisation module is registered.
  const DepartmentNode* node = GetModule<ICtrl_Org>()->GetDepartment(member->DepartmentIds[0]);
  return node ? node->Name : CString();
}

CString GetMemberDepartments(const OrgMember& member) {
  auto* org = GetModule<ICtrl_Org>();
  CString joined;
  if (!org) return joined;
  for (const CString& id : member.DepartmentIds) {
    const DepartmentNode* node = org->GetDepartment(id);
    // Unknown and unnamed departments are skipped before the separator is added, so the list never
    // starts with a separator or shows two in a row.
    if (!node || node->Name.IsEmpty()) continue;
    if (!joined.IsEmpty()) joined += u"、";
    joined += node->Name;
  }
  return joined;
}

CString GetContactTel(const Contact& contact, int mask) {
  for (const TelEntry& tel : contact.Tels())
    if ((tel.Kind & mask) == mask && !tel.Number.IsEmpty()) return tel.Number;
  return CString();
}

CString GetContactMobile(const Contact& contact) { return GetContactTel(contact, kMaskMobile); }

CString GetContactShortMobile(const Contact& contact) {
  const CString shortMobile = contact.GetShortMobile();
  return shortMobile.IsEmpty() ? contact.ShortMobile() : shortMobile;
}

CString GetContactPhone(const Contact& contact) { return GetContactTel(contact, kMaskPhone); }

// Gives the second non-empty phone entry in card order; with fewer than two it is empty. Entries
// are counted without comparing their numbers, so the same number stored twice is returned here as
// well.
CString GetContactPhone2(const Contact& contact) {
  bool first = true;
  for (const TelEntry& tel : contact.Tels()) {
    if ((tel.Kind & kMaskPhone) != kMaskPhone || tel.Number.IsEmpty()) continue;
    if (!first) return tel.Number;
    first = false;
  }
  return CString();
}

CString GetContactMobileOrPhone(const Contact& contact) {
  const CString mobile = GetContactMobile(contact);
  if (!mobile.IsEmpty()) return mobile;
  // Without a mobile number the first non-empty number of any kind is taken, which may also be an
  // extension.
  for (const TelEntry& tel : contact.Tels())
    if (!tel.Number.IsEmpty()) return tel.Number;
  return CString();
}

// The empty check matters because MyJid() is empty without the organisation module; two empty
// texts would otherwise count as the user.
bool IsMyself(const CString& jid) { return !jid.IsEmpty() && jid == MyJid(); }

CString GetContactExtension(const Contact& contact, int strip) {
  CString number = GetContactTel(contact, kMaskExtension);
  // StripDialPrefix changes its argument in place, so it works on this local copy and the card
  // keeps the full number.
  if (strip && !number.IsEmpty()) StripDialPrefix(number);
  return number;
}

CString GetExtensionByJid(const CString& jid, int strip) {
  const OrgMember* member = FindMember(jid);
  return member ? GetContactExtension(*member, strip) : CString();
}

CString GetShortExtensionByJid(const CString& jid) { return GetExtensionByJid(jid, 1); }

CString GetMyExtension() { return GetExtensionByJid(MyJid(), 0); }

// Accepts the long and the short form. A user without an extension matches nothing, so DialNumber
// then refuses no number as the user's own.
bool IsMyExtension(const CString& number) {
  if (number.IsEmpty()) return false;
  const CString mine = GetMyExtension();
  if (mine.IsEmpty()) return false;
  CString shortMine = mine;
  StripDialPrefix(shortMine);
  return number == mine || number == shortMine;
}

// Whether the number is one of the card's: a telephone, the short mobile, or the
// extension as dialled (without the dialling prefix).
bool CardHasNumber(const OrgMember& member, const CString& number) {
  // The number must not be empty: a card without a short mobile or an extension would match it.
  // FindAccountByNumber rules that out before calling.
  if (member.ShortMobile() == number || GetContactExtension(member, 1) == number) return true;
  for (const TelEntry& tel : member.Tels())
    if (tel.Number == number) return true;
  return false;
}

CString FindAccountByNumber(const CString& number) {
  if (number.IsEmpty()) return CString();
  // The directory search has priority. The scan below runs only when the search is missing or
  // finds nobody.
  if (ISearch* search = GetModule<ISearch>()) {
    if (const OrgMember* member = search->FindMemberByNumber(number)) return member->Id();
  }
  // A person outside the directory (a team lapsed, someone of another team) still owns
  // the numbers of the card fetched for them: a call with them belongs to their chat.
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return CString();
  for (auto it = org->MembersBegin(), end = org->MembersEnd(); it != end; ++it) {
    // Members with a department are left to the search, so the scan accepts only people without
    // one. If several of them share the number, the first in the member map's order is returned.
    if (it->second.DepartmentIds.empty() && CardHasNumber(it->second, number)) return it->first;
  }
  return CString();
}

// Only an exact match with the owner's full extension is converted. If the prefix were 9, 98001
// would become 8001, while 8001 or a mobile number would come back as given. An unknown owner has
// no extension, so the number is unchanged then too.
CString ToShortExtension(const CString& number, const CString& jid) {
  const CString owner = jid.IsEmpty() ? FindAccountByNumber(number) : jid;
  const CString full = GetExtensionByJid(owner, 0);
  if (full.IsEmpty() || number != full) return number;
  return GetExtensionByJid(owner, 1);
}

// The reverse of ToShortExtension: the number must equal the owner's short form, so a number that
// is already full passes through unless both forms are the same.
CString ToFullExtension(const CString& number, const CString& jid) {
  const CString owner = jid.IsEmpty() ? FindAccountByNumber(number) : jid;
  const CString shortNumber = GetExtensionByJid(owner, 1);
  if (shortNumber.IsEmpty() || number != shortNumber) return number;
  return GetExtensionByJid(owner, 0);
}

bool IsCommonContact(const CString& jid) {
  auto* conversations = GetModule<ICtrl_CmnConversation>();
  if (!conversations || jid.IsEmpty()) return false;
  std::vector<TopItem> top;
  // The whole list is fetched on each call, so a loop over many JIDs should fetch it once itself.
  conversations->GetTopList(top);
  return std::any_of(top.begin(), top.end(), [&](const TopItem& item) { return item.Id == jid; });
}

// The checks run in a fixed order: empty number, own extension, call in progress, then the
// attempt. An empty number is the one refusal without a message box.
int DialNumber(const CString& number, HWND owner) {
  if (number.IsEmpty()) return 0;
  if (IsMyExtension(number)) {
    ShowMessageBox(owner, u"不允许拨打自己的分机号！");
    return 0;
  }
  AgentBundle* bundle = AgentBundle::Existing();
  // The agent's call controller is preferred, with the registered module as the fallback. If
  // neither exists, the busy check is skipped and the last message is shown.
  ICtrl_Call* call = bundle && bundle->call ? bundle->call : GetModule<ICtrl_Call>();
  if (call && call->IsCalling()) {
    ShowMessageBox(owner, u"当前有通话线路，请稍后再呼出！");
    return 0;
  }
  // MakeCall reports success as 0, while this function reports it as 1.
  if (call && call->MakeCall(number, true) == 0) return 1;
  ShowMessageBox(owner, u"网络电话不可用，请检查是否有音频设备！");
  return 0;
}

// Counts direct members only. A department whose people all sit in sub-departments gives 0, and
// IsDepartmentEmpty then calls it empty; use DepartmentHasOtherMember to look deeper.
int CountDepartmentMembers(const CString& departmentId) {
  auto* org = GetModule<ICtrl_Org>();
  const DepartmentNode* node = org ? org->GetDepartment(departmentId) : nullptr;
  return node ? static_cast<int>(node->MemberIds.size()) : 0;
}

bool IsDepartmentEmpty(const CString& departmentId) {
  return CountDepartmentMembers(departmentId) == 0;
}

int DepartmentHasOtherMember(const CString& departmentId) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return 0;
  const CString me = org->GetMyJid();
  // The walk stops at the first member who is not the user. If the user's own JID is empty, any
  // member with a JID counts as someone else.
  return VisitDepartment(org, departmentId, [&](const CString& member) { return member != me; })
             ? 1
             : 0;
}

int OrgHasOtherMember() {
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return 0;
  // The search starts at the root's child departments; members attached directly to the root are
  // not looked at.
  for (const CString& child : org->GetRootDepartment().ChildIds)
    if (DepartmentHasOtherMember(child)) return 1;
  return 0;
}

void CollectDepartmentMembers(const CString& departmentId, std::vector<CString>& out) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return;
  // The visitor returns false every time to keep the walk going to the end. The output is not
  // cleared first, and a member of two departments is added twice.
  VisitDepartment(org, departmentId, [&](const CString& member) {
    out.push_back(member);
    return false;
  });
}

bool FindInMemberList(const std::vector<CString>& list, const CString& text) {
  CString entry;
  return FindInMemberList2(list, text, entry);
}

// The entry is written only on a match; otherwise the caller's value stays as it was.
bool FindInMemberList2(const std::vector<CString>& list, const CString& text, CString& entry) {
  for (const CString& item : list) {
    if (item == text) {
      entry = item;
      return true;
    }
  }
  return false;
}

// Super administrators count as managers too, so this is the wider of the two checks.
bool IsTenementManager(const TenementInfo& tenement, const CString& jid) {
  return Contains(tenement.SuperAdmins, jid) || Contains(tenement.Admins, jid);
}

bool IsTenementSuperAdmin(const TenementInfo& tenement, const CString& jid) {
  return Contains(tenement.SuperAdmins, jid);
}

bool IsVoiceGatewayEnabled(const TenementInfo& tenement) {
  return tenement.IsVoiceGatewayEnabled != 0;
}

CString GetPublicAccountRecordName(const PublicAccountInfo& account) {
  return account.Name.IsEmpty() ? CString(u"未知名称") : account.Name;
}

bool IsPublicAccountAdmin(const CString& jid) {
  auto* accounts = GetModule<ICtrl_PublicAccount>();
  PublicAccountInfo account;
  // The order of the conditions matters: the account is filled by GetPublicAccount, and only then
  // can it be asked about the user.
  return accounts && accounts->GetPublicAccount(jid, account) && account.IsAdmin(MyJid());
}

bool IsPublicAccountSupport(const CString& jid) {
  auto* accounts = GetModule<ICtrl_PublicAccount>();
  PublicAccountInfo account;
  return accounts && accounts->GetPublicAccount(jid, account) &&
         account.IsSupportAssociate(MyJid());
}

CString GetCustomerServiceJid() {
  if (IConfig* config = GetModule<IConfig>()) {
    const CString jid = config->GetAppConfig()->GetString(u"CustomerService.Jid", u"");
    // An empty setting is treated like a missing one, so the account is then built from the log-in
    // domain.
    if (!jid.IsEmpty()) return jid;
  }
  // Unset: the service's fixed account on its public-account service of the user's domain.
  auto* data = GetModule<IData_UserSession>();
  const CString domain = data ? data->GetLoginInfo().Domain : CString();
  if (domain.IsEmpty()) return CString();
  return CString(u"customerservice@") + kServicePublic + u"." + domain;
}

int GetGroupRecord(const CString& roomJid, GroupInfo& out) {
  // The record is cleared first, so a failed lookup never leaves the caller with data of an
  // earlier room.
  out = GroupInfo();
  if (GroupAgent* agent = GroupAgent::Existing()) return agent->GetGroup(roomJid, out);
  // Without the agent (no windowed program) nobody waits for the server's answer.
  auto* groups = GetModule<ICtrl_Group>();
  if (!groups || roomJid.IsEmpty()) return 0;
  // The empty delegate means no one is told about a later answer; the caller works with what the
  // module returns now.
  return groups->GetGroup(roomJid, out, ResultDelegate(), nullptr);
}

CString GetGroupDisplayName(const CString& roomJid) {
  GroupInfo room;
  if (!GetGroupRecord(roomJid, room)) return UserPart(roomJid);
  // The subject ("未知名称" when empty), marked when the user has left the room.
  const CString name = room.Subject.IsEmpty() ? CString(u"未知名称") : room.Subject;
  CString own = MyJid();
  // The log-in data supplies the user's JID when the organisation module gives none. Without this
  // step a member could be shown as having left the room.
  if (own.IsEmpty()) {
    if (auto* data = GetModule<IData_UserSession>()) own = data->GetLoginInfo().BareJid;
  }
  return room.HasMember(own) ? name : CString(u"[已退出]") + name;
}

CString GetPublicAccountName(const CString& jid) {
  PublicAccountInfo account;
  // The lookup result is ignored on purpose: an unfound account keeps its empty name, which the
  // next line turns into the placeholder name.
  if (auto* accounts = GetModule<ICtrl_PublicAccount>()) accounts->GetPublicAccount(jid, account);
  return GetPublicAccountRecordName(account);
}

CString GetVisitorId(const CString& sessionId) {
  const int tilde = sessionId.ReverseFind(u'~');
  // The last "~" decides, so "a~b~c" gives "c", and a text ending in "~" gives an empty ID.
  return tilde < 0 ? sessionId : sessionId.Mid(tilde + 1);
}

CString GetConsultDisplayName(const CString& sessionId) {
  return GetDisplayName(GetVisitorId(sessionId)) + u"（用户咨询）";
}

CString StripNumberLabel(const CString& caption) {
  // Only the ASCII colon is searched for; a caption with the full-width "：" gives an empty text.
  const int colon = caption.ReverseFind(u':');
  return colon < 0 ? CString() : caption.Mid(colon + 1);
}

int SetAvatarFromData(ISkinObjResBase* element, const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org || jid.IsEmpty()) return 0;
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  if (org->GetAvatar(jid, type, bytes, length) == 0 || !bytes || length <= 0) return 0;
  // The bytes are copied into a vector, so the element never works on the module's buffer. A
  // failure to set them gives 0, which sends the callers to their default picture.
  return DuiSetImageData(element, std::vector<unsigned char>(bytes, bytes + length)) ? 1 : 0;
}

CString GetDefaultHeadFile(const CString& jid) {
  const OrgMember* member = FindMember(jid);
  // Only a loaded card knows the gender; asking for it here would flood the server
  // from list painting, so a digest-only member shows the neutral picture.
  const int gender = member && member->Kind != 0 ? GetContactGender(*member) : 0;
  const char16_t* file = gender == 1   ? u"/accounts/head_default_male.png"
                         : gender == 2 ? u"/accounts/head_default_female.png"
                                       : u"/accounts/head_default_unknown.png";
  return GetInstallRoot() + file;
}

void SetHeadImage(ISkinObjResBase* element, const CString& jid, int) {
  if (SetAvatarFromData(element, jid)) return;
  // Default pictures are the same few files for many members, so they go through the shared image
  // function, unlike the user's own portrait below.
  SetSharedImageFile(element, GetDefaultHeadFile(jid));
}

void SetMyHeadImage(const CString& jid, int, ISkinObjResBase* element) {
  if (SetAvatarFromData(element, jid)) return;
  SetElementImageFile(element, GetInstallRoot() + u"/accounts/login_portrait.png");
}

QImage* LoadMemberIcon(const CString& jid) {
  // The default path is worked out even when an avatar exists, because both arguments are
  // evaluated before the call. The caller owns the returned icon.
  return SmallIcon(LoadAvatarImage(jid), GetDefaultHeadFile(jid));
}

QImage* LoadPublicAccountIcon(const CString& jid) {
  return SmallIcon(LoadAvatarImage(jid), GetInstallRoot() + u"/accounts/head_PublicAccount.png");
}

CString GetHeadLogoSrc(const CString& jid) {
  CString userDir;
  if (auto* session = GetModule<IData_UserSession>()) userDir = session->GetLoginInfo().UserDir;
  // The JID names a file: one with a separator or ".." gets no cache file.
  const bool safeName = !jid.IsEmpty() && jid.Find(u'/') < 0 && jid.Find(u'\\') < 0 &&
                        jid.Find(u"..") < 0;
  if (!userDir.IsEmpty() && safeName) {
    const CString path = userDir + u"temp/HeadLogo/" + jid + u".png";
    const QString file = QString::fromUtf16(path.GetString(), path.GetLength());
    // An existing file is used as it is and the avatar is not read again. This keeps repeated
    // calls cheap, but the cached picture changes only after the file is removed.
    if (!QFileInfo::exists(file)) {
      if (std::unique_ptr<QImage> image = LoadAvatarImage(jid)) {
        // The folder must exist before saving, because QImage::save does not create directories.
        QDir().mkpath(QFileInfo(file).absolutePath());
        const bool saved = image->scaled(40, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .save(file, "PNG");
        // Asked for every row and every message: only a failure is worth a line.
        if (!saved) LogPrint(u"GetHeadLogoSrc: cannot save %s", path);
      }
    }
    // Checked again so that one line serves both a file found earlier and one just written. With
    // no avatar or a failed save the file is still absent, and the default picture is used.
    if (QFileInfo::exists(file)) return path;
  }
  // Session kind 2 gets the public-account picture; other kinds get the default chosen by gender.
  const CString fallback = GetSessionKind(jid) == 2
                               ? GetInstallRoot() + u"/accounts/head_PublicAccount.png"
                               : GetDefaultHeadFile(jid);
  return fallback;
}

void SetPublicAccountHead(const CString& jid, ISkinObjResBase* element) {
  if (SetAvatarFromData(element, jid)) return;
  DuiSetImageFile(element, GetInstallRoot() + u"/accounts/head_PublicAccount.png");
}

// Any other gender value leaves the element's current picture in place, so a reused element must
// be reset by the caller.
void SetCardGenderImage(int gender, ISkinObjResBase* element) {
  if (gender == 1) DuiSetImageFile(element, GetInstallRoot() + u"/accounts/icon_card_male.png");
  if (gender == 2) DuiSetImageFile(element, GetInstallRoot() + u"/accounts/icon_card_female.png");
}

bool SetPresenceImage(ISkinObjResBase* element, const CString& jid) {
  PresenceInfo presence;
  bool found = false;
  // Picture 2 is the default for no module, an empty JID, no presence or a presence with neither
  // device online. The phone is tested first, so someone online on both phone and PC gets picture
  // 1, not 0.
  int picture = 2;
  if (auto* subscribe = GetModule<ICtrl_Subscribe>(); subscribe && !jid.IsEmpty()) {
    found = subscribe->GetPresence(jid, presence) != 0;
    if (found && presence.IsMobileOnline())
      picture = 1;
    else if (found && presence.IsPcOnline())
      picture = 0;
  }
  // Without the UI data module the picture stays as it was, but the return value still tells
  // whether a presence was found.
  if (UIDataModule* data = UIDataModule::Existing()) DuiSetImage(element, data->PresenceImage(picture));
  return found;
}

void SetMobileMark(ISkinObjResBase* element, const CString& jid) {
  PresenceInfo presence;
  auto* subscribe = GetModule<ICtrl_Subscribe>();
  // Every failed step gives false, so the mark is hidden, not left in its previous state, when the
  // presence is unknown.
  const bool mobile = subscribe && !jid.IsEmpty() && subscribe->GetPresence(jid, presence) &&
                      presence.IsMobileOnline();
  DuiSetVisible(element, mobile);
}

const std::vector<CString>& SkinImageCache::Names() {
  // The order is part of the interface, because callers use positions:
  // "lgo_main_callrecord_inmissed" is 18, for example. Inserting or removing an entry shifts all
  // later ones, so new names go at the end. The spelling, "mian" included, is the lookup key in
  // the skin and must not be tidied here alone.
  static const std::vector<CString> names = {
      u"rdb_main_calendar_today_normal", u"rdb_main_calendar_today_hot",
      u"rdb_main_calendar_today_press", u"rdb_main_calendar_today_disabled",
      u"rdb_mian_calendar_inmonth_normal", u"rdb_mian_calendar_inmonth_hot",
      u"rdb_mian_calendar_inmonth_press", u"rdb_mian_calendar_inmonth_disabled",
      u"rdb_mian_calendar_outmonth_normal", u"rdb_mian_calendar_outmonth_hot",
      u"rdb_mian_calendar_outmonth_press", u"rdb_mian_calendar_outmonth_disabled",
      u"rad_main_calendar_today", u"rdb_main_calendar_inmonth", u"rdb_main_calendar_outmonth",
      u"rdb_mian_calendar_state_unread", u"rdb_mian_calendar_state_read",
      u"rdb_main_calendar_state_disabled", u"lgo_main_callrecord_inmissed",
      u"lgo_main_callrecord_innormal", u"lgo_main_callrecord_outnormal",
      u"ckb_main_more_item_normal", u"uif_main_more_item_bottom", u"ckb_main_more_title_normal",
      u"ckb_main_more_title_press", u"ckb_main_more_title_disable", u"ckb_main_more_title_hot",
      u"ckb_main_more_content_normal", u"ckb_main_more_content_press",
      u"ckb_main_more_content_disable", u"ckb_main_more_content_hot",
      u"ckb_main_more_bottom_normal", u"ckb_main_more_bottom_press",
      u"ckb_main_more_bottom_disable", u"ckb_main_more_bottom_hot", u"uif_contactsinfo_title",
      u"uif_contactsinfo_content", u"uif_contactsinfo_bottom", u"btn_main_call_normal_graphics",
      u"btn_main_call_press_graphics", u"btn_main_call_disabled_graphics",
      u"btn_main_call_hot_graphics", u"btn_contactsinfo_email_normal",
      u"btn_contactsinfo_email_press", u"btn_contactsinfo_email_disabled",
      u"btn_contactsinfo_email_hot", u"lis_item_confstart", u"lis_item_confing",
      u"lis_item_confend", u"lis_item_name_16px_red", u"lis_main_search_result_group",
      u"uif_default_back_image", u"log_card_female", u"log_card_male", u"log_vos_normal",
      u"log_vos_hot", u"uif_setup_lishotkey_hot_image", u"sta_setup_content_center",
      u"btn_setup_hotkey_normal", u"main_topitem_back"};
  return names;
}

SkinImageCache::SkinImageCache() {
  for (const CString& name : Names()) {
    // These three names are looked up under the day-style resource type instead of the image type.
    const bool dayStyle = name == u"rad_main_calendar_today" ||
                          name == u"rdb_main_calendar_inmonth" ||
                          name == u"rdb_main_calendar_outmonth";
    // One entry is added for every name, whatever the lookup returns, so positions in images_ and
    // Names() stay equal. The pointers come from the skin that is current now; the cache does not
    // delete them and does not follow a later skin change by itself.
    images_.push_back(static_cast<ISkinImage*>(DuiGetResObject(
        CurrentSkin(), dayStyle ? DUIOBJTYPE_DAYSTYLE : DUIOBJTYPE_IMAGEBASE, name)));
  }
}

// The first call loads all the pictures, so the skin has to be ready by then.
SkinImageCache* SkinImageCache::Instance() {
  if (!g_cache) g_cache = new SkinImageCache;
  return g_cache;
}

void SkinImageCache::DestroyInstance() {
  delete g_cache;
  // Resetting the pointer lets the next Instance() build a new cache from the current skin. Cache
  // pointers that callers kept from before are invalid after this.
  g_cache = nullptr;
}

// A position past the end gives null instead of reading outside the list.
ISkinImage* SkinImageCache::At(size_t position) const {
  return position < images_.size() ? images_[position] : nullptr;
}

// Compares the names one by one and then goes through At(), so an unknown name gives null. Code
// that paints often does better to use the position.
ISkinImage* SkinImageCache::ByName(const CString& name) const {
  const auto& names = Names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return At(i);
  }
  return nullptr;
}

// The setter is given normal, hot, pressed and disabled, while the list stores hot last, hence the
// changed order: first = 10 passes positions 10, 14, 12 and 13.
void SkinImageCache::ApplyStateImages(ISkinObjResBase* element, size_t first) const {
  // Five consecutive entries: item normal, then title normal, press, disable, hot.
  DuiSetStateImages(element, At(first), At(first + 4), At(first + 2), At(first + 3));
}
