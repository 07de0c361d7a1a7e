#pragma once
// The organisation controller: the single owner of the in-memory directory and the
// only way for the rest of the program to read it. It fills the tree at login (from
// "Org.db" or by a full download), keeps it up to date, fetches members' cards and
// pictures, keeps the user's tenant and reacts to the tenant pushes.
//
// Every operation runs on the UI thread; look-ups answer from the tree and never
// block. Pointers and positions handed out stay valid until that member or
// department leaves the tree or the tree is cleared (a load, a full download, a
// logout). Signals fire on the UI thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/records/Contact.h"
#include "org/tree/OrgTreeCompanion.h"
#include "org/tree/Organization.h"
#include "platform/base/CString.h"
#include "session/records/DepartmentNode.h"

// The end of an incremental update started without notify (ICtrl_Org::TryUpdateOrg,
// a created tenant). Valid during the signal.
struct DirectoryUpdate {
  int32_t Succeeded = 0;
  int32_t DepartmentsChanged = 0;
  int32_t TenementChanged = 0;
  int32_t VoiceGatewayChanged = 0;
  std::vector<CString> UpdatedMembers;
  std::vector<CString> RemovedMembers;
};

// Result of ICtrl_Org::RequestVCards: the code of the getVCard answer and the JIDs
// asked for.
struct VCardRequestResult {
  int32_t Code = -1;
  std::vector<CString> Jids;
};

// Result of ICtrl_Org::CreateTenement.
struct CreateTenementResult {
  int32_t Code = -1;
};

// Result of ICtrl_Org::DownloadAvatar (given only on success).
struct DownloadAvatarResult {
  int32_t Code = 0;
  CString Jid;
};

// (attribute name, value) pairs of an extension field: "displayName", "isEditable",
// "index".
using XFieldAttributes = std::vector<std::pair<CString, CString>>;

class ICtrl_Org {
 public:
  virtual ~ICtrl_Org() = default;

  virtual const OrgMember* GetMember(const CString& jid) = 0;
  virtual int LookupMember(const CString& jid, const OrgMember*& out) = 0;
  virtual int FindMember(const CString& jid, Organization::MemberMap::const_iterator& out) = 0;
  virtual int CopyMember(const CString& jid, OrgMember& out) = 0;
  virtual const DepartmentNode* GetDepartment(const CString& id) = 0;
  virtual int LookupDepartment(const CString& id, const DepartmentNode*& out) = 0;
  virtual int FindDepartment(const CString& id,
                             Organization::DepartmentMap::const_iterator& out) = 0;
  virtual int CopyDepartment(const CString& id, DepartmentNode& out) = 0;
  // The user's bare JID.
  virtual CString GetMyJid() = 0;
  // Copies the card and the department list into the user's own member of the tree;
  // nothing while the tree holds no own member.
  virtual void UpdateMyMember(const OrgMember& member) = 0;
  virtual const OrgMember* GetMyMember() = 0;
  // Sends the user's own changed card, uploading a new picture first when a path is
  // given (or the stored picture when the card names no picture address).
  virtual void SetVCard(const OrgMember& member, const CString& picturePath) = 0;
  // 1 when the member is in the tree and belongs to at least one department.
  virtual int IsInDirectory(const CString& jid) = 0;
  // Fetches the cards and merges them into the tree and the store; with notify set,
  // OnMemberUpdated fires for every changed member and the callback gets a
  // VCardRequestResult. The caller keeps its context.
  virtual void RequestVCards(const std::vector<CString>& jids, int notify,
                             const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void RequestVCard(const CString& jid, int notify, const ResultDelegate& callback,
                            AsyContext* context) = 0;
  // An incremental update without notify (its end fires OnDirectoryUpdated), when
  // connected.
  virtual void TryUpdateOrg() = 0;
  virtual void CopyRootDepartment(DepartmentNode& out) = 0;
  virtual const DepartmentNode& GetRootDepartment() = 0;
  virtual Organization::MemberMap::const_iterator MembersBegin() = 0;
  virtual Organization::MemberMap::const_iterator MembersEnd() = 0;
  // Changes whenever a member or its department links change; 0 when the
  // implementation does not keep track (readers then derive nothing from members).
  virtual uint64_t MembersRevision() { return 0; }
  // The members changed after that revision, each once (Organization::MemberChangesSince);
  // false when it cannot tell. The one reader forgets those up to a revision it
  // holds what it derived for.
  virtual bool MemberChangesSince(uint64_t, std::vector<Organization::MemberChange>&) {
    return false;
  }
  virtual void ForgetMemberChanges(uint64_t) {}
  // Given each tree a digest import builds on a task thread, before it shows (see
  // IOrgTreeCompanion); one at a time, null for none.
  virtual void SetTreeCompanion(IOrgTreeCompanion*) {}
  // 1 and the value when the catalogue has the key and an attribute of exactly that
  // name.
  virtual int GetXFieldAttribute(const CString& key, const CString& name, CString& out) = 0;
  virtual int GetXFieldAttributes(const CString& key, XFieldAttributes& out) = 0;
  // The callback gets a CreateTenementResult; the context is deleted after it.
  virtual void CreateTenement(const CString& name, const ResultDelegate& callback,
                              AsyContext* context) = 0;
  // 1 and the stored picture (the bytes belong to the store until its next picture
  // read); 0 when none is stored, and a card request for a digest-only member.
  virtual int GetAvatar(const CString& jid, CString& type, const unsigned char*& bytes,
                        int& length) = 0;
  // Downloads the picture, caches it as files and in the store, then OnAvatarUpdated.
  // On success the callback gets a DownloadAvatarResult; the context is deleted.
  virtual void DownloadAvatar(const CString& jid, const CString& address,
                              const ResultDelegate& callback, AsyContext* context) = 0;

  Signal<CString> OnMemberUpdated;                    // the member's JID
  Signal<const DirectoryUpdate*> OnDirectoryUpdated;  // valid during the call
  Signal<CString> OnAvatarUpdated;                    // the member's JID
  // 1: the tenant changed or the user was removed: per-user stores must be cleared;
  // 0: the user was invited into a tenant.
  Signal<int32_t> OnTenementChanged;
};
