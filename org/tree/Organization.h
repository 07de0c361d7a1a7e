#pragma once
// The in-memory organisation directory of the logged-in user: every department and
// member, the parent-child links of the departments and the membership links.
// The organisation controller owns one for the life of the program; the loaders
// fill it and the incremental update changes it. No persistence of its own.
//
// Thread: the UI thread only; no locking. Pointers and positions handed out stay
// valid until that node or member is erased or the tree is cleared.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "org/records/Contact.h"
#include "org/records/Department.h"
#include "org/tree/MemberTable.h"
#include "platform/base/CString.h"
#include "session/records/DepartmentNode.h"

// The id of the root node, which always exists.
inline constexpr char16_t kRootDepartmentId[] = u"TheRootDepartKeyIThinkItWillNotBeUsed";
inline constexpr char16_t kRootDepartmentName[] = u"Root";

// The key of a member in the tree: the record it keys, whose Id it reads (the
// directory holds a hundred thousand, so no copy of the id). Reads as that id.
class OrgMemberKey {
 public:
  CString Id() const { return member_->Id(); }
  operator CString() const { return member_->Id(); }  // NOLINT: stands in for the id
  PackedTextRef Ref() const { return member_->IdRef(); }
  bool IsEmpty() const { return member_->IdRef().IsEmpty(); }

  friend bool operator==(const OrgMemberKey& a, const OrgMemberKey& b) {
    return a.Ref().Compare(b.Ref()) == 0;
  }
  friend bool operator==(const OrgMemberKey& a, const CString& b) { return a.Ref().Equals(b.view()); }

 private:
  friend class Organization;
  template <class, class>
  friend class MemberTable;
  explicit OrgMemberKey(const OrgMember* member) : member_(member) {}
  static OrgMemberKey Null() { return OrgMemberKey(nullptr); }
  static PackedTextRef RefOf(const OrgMember& member) { return member.IdRef(); }
  // Points the key (made with Null, inside its entry) at its record.
  static void Bind(const OrgMemberKey& key, const OrgMember& member) { key.member_ = &member; }

  mutable const OrgMember* member_;
};

// Orders member keys and ids by plain code-unit comparison.
struct OrgMemberKeyLess {
  using is_transparent = void;
  static std::u16string_view View(const CString& s) { return s.view(); }
  static std::u16string_view View(std::u16string_view s) { return s; }
  bool operator()(const OrgMemberKey& a, const OrgMemberKey& b) const { return a.Ref().Compare(b.Ref()) < 0; }
  template <class B>
  bool operator()(const OrgMemberKey& a, const B& b) const { return a.Ref().Compare(View(b)) < 0; }
  template <class A>
  bool operator()(const A& a, const OrgMemberKey& b) const { return b.Ref().Compare(View(a)) > 0; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return View(a) < View(b);
  }
};

class Organization {
 public:
  // Both are walked in plain code-unit order of their keys; members are found by
  // hash. A member's key is its record's Id, which therefore must not be changed in
  // place.
  using DepartmentMap = std::map<CString, DepartmentNode>;
  using MemberMap = MemberTable<OrgMemberKey, OrgMember>;

  Organization();
  Organization(const Organization&) = delete;
  Organization& operator=(const Organization&) = delete;
  virtual ~Organization() = default;

  // Where a department with an empty name takes its name from: the tenement's name.
  // By default the session's TenementInfo (IData_UserSession); empty without one.
  void SetTenementNameSource(std::function<CString()> source);

  // Lookups.
  DepartmentNode& Root() { return *root_; }
  const DepartmentNode& Root() const { return *root_; }
  const DepartmentNode* GetDepartment(const CString& id) const;
  DepartmentNode* GetDepartment(const CString& id);
  int LookupDepartment(const CString& id, const DepartmentNode*& out) const;
  int FindDepartment(const CString& id, DepartmentMap::const_iterator& out) const;
  int CopyDepartment(const CString& id, DepartmentNode& out) const;

  const OrgMember* GetMember(const CString& id) const;
  OrgMember* GetMember(const CString& id);
  int LookupMember(const CString& id, const OrgMember*& out) const;
  int FindMember(const CString& id, MemberMap::const_iterator& out) const;
  int CopyMember(const CString& id, OrgMember& out) const;

