/*
 * Stands in for the three modules that the search reads, with public data that a test fills
 * directly. FakeOrg passes its lookups, walks and change queries on to a real Organization, so
 * members behave as in the tree itself, while its own user, avatar and update calls do nothing or
 * answer with fixed values. The room store and the account list hand out copies of plain vectors.
 * Counters and revision numbers let a test see whether data was read again or force a reader to
 * notice a change.
 */
#pragma once
// The modules the search reads, as tests fill them: an organisation controller over
// a real tree, a room store and a public-account list held in memory.

#include <vector>

#include "core/module/IModule.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/IStorage_Group.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"

class FakeOrg : public ICtrl_Org, public ModuleBase<FakeOrg> {
 public:
  Organization tree;
  // When false, the controller reports revision 0 and offers no list of changes, so a reader
  // cannot follow the tree by its revision.
  bool trackRevision = true;
  bool answerVCards = false;  // card requests answered at once (the tree holds the cards)
  int memberWalks = 0;        // walks over all members through this controller

  uint64_t MembersRevision() override { return trackRevision ? tree.Revision() : 0; }
  bool MemberChangesSince(uint64_t revision,
                          std::vector<Organization::MemberChange>& out) override {
    // With tracking off the tree is not asked at all, and out stays as the caller left it.
    return trackRevision && tree.MemberChangesSince(revision, out);
  }
  void ForgetMemberChanges(uint64_t revision) override { tree.ForgetMemberChanges(revision); }

  const OrgMember* GetMember(const CString& jid) override { return tree.GetMember(jid); }
  int LookupMember(const CString& jid, const OrgMember*& out) override {
    return tree.LookupMember(jid, out);
  }
  int FindMember(const CString& jid, Organization::MemberMap::const_iterator& out) override {
    return tree.FindMember(jid, out);
  }
  int CopyMember(const CString& jid, OrgMember& out) override { return tree.CopyMember(jid, out); }
  const DepartmentNode* GetDepartment(const CString& id) override { return tree.GetDepartment(id); }
  int LookupDepartment(const CString& id, const DepartmentNode*& out) override {
    return tree.LookupDepartment(id, out);
  }
  int FindDepartment(const CString& id, Organization::DepartmentMap::const_iterator& out) override {
    return tree.FindDepartment(id, out);
  }
  int CopyDepartment(const CString& id, DepartmentNode& out) override {
    return tree.CopyDepartment(id, out);
  }
  CString GetMyJid() override { return u"me@example.org"; }
  void UpdateMyMember(const OrgMember&) override {}
  const OrgMember* GetMyMember() override { return nullptr; }
  void SetVCard(const OrgMember&, const CString&) override {}
  int IsInDirectory(const CString&) override { return 0; }
  void RequestVCards(const std::vector<CString>& jids, int, const ResultDelegate& callback,
                     AsyContext* context) override {
    // The answer comes before RequestVCards returns, and done lives on the stack, so a callback
    // must copy what it wants to keep. The requested jids are all reported back with code 0,
    // whether or not the tree has them.
    if (answerVCards) {
      VCardRequestResult done;
      done.Code = 0;
      done.Jids = jids;
      callback(context, &done);
    }
    // This call owns context and frees it with or without an answer. It must come after the
    // callback, which still receives the pointer and must not delete it.
    delete context;
  }
  void RequestVCard(const CString&, int, const ResultDelegate&, AsyContext*) override {}
  void TryUpdateOrg() override {}
  void CopyRootDepartment(DepartmentNode& out) override { out = tree.Root(); }
  const DepartmentNode& GetRootDepartment() override { return tree.Root(); }
  Organization::MemberMap::const_iterator MembersBegin() override {
    ++memberWalks;
    return tree.MembersBegin();
  }
  Organization::MemberMap::const_iterator MembersEnd() override { return tree.MembersEnd(); }
  int GetXFieldAttribute(const CString&, const CString&, CString&) override { return 0; }
  int GetXFieldAttributes(const CString&, XFieldAttributes&) override { return 0; }
  void CreateTenement(const CString&, const ResultDelegate&, AsyContext*) override {}
  int GetAvatar(const CString&, CString&, const unsigned char*&, int&) override { return 0; }
  void DownloadAvatar(const CString&, const CString&, const ResultDelegate&, AsyContext*) override {
  }
};

class FakeRoomStore : public IStorage_Group, public ModuleBase<FakeRoomStore> {
 public:
  std::vector<GroupInfo> rooms;
  int reads = 0;
  // SaveRoom raises this, but a test that changes rooms directly has to raise it itself if a
  // reader is to see a new revision.
  uint64_t revision = 1;

  uint64_t RoomsRevision() override { return revision; }

  int GetRoom(const CString&, GroupInfo&) override { return 0; }
  int GetAllRooms(std::vector<GroupInfo>& out) override {
    ++reads;
    out = rooms;
    return 1;
  }
  int SaveRoom(const GroupInfo& room) override {
    // The room is appended without a search for an earlier entry, so saving the same room twice
    // lists it twice.
    rooms.push_back(room);
    ++revision;
    return 1;
  }
  int SetMsgNotify(const CString&, int) override { return 1; }
  int GetMsgNotify(const CString&) override { return 0; }
};

class FakePublicAccounts : public ICtrl_PublicAccount, public ModuleBase<FakePublicAccounts> {
 public:
  std::vector<PublicAccountInfo> accounts;  // kept in list order

  void GetPublicAccounts(std::vector<PublicAccountInfo>& out) override { out = accounts; }
  int GetPublicAccount(const CString&, PublicAccountInfo&) override { return 0; }
};
