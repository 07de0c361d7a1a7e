/*
 * Keeps departments and members in two keyed tables joined by id lists on both sides, so a link
 * change touches the department's MemberIds and the member's DepartmentIds together. Beside the
 * ordered department map sits a hash index whose keys are views of the map's keys; the two are
 * changed as a pair. Departments and members have to be added before they are linked, since a link
 * to an absent one is dropped. Member changes raise the revision first and then go through Note,
 * whose log lets a reader patch what it derived until a bulk change makes it start over.
 */
#include "org/tree/Organization.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/module/ModuleRegistry.h"
#include "session/usersession/IData_UserSession.h"

namespace {

CString SessionTenementName() {
  IData_UserSession* session = GetModule<IData_UserSession>();
  return session ? session->GetTenementInfo().Name : CString();
}

// A directory holds its members for the whole session: company data edited back to
// empty and e-mail lists grown by appending give back their room.
void Compact(OrgMember& member) {
  member.WorkInfo.Compact();
  if (member.WorkInfo.HasBlock()) member.WorkInfo.Edit().Emails.shrink_to_fit();
}

}  // namespace

Organization::Organization() : tenementName_(&SessionTenementName) { ResetRoot(); }

void Organization::SetTenementNameSource(std::function<CString()> source) {
  tenementName_ = source ? std::move(source) : std::function<CString()>(&SessionTenementName);
}

// The index key has to view the map's own key, since the local root is gone on return. Root()
// dereferences root_ unchecked, so whoever clears the departments must call this again.
void Organization::ResetRoot() {
  DepartmentNode root;
  root.Id = kRootDepartmentId;
  root.Name = kRootDepartmentName;
  auto it = departments_.insert_or_assign(root.Id, std::move(root)).first;
  root_ = &it->second;
  departmentIndex_[it->first.view()] = root_;
}

DepartmentNode* Organization::FindDepartmentNode(std::u16string_view id) const {
  auto it = departmentIndex_.find(id);
  return it == departmentIndex_.end() ? nullptr : it->second;
}

const DepartmentNode* Organization::GetDepartment(const CString& id) const {
  return FindDepartmentNode(id.view());
}

DepartmentNode* Organization::GetDepartment(const CString& id) {
  return FindDepartmentNode(id.view());
}

// Returns 1 when found, else 0 with out left as it was; the other int lookups here answer the same
// way.
int Organization::LookupDepartment(const CString& id, const DepartmentNode*& out) const {
  const DepartmentNode* node = GetDepartment(id);
  if (!node) return 0;
  out = node;
  return 1;
}

int Organization::FindDepartment(const CString& id, DepartmentMap::const_iterator& out) const {
  auto it = departments_.find(id);
  if (it == departments_.end()) return 0;
  out = it;
  return 1;
}

int Organization::CopyDepartment(const CString& id, DepartmentNode& out) const {
  const DepartmentNode* node = GetDepartment(id);
  if (!node) return 0;
  out = *node;
  return 1;
}

const OrgMember* Organization::GetMember(const CString& id) const {
  return members_.Get(id.view());
}

OrgMember* Organization::GetMember(const CString& id) { return members_.Get(id.view()); }

int Organization::LookupMember(const CString& id, const OrgMember*& out) const {
  const OrgMember* member = GetMember(id);
  if (!member) return 0;
  out = member;
  return 1;
}

int Organization::FindMember(const CString& id, MemberMap::const_iterator& out) const {
  auto it = members_.find(id.view());
  if (it == members_.end()) return 0;
  out = it;
  return 1;
}

int Organization::CopyMember(const CString& id, OrgMember& out) const {
  const OrgMember* member = GetMember(id);
  if (!member) return 0;
  out = *member;
  return 1;
}

void Organization::Clear() {
  Changed();

  root_ = nullptr;
  departmentIndex_.clear();
  departments_.clear();
  members_.clear();
  // Only once no record holds a list in it.
  arena_ = std::make_unique<PackedArena>();
  ResetRoot();
}