  MemberMap::const_iterator MembersBegin() const { return members_.begin(); }
  MemberMap::const_iterator MembersEnd() const { return members_.end(); }
  const MemberMap& Members() const { return members_; }
  // Makes room for that many members, before a bulk load.
  void ReserveMembers(size_t count) { members_.Reserve(count); }
  // Sorts the member walk now, after a bulk load (a later walk would otherwise sort
  // on first use).
  void SealMembers() const { members_.Seal(); }
  // Changes with every change of the members or their department links (never 0),
  // so a reader can tell whether what it derived from the members still holds.
  uint64_t Revision() const { return revision_; }
  // For members changed in place through GetMember: any of them, or that one.
  void Touch() { Changed(); }
  void Touch(const OrgMember& member) {
    ++revision_;
    Note(&member, kTextsChanged | kLinksChanged);
  }
  // One member's change since a revision: its record, the last state it was left in.
  struct MemberChange {
    const OrgMember* record;  // not to be read when removed
    bool removed;             // erased (its room may hold a member added since)
    bool textsOnly;           // its texts merged in place, nothing else
  };
  // The members added, removed, merged or linked to or unlinked from departments
  // after `revision`, each record once; false when the members changed as a whole
  // since (cleared, loaded, touched) or more of them than are kept track of. Lets a
  // reader of the members patch what it derived instead of deriving it all again (a
  // card coming in changes one member).
  bool MemberChangesSince(uint64_t revision, std::vector<MemberChange>& out) const;
  // The changes up to `revision` are needed no more (the one reader has taken them):
  // MemberChangesSince answers only from there on. After a change of the members as a
  // whole none are kept track of until this is called (a bulk load's members are not
  // logged one by one).
  void ForgetMemberChanges(uint64_t revision);
  const DepartmentMap& Departments() const { return departments_; }

  // Where a bulk load places the members' lists (open a PackedArena::Scope on it
  // while building the records it then adds): kept until the tree is cleared.
  PackedArena& ListArena() { return *arena_; }
  // The bytes of the arena's pages, for measuring.
  size_t ListArenaBytes() const { return arena_->PageBytes(); }

  // Changes.
  // Empties both maps and creates a new root.
  void Clear();
  // Exchanges the departments and members (root included) with the other tree; each
  // keeps its own tenement name source.
  void Swap(Organization& other) noexcept;
  // Gives every department without a name the tenement's name.
  void NameUnnamedDepartments();
  // Inserts a node built from the record when its id is absent; an existing node is
  // left unchanged. Returns the position of the node with that id.
  DepartmentMap::iterator AddDepartment(const Department& department);
  // Links the department under its parent; an empty parent id means the root; a
  // parent that does not exist changes nothing.
  void LinkDepartment(const CString& parentId, const CString& id);
  // Makes the department set equal to the list: erases the others (never the
  // root), rebuilds every ChildIds, keeps MemberIds. Members' DepartmentIds are
  // not touched.
  void ReplaceDepartments(const std::vector<Department>& departments);
  // Inserts a copy (with its DepartmentIds emptied) when the id is absent; an
  // existing member is left unchanged. Returns the member's entry and whether it was
  // inserted.
  std::pair<MemberMap::iterator, bool> AddMember(const OrgMember& member);
  std::pair<MemberMap::iterator, bool> AddMember(OrgMember&& member);
  // Merges the record into the stored member, or adds it.
  void UpdateMember(const OrgMember& member);
  // Removes the member and its entries in the departments' MemberIds.
  void RemoveMember(const CString& id);
  // When both exist: appends the member to the department's MemberIds and the
  // department to the member's DepartmentIds. Duplicates are not rejected.
  void LinkMember(const CString& departmentId, const CString& memberId);
  // Removes every occurrence of the link in both directions.
  void UnlinkMember(const CString& departmentId, const CString& memberId);
  // UnlinkMember for every member the department lists, in one pass over its list.
  void UnlinkMembers(const CString& departmentId);

 private:
  DepartmentNode MakeNode(const Department& department) const;
  std::pair<MemberMap::iterator, bool> InsertMember(OrgMember&& member);
  // The departments by id, by hash (views of the map's keys).
  DepartmentNode* FindDepartmentNode(std::u16string_view id) const;
  CString NameOrTenement(const CString& name) const;
  void ResetRoot();

  DepartmentMap departments_;
  std::unordered_map<std::u16string_view, DepartmentNode*> departmentIndex_;
  // Before members_: the records' lists may sit in it, so it goes after them.
  std::unique_ptr<PackedArena> arena_ = std::make_unique<PackedArena>();
  MemberMap members_;
  DepartmentNode* root_ = nullptr;
  std::function<CString()> tenementName_;
  uint64_t revision_ = 1;
  // Each member's changes since revision changesFrom_, at the revision they were made
  // (a record may repeat until the log is compacted: its last entry tells its state).
  // Bounded by a share of the directory: past it, as a change of all members.
  enum : uint32_t { kTextsChanged = 1, kLinksChanged = 2, kAdded = 4, kRemoved = 8 };
  struct LoggedChange {
    const OrgMember* record;
    uint64_t revision;
    uint32_t kinds;
  };
  static constexpr size_t kMostChanges = 16384;
  uint64_t changesFrom_ = 1;
  std::vector<LoggedChange> changes_;
  bool logging_ = false;  // see ForgetMemberChanges
  void Note(const OrgMember* member, uint32_t kinds);
  // Each record once, its entries folded into its last.
  static void Fold(std::vector<LoggedChange>& entries);
  // Marks a change of the members as a whole.
  void Changed() {
    ++revision_;
    changesFrom_ = revision_;
    changes_.clear();
    logging_ = false;
  }
};
