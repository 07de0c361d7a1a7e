#pragma once
// The organisation module: owns the directory tree, its loader and its updater;
// reports the login events 24 (tenant known), 12 (directory loaded) and 11
// (directory updated); fetches cards and pictures on demand; keeps the tenant.
//
// Thread: the UI thread only (answers, pushes, picture decoding and file writes
// included).

#include <functional>
#include <map>
#include <set>

#include "core/module/IModule.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/update/OrgLoader.h"
#include "org/update/OrgUpdater.h"

class ICtrl_FileTransfer;
class ICtrl_UserSession;
class IData_UserSession;
class IProto_Org;
class IStorage_Org;
struct OrgTenementResult;
struct OrgVCardsResult;
struct TransferCodeResult;
struct UploadImageResult;

class CCtrl_Org : public ICtrl_Org, public ModuleBase<CCtrl_Org> {
 public:
  // The size of the small copy of a member's picture that the chat view shows.
  static constexpr int kAvatarSize = 40;
  // A card's picture is read whole into memory and the store: a longer one is not fetched.
  static constexpr int64_t kAvatarMaxBytes = int64_t{8} << 20;

  CCtrl_Org();
  ~CCtrl_Org() override;

  void Init() override;

  const OrgMember* GetMember(const CString& jid) override;
  int LookupMember(const CString& jid, const OrgMember*& out) override;
  int FindMember(const CString& jid, Organization::MemberMap::const_iterator& out) override;
  int CopyMember(const CString& jid, OrgMember& out) override;
  const DepartmentNode* GetDepartment(const CString& id) override;
  int LookupDepartment(const CString& id, const DepartmentNode*& out) override;
  int FindDepartment(const CString& id, Organization::DepartmentMap::const_iterator& out) override;
  int CopyDepartment(const CString& id, DepartmentNode& out) override;
  CString GetMyJid() override;
  void UpdateMyMember(const OrgMember& member) override;
  const OrgMember* GetMyMember() override;
  void SetVCard(const OrgMember& member, const CString& picturePath) override;
  int IsInDirectory(const CString& jid) override;
  void RequestVCards(const std::vector<CString>& jids, int notify, const ResultDelegate& callback,
                     AsyContext* context) override;
  void RequestVCard(const CString& jid, int notify, const ResultDelegate& callback,
                    AsyContext* context) override;
  void TryUpdateOrg() override;
  void CopyRootDepartment(DepartmentNode& out) override;
  const DepartmentNode& GetRootDepartment() override;
  Organization::MemberMap::const_iterator MembersBegin() override;
  Organization::MemberMap::const_iterator MembersEnd() override;
  uint64_t MembersRevision() override;
  bool MemberChangesSince(uint64_t revision,
                          std::vector<Organization::MemberChange>& out) override {
    return tree_.MemberChangesSince(revision, out);
  }
  void ForgetMemberChanges(uint64_t revision) override { tree_.ForgetMemberChanges(revision); }
  void SetTreeCompanion(IOrgTreeCompanion* companion) override { loader_.SetCompanion(companion); }
  int GetXFieldAttribute(const CString& key, const CString& name, CString& out) override;
  int GetXFieldAttributes(const CString& key, XFieldAttributes& out) override;
  void CreateTenement(const CString& name, const ResultDelegate& callback,
                      AsyContext* context) override;
  int GetAvatar(const CString& jid, CString& type, const unsigned char*& bytes,
                int& length) override;
  void DownloadAvatar(const CString& jid, const CString& address, const ResultDelegate& callback,
                      AsyContext* context) override;

  // Sends getTenement (without departments) with the tenant check as its answer.
  virtual void RequestTenement();

  // For tests.
  Organization& Tree() { return tree_; }
  OrgLoader& Loader() { return loader_; }
  OrgUpdater& Updater() { return updater_; }
  size_t PendingCards() const { return pending_.size(); }

  class PathContext;
  class DownloadAvatarContext;
  class MemberContext;
  class UpdateMemberContext;
  class CreateTeneContext;

 private:
  // Session events and jobs.
  void OnLogin();
  void OnLogout(int reason);
  void OnConnect();
  void OnDisConnect(int reason);
  void OnDirectoryJob(int32_t argument, int32_t* result);
  void OnUpdateJob(int32_t argument, int32_t* result);
  void OnLoaded(const OrgLoadResult* result);
  void OnUpdated(const OrgUpdateResult* result);
  void OnTenementCheck(AsyContext* context, const OrgTenementResult* result);
  void OnLoginTenement(AsyContext* context, const OrgTenementResult* result);
  void ReportEvent(int32_t event);

  // Cards.
  static void RequestCardHook(void* object, const CString& jid);
  static void FlushCardHook(void* object);
  void OnVCards(const UpdateMemberContext* context, const OrgVCardsResult* result);
  void OnSetVCardAnswer(AsyContext* context, void* answer);
  void OnAvatarUploaded(MemberContext* context, const UploadImageResult* result);
  void SendOwnCard(const OrgMember& member);
  // A card into the tree and the store (its picture too).
  void MergeCard(const OrgMember& member);
  // A digest import runs on a task thread (the login's or the updater's): writes to
  // the store wait for its end through AfterImport, which runs them at once otherwise.
  bool ImportRunning() const;
  void AfterImport(std::function<void()> write);

  // Pictures.
  void OnAvatarDownloaded(DownloadAvatarContext* context, const TransferCodeResult* answer);
  CString UserFolder();
  CString HeadLogoPath(const CString& jid, const char16_t* suffix);

  // Tenant.
  void OnInviteUser(CString id, CString name, CString admin);
  void OnRemoveUser(CString id, CString name, CString admin);
  void OnUserRoleChanged(CString oldRole, CString newRole);
  void OnTenementCreated(CreateTeneContext* context, const OrgTenementResult* answer);
  void ForgetDirectory();

  IProto_Org* proto_ = nullptr;
  IStorage_Org* store_ = nullptr;
  ICtrl_FileTransfer* fileTransfer_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;

  Organization tree_;
  OrgLoader loader_;
  OrgUpdater updater_;
  std::set<CString> pending_;  // JIDs whose card request is unanswered
  // Card requests in the order they were sent, and for each member the order of the
  // request whose answer it shows: answers may come back in another order, and an
  // earlier request's card must not replace a later one's (an own card just edited).
  uint64_t cardRequests_ = 0;
  std::map<CString, uint64_t> cardShown_;
  std::vector<CString> batch_;  // asked for in an open MemberCardBatch, not sent yet
  // Members whose card changed in an answer that notified nobody: windows drawn before
  // it show them without it, so the next notifying answer announces them even unchanged.
  std::set<CString> unannounced_;
  // Counts logouts and tree clears: an answer to a request of an earlier count
  // belongs to a directory that is gone.
  int32_t epoch_ = 0;
};