// revision_ is not exchanged: each tree counts on from its own value. Changed drops both logs,
// whose records are about to move to the other tree, so a reader that last saw this tree at
// revision 7 gets false from MemberChangesSince.
void Organization::Swap(Organization& other) noexcept {
  Changed();
  other.Changed();

  // Sorted here, where the trees change hands, rather than in a later walk.
  members_.Seal();
  other.members_.Seal();
  // Map nodes keep their addresses, so each root pointer stays valid with its map.
  departments_.swap(other.departments_);
  departmentIndex_.swap(other.departmentIndex_);
  members_.swap(other.members_);
  arena_.swap(other.arena_);
  std::swap(root_, other.root_);
}

// Needed after taking over a tree built with an empty name source: Swap leaves each tree its own
// source, so the names now come from this one.
void Organization::NameUnnamedDepartments() {
  for (auto& [id, node] : departments_) {
    if (node.Name.IsEmpty()) node.Name = NameOrTenement(node.Name);
  }
}

CString Organization::NameOrTenement(const CString& name) const {
  if (!name.IsEmpty() || !tenementName_) return name;
  return tenementName_();
}

DepartmentNode Organization::MakeNode(const Department& department) const {
  DepartmentNode node;
  node.Id = department.Id;
  node.Name = NameOrTenement(department.Name);
  node.Version = department.Version;
  node.MemberCount = department.MemberCount;
  node.MemberVisible = department.MemberVisible;
  return node;
}

Organization::DepartmentMap::iterator Organization::AddDepartment(const Department& department) {
  auto it = departments_.find(department.Id);
  if (it != departments_.end()) return it;
  it = departments_.emplace(department.Id, MakeNode(department)).first;
  departmentIndex_[it->first.view()] = &it->second;
  return it;
}

// A department whose non-empty parent is absent stays unlinked with an empty ParentId, so a later
// call can still place it.
void Organization::LinkDepartment(const CString& parentId, const CString& id) {
  DepartmentNode* node = GetDepartment(id);
  // One parent each, and never above the root: a list that names a department twice, or
  // under itself, cannot make the tree a loop that every walk from the root would follow.
  if (!node || node == root_ || !node->ParentId.IsEmpty() || parentId == id) return;
  if (DepartmentNode* parent = GetDepartment(parentId)) {
    parent->ChildIds.push_back(id);
    node->ParentId = parentId;
  } else if (parentId.IsEmpty()) {
    root_->ChildIds.push_back(id);
    node->ParentId = root_->Id;
  }
}

// Linking waits until the nodes exist, so a child may precede its parent in the list. For an id
// listed twice the later fields stay but the first successful link wins: D under A at version 1,
// then D under B at version 2, ends as version 2 under A.
void Organization::ReplaceDepartments(const std::vector<Department>& departments) {
  std::map<CString, const Department*> wanted;
  for (const Department& d : departments) wanted.emplace(d.Id, &d);
  for (auto it = departments_.begin(); it != departments_.end();) {
    if (it->first != root_->Id && !wanted.count(it->first)) {
      // Leaves the index first, as its key there is a view of the map key that the next line
      // frees.
      departmentIndex_.erase(it->first.view());
      it = departments_.erase(it);
    } else {
      it->second.ChildIds.clear();
      it->second.ParentId.Empty();
      ++it;
    }
  }
  for (const Department& d : departments) {
    auto it = departments_.find(d.Id);
    if (it == departments_.end()) {
      it = departments_.emplace(d.Id, MakeNode(d)).first;
      departmentIndex_[it->first.view()] = &it->second;
      continue;
    }
    DepartmentNode& node = it->second;
    node.Name = NameOrTenement(d.Name);
    node.Version = d.Version;
    node.MemberCount = d.MemberCount;
    node.MemberVisible = d.MemberVisible;
  }
  for (const Department& d : departments) LinkDepartment(d.ParentId, d.Id);
}

