#include "org/digest/OrgStoreLoad.h"

#include <vector>

#include "org/storage/IStorage_Org.h"
#include "org/tree/Organization.h"

int LoadOrganizationFromStore(IStorage_Org& store, Organization& tree) {
  tree.Clear();
  std::vector<Department> departments;
  store.GetDepartments(departments);
  if (departments.empty()) return 0;
  for (const Department& d : departments) tree.AddDepartment(d);
  for (const Department& d : departments) tree.LinkDepartment(d.ParentId, d.Id);

  {
    std::vector<OrgMemberRow> rows;
    store.GetAllMembers(rows);
    for (OrgMemberRow& row : rows) {
      OrgMember member;
      member.ParseVCard(row.Content);
      member.Id = std::move(row.Id);
      member.Version = std::move(row.Version);
      member.Kind = member.Version == kDigestVersion ? 0 : 1;
      tree.AddMember(std::move(member));
    }
  }

  std::vector<OrgRelationshipRow> links;
  store.GetAllRelationships(links);
  for (const OrgRelationshipRow& link : links) tree.LinkMember(link.DepartId, link.MemberId);
  return 1;
}
