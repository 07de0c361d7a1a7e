#pragma once
// The second half of the full directory download: the digest, once downloaded, is
// read into the tree and written to "Org.db" in one transaction; then the tenant's
// department list replaces the stored one.
//
// A digest that is missing, cut off, not gzip data or empty is a failure: nothing is
// written and the tree keeps the directory it held, so a caller that leaves the
// tree alone until then keeps the directory that was loaded.
//
// Thread: any, as long as the tree and the store are not used elsewhere meanwhile (the
// store is written from a helper thread of the import while the caller waits).

#include <atomic>
#include <string_view>
#include <vector>

#include "org/digest/OrgDigestFile.h"
#include "org/records/Department.h"
#include "platform/base/CString.h"

class IStorage_Org;
class Organization;

struct OrgDigestImportResult {
  int Code = -1;  // 0 success, -1 failure
  OrgDigestStatus Status = OrgDigestStatus::kOk;
  int Members = 0;         // member rows stored
  int Links = 0;           // department memberships stored
  int DepartmentRows = 0;  // department rows (sections) read
  int SkippedRows = 0;     // member rows without a JID
};

// Reads "OrgDigest.csv.gz" in the folder (ReadOrgDigestBytes) and imports it.
// What it wrote may stay in the store's journal until the caller's Checkpoint.
// A set cancel flag ends the import before its commit (Code -1, kCancelled): the
// transaction is left open for the caller to drop with its connection.
OrgDigestImportResult LoadOrgDigest(const CString& folder,
                                    const std::vector<Department>& departments, IStorage_Org& store,
                                    Organization& tree, const std::atomic<bool>* cancel = nullptr);

// Imports digest text. With a header record at least, the tree is cleared and given
// the departments (added, then linked under their parents), every member row is
// added to the tree, linked to its section's department and stored with its card,
// the sections' member lists are stored, all in one transaction, and then the
// departments are stored. Text without any record is a failure (kEmpty) and
// changes nothing.
OrgDigestImportResult ImportOrgDigest(const CString& text,
                                      const std::vector<Department>& departments,
                                      IStorage_Org& store, Organization& tree,
                                      const std::atomic<bool>* cancel = nullptr);
// The same from the digest's UTF-8 bytes (as Utf8ToCString would read them).
OrgDigestImportResult ImportOrgDigestBytes(std::string_view bytes,
                                           const std::vector<Department>& departments,
                                           IStorage_Org& store, Organization& tree,
                                           const std::atomic<bool>* cancel = nullptr);