std::pair<Organization::MemberMap::iterator, bool> Organization::InsertMember(
    OrgMember&& member) {
  ++revision_;
  auto result = members_.Insert(std::move(member));
  if (result.second) {
    OrgMember& stored = result.first->second;
    // Links are made by LinkMember, which fills both sides; ids brought in with the record could
    // name departments that do not list the member.
    stored.DepartmentIds.clear();
    Compact(stored);
  }
  // An existing record is handed back, to be changed in place.
  Note(&result.first->second, result.second ? kAdded : kTextsChanged | kLinksChanged);
  return result;
}

std::pair<Organization::MemberMap::iterator, bool> Organization::AddMember(
    const OrgMember& member) {
  // An existing id leaves the record alone, so nothing is copied for it.
  if (MemberMap::iterator there = members_.Entry(member.Id().view()); there != MemberMap::iterator()) {
    ++revision_;
    Note(&there->second, kTextsChanged | kLinksChanged);
    return {there, false};
  }
  return InsertMember(OrgMember(member));
}

std::pair<Organization::MemberMap::iterator, bool> Organization::AddMember(OrgMember&& member) {
  return InsertMember(std::move(member));
}

void Organization::UpdateMember(const OrgMember& member) {
  OrgMember* stored = GetMember(member.Id());
  if (!stored) {
    AddMember(member);
    return;
  }
  ++revision_;
  Note(stored, kTextsChanged);
  // Every text but the id, which is the same.
  stored->SetTexts(member.Texts());
  // Any non-zero Kind is stored as 1 together with its WorkInfo; a Kind 0 card leaves the stored
  // WorkInfo in place and changes only Kind.
  if (member.Kind != 0) {
    stored->WorkInfo = member.WorkInfo;
    stored->Kind = 1;
  } else {
    stored->Kind = 0;
  }
}

// Raise revision_ before calling, because the entry is stamped with it. While logging is off,
// moving changesFrom_ up makes MemberChangesSince answer false for earlier revisions.
void Organization::Note(const OrgMember* member, uint32_t kinds) {
  if (!logging_) {
    changesFrom_ = revision_;
    return;
  }
  changes_.push_back(LoggedChange{member, revision_, kinds});
  // With 100000 members the limit is 25000 entries; with 40000 it is the floor of 16384. At 25000
  // the log is folded and kept only if at most 12500 records remain, so that the next fold is not
  // due after just a few more entries.
  const size_t most = std::max(kMostChanges, members_.size() / 4);
  if (changes_.size() < most) return;
  Fold(changes_);
  if (changes_.size() <= most / 2) return;
  // So many members changed that a reader derives it all again: as a change of all.
  changes_ = std::vector<LoggedChange>();
  changesFrom_ = revision_;
  logging_ = false;
}

// Sorting by address, then revision, puts a record's entries side by side with the oldest first;
// std::less gives unrelated pointers a total order.
void Organization::Fold(std::vector<LoggedChange>& entries) {
  std::sort(entries.begin(), entries.end(), [](const LoggedChange& a, const LoggedChange& b) {
    if (a.record != b.record) return std::less<>()(a.record, b.record);
    return a.revision < b.revision;
  });
  size_t kept = 0;
  for (size_t i = 0; i < entries.size();) {
    // Kinds add up except kRemoved: links 2 then texts 1 gives 3; added 4 then removed 8 gives 12,
    // still removed; removed 8 then added 4 gives 4, a live record.
    LoggedChange folded = entries[i];
    for (++i; i < entries.size() && entries[i].record == folded.record; ++i) {
      // Removed or not as its last entry says (a member added later takes the room).
      folded.kinds =
          ((folded.kinds | entries[i].kinds) & ~uint32_t{kRemoved}) | (entries[i].kinds & kRemoved);
      folded.revision = entries[i].revision;
    }
    entries[kept++] = folded;
  }
  entries.resize(kept);
}

