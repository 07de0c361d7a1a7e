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

void Organization::ResetRoot() {
  DepartmentNode root;
  root.Id = kRootDepartmentId;
  root.Name = kRootDepartmentName;
  root_ = &departments_.insert_or_assign(root.Id, std::move(root)).first->second;
}

const DepartmentNode* Organization::GetDepartment(const CString& id) const {
  auto it = departments_.find(id);
  return it == departments_.end() ? nullptr : &it->second;
}

DepartmentNode* Organization::GetDepartment(const CString& id) {
  auto it = departments_.find(id);
  return it == departments_.end() ? nullptr : &it->second;
}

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
  auto it = members_.find(id);
  return it == members_.end() ? nullptr : &it->second;
}

OrgMember* Organization::GetMember(const CString& id) {
  auto it = members_.find(id);
  return it == members_.end() ? nullptr : &it->second;
}

int Organization::LookupMember(const CString& id, const OrgMember*& out) const {
  const OrgMember* member = GetMember(id);
  if (!member) return 0;
  out = member;
  return 1;
}

int Organization::FindMember(const CString& id, MemberMap::const_iterator& out) const {
  auto it = members_.find(id);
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
  ++revision_;

  root_ = nullptr;
  departments_.clear();
  members_.clear();
  ResetRoot();
}

void Organization::Swap(Organization& other) noexcept {
  ++revision_;
  ++other.revision_;

  // Map nodes keep their addresses, so each root pointer stays valid with its map.
  departments_.swap(other.departments_);
  members_.swap(other.members_);
  std::swap(root_, other.root_);
}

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
  return departments_.emplace(department.Id, MakeNode(department)).first;
}

void Organization::LinkDepartment(const CString& parentId, const CString& id) {
  DepartmentNode* node = GetDepartment(id);
  if (!node) return;
  if (DepartmentNode* parent = GetDepartment(parentId)) {
    parent->ChildIds.push_back(id);
    node->ParentId = parentId;
  } else if (parentId.IsEmpty()) {
    root_->ChildIds.push_back(id);
    node->ParentId = root_->Id;
  }
}

void Organization::ReplaceDepartments(const std::vector<Department>& departments) {
  std::map<CString, const Department*> wanted;
  for (const Department& d : departments) wanted.emplace(d.Id, &d);
  for (auto it = departments_.begin(); it != departments_.end();) {
    if (it->first != root_->Id && !wanted.count(it->first)) {
      it = departments_.erase(it);
    } else {
      it->second.ChildIds.clear();
      ++it;
    }
  }
  for (const Department& d : departments) {
    auto it = departments_.find(d.Id);
    if (it == departments_.end()) {
      departments_.emplace(d.Id, MakeNode(d));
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

Organization::MemberMap::iterator Organization::InsertMember(MemberMap::const_iterator hint,
                                                           OrgMember&& member) {
  // The node is made in a map of its own, where nothing is compared, and its key
  // pointed at the record's Id there; moving the node keeps its address.
  MemberMap single;
  single.emplace(OrgMemberKey(nullptr), std::move(member));
  MemberMap::node_type node = single.extract(single.begin());
  node.key().id_ = &node.mapped().Id;
  return members_.insert(hint, std::move(node));
}

std::pair<Organization::MemberMap::iterator, bool> Organization::AddMember(
    const OrgMember& member) {
  ++revision_;
  auto it = members_.lower_bound(member.Id);
  if (it != members_.end() && it->first == member.Id) return {it, false};
  it = InsertMember(it, OrgMember(member));
  it->second.DepartmentIds.clear();
  Compact(it->second);
  return {it, true};
}

std::pair<Organization::MemberMap::iterator, bool> Organization::AddMember(OrgMember&& member) {
  ++revision_;
  auto it = members_.lower_bound(member.Id);
  if (it != members_.end() && it->first == member.Id) return {it, false};
  it = InsertMember(it, std::move(member));
  it->second.DepartmentIds.clear();
  Compact(it->second);
  return {it, true};
}

void Organization::UpdateMember(const OrgMember& member) {
  ++revision_;

  OrgMember* stored = GetMember(member.Id);
  if (!stored) {
    AddMember(member);
    return;
  }
  stored->NickName = member.NickName;
  stored->Version = member.Version;
  stored->PyFull = member.PyFull;
  stored->PyHead = member.PyHead;
  stored->Tels = member.Tels;
  stored->XFields = member.XFields;
  stored->ShortMobile = member.ShortMobile;
  if (member.Kind != 0) {
    stored->WorkInfo = member.WorkInfo;
    stored->Kind = 1;
  } else {
    stored->Kind = 0;
  }
}

void Organization::RemoveMember(const CString& id) {
  ++revision_;

  auto it = members_.find(id);
  if (it == members_.end()) return;
  for (const CString& departmentId : it->second.DepartmentIds) {
    if (DepartmentNode* department = GetDepartment(departmentId)) {
      department->MemberIds.Erase(id.view());
    }
  }
  members_.erase(it);
}

void Organization::LinkMember(const CString& departmentId, const CString& memberId) {
  ++revision_;

  DepartmentNode* department = GetDepartment(departmentId);
  OrgMember* member = GetMember(memberId);
  if (!department || !member) return;
  department->MemberIds.push_back(memberId);
  member->DepartmentIds.push_back(departmentId);
}

void Organization::UnlinkMember(const CString& departmentId, const CString& memberId) {
  ++revision_;

  OrgMember* member = GetMember(memberId);
  if (!member || !member->DepartmentIds.Contains(departmentId.view())) return;
  if (DepartmentNode* department = GetDepartment(departmentId)) {
    department->MemberIds.Erase(memberId.view());
  }
  member->DepartmentIds.Erase(departmentId.view());
}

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
    unlinked.insert(memberId.str());
  }
  if (unlinked.empty()) return;
  department->MemberIds.EraseIf(
      [&](const CString& id) { return unlinked.count(id.str()) != 0; });
}
