#include "org/digest/OrgDigestImport.h"

#include "core/log/Log.h"
#include "org/digest/OrgDigestReader.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/storage/IStorage_Org.h"
#include "org/tree/Organization.h"

namespace {

void StoreSection(IStorage_Org& store, const CString& departmentId, std::vector<CString>& pending,
                  OrgDigestImportResult& result) {
  if (pending.empty()) return;
  store.SetDepartmentMembers(departmentId, pending);
  result.Links += static_cast<int>(pending.size());
  pending.clear();
}

}  // namespace

OrgDigestImportResult LoadOrgDigest(const CString& folder,
                                    const std::vector<Department>& departments, IStorage_Org& store,
                                    Organization& tree) {
  CString text;
  const OrgDigestStatus status = ReadOrgDigestFile(folder, text);
  if (status != OrgDigestStatus::kOk) {
    LogPrint(u"Org digest %s: directory left as it was", OrgDigestStatusText(status));
    OrgDigestImportResult result;
    result.Status = status;
    return result;
  }
  return ImportOrgDigest(text, departments, store, tree);
}

OrgDigestImportResult ImportOrgDigest(const CString& text,
                                      const std::vector<Department>& departments,
                                      IStorage_Org& store, Organization& tree) {
  OrgDigestImportResult result;
  OrgDigestReader reader(text);
  if (!reader.SkipHeader()) {
    result.Status = OrgDigestStatus::kEmpty;
    LogPrint(u"Org digest %s: directory left as it was", OrgDigestStatusText(result.Status));
    return result;
  }

  // Departments reach the tree before any member, so that members can be linked.
  tree.Clear();
  for (const Department& d : departments) tree.AddDepartment(d);
  for (const Department& d : departments) tree.LinkDepartment(d.ParentId, d.Id);

  store.Begin();
  CString departmentId;
  std::vector<CString> pending;
  for (DigestRow row = reader.Next(); row != DigestRow::kEnd; row = reader.Next()) {
    if (row == DigestRow::kDepartment) {
      StoreSection(store, departmentId, pending, result);
      departmentId = reader.DepartmentId();
      ++result.DepartmentRows;
      continue;
    }
    if (row != DigestRow::kMember) continue;
    const OrgMember& member = reader.Member();
    // A row without a JID names nobody; it would become a member keyed "".
    if (member.Id.IsEmpty()) {
      ++result.SkippedRows;
      continue;
    }
    tree.AddMember(member);
    tree.LinkMember(departmentId, member.Id);
    store.SetMemberCard(member);
    pending.push_back(member.Id);
    ++result.Members;
  }
  StoreSection(store, departmentId, pending, result);
  ShrinkDepartmentMemberLists(tree);
  tree.SealMembers();
  store.Commit();
  // Replaced only after the members and links are committed.
  store.SetDepartments(departments);

  result.Code = 0;
  result.Status = OrgDigestStatus::kOk;
  return result;
}