// With changesFrom_ 10 and revision_ 15, asking from 12 yields the changes of 13 to 15, while 9 or
// 16 gives false. Results are appended to out, which is not emptied first.
bool Organization::MemberChangesSince(uint64_t revision, std::vector<MemberChange>& out) const {
  if (revision < changesFrom_ || revision > revision_) return false;
  std::vector<LoggedChange> since;
  for (const LoggedChange& change : changes_) {
    if (change.revision > revision) since.push_back(change);
  }
  Fold(since);
  for (const LoggedChange& change : since)
    out.push_back(
        MemberChange{change.record, (change.kinds & kRemoved) != 0, change.kinds == kTextsChanged});
  return true;
}

// A revision older than changesFrom_ is ignored and does not switch logging on, so after a bulk
// change the reader must first derive everything again and pass the revision it read.
void Organization::ForgetMemberChanges(uint64_t revision) {
  if (revision < changesFrom_ || revision > revision_) return;
  std::erase_if(changes_,
                [revision](const LoggedChange& change) { return change.revision <= revision; });
  if (changes_.empty() && changes_.capacity() > 1024) changes_ = std::vector<LoggedChange>();
  changesFrom_ = revision;
  logging_ = true;
}

// Note and the walk over DepartmentIds need the record, so it is erased last. A listed department
// may be gone, since ReplaceDepartments leaves DepartmentIds alone.
void Organization::RemoveMember(const CString& id) {
  ++revision_;

  const OrgMember* member = members_.Get(id.view());
  if (!member) return;
  Note(member, kRemoved);
  for (const CString& departmentId : member->DepartmentIds) {
    if (DepartmentNode* department = GetDepartment(departmentId)) {
      department->MemberIds.Erase(id.view());
    }
  }
  members_.Erase(id.view());
}

void Organization::LinkMember(const CString& departmentId, const CString& memberId) {
  ++revision_;

  DepartmentNode* department = GetDepartment(departmentId);
  OrgMember* member = GetMember(memberId);
  if (!department || !member) return;
  Note(member, kLinksChanged);
  department->MemberIds.push_back(memberId);
  member->DepartmentIds.push_back(departmentId);
}

// The member's own list decides: unless DepartmentIds holds the department, nothing is unlinked.
// If the department itself is gone, the member's side is still cleared.
void Organization::UnlinkMember(const CString& departmentId, const CString& memberId) {
  ++revision_;

  OrgMember* member = GetMember(memberId);
  if (!member || !member->DepartmentIds.Contains(departmentId.view())) return;
  Note(member, kLinksChanged);
  if (DepartmentNode* department = GetDepartment(departmentId)) {
    department->MemberIds.Erase(memberId.view());
  }
  member->DepartmentIds.Erase(departmentId.view());
}

// Collects first and erases afterwards, because erasing from MemberIds inside the loop would
// disturb the walk over it. Ids of members that are absent or do not link back stay listed.
void Organization::UnlinkMembers(const CString& departmentId) {
  ++revision_;

  DepartmentNode* department = GetDepartment(departmentId);
  if (!department) return;
  // Only the members that link back lose the link (as UnlinkMember would decide).
  std::unordered_set<std::u16string> unlinked;
  for (const CString& memberId : department->MemberIds) {
    if (unlinked.count(memberId.str())) continue;
    OrgMember* member = GetMember(memberId);
    if (!member || !member->DepartmentIds.Contains(departmentId.view())) continue;
    member->DepartmentIds.Erase(departmentId.view());
    Note(member, kLinksChanged);
    unlinked.insert(memberId.str());
  }
  if (unlinked.empty()) return;
  department->MemberIds.EraseIf(
      [&](const CString& id) { return unlinked.count(id.str()) != 0; });
}
