#pragma once
// The names received files are being written under, each held by its transfer (the
// owner, a transfer id) from the pick until that attempt ends: two files of one name
// arriving together never share a target, nor one's part file ("<target>.part") the
// other's target. The file-transfer controller owns the one instance; its handlers
// reach it through the controller's file services. Any thread.

#include <map>
#include <mutex>

#include "platform/base/CString.h"

class ReceiveTargets {
 public:
  // A new path in folder for a file offered as name (the naming rule of
  // core/file/FileName.h), held for owner: passes over what is on disk there, names
  // with a part file beside them that holds bytes (a download cut off there goes on
  // from it; an empty one keeps nothing) and names other transfers hold.
  CString Reserve(const CString& folder, const CString& name, const CString& owner);

  // Holds path for owner; false when another owner holds it, its part file, or the
  // file whose part file it is.
  bool Hold(const CString& path, const CString& owner);

  // path itself, held for owner, when owner may write a new file there: nobody else
  // holds it, nothing is at it and no part file with bytes. Else a new path beside it
  // (Reserve of its folder and name). Either way held for owner.
  CString Claim(const CString& path, const CString& owner);

  // Lets go of path when owner holds it.
  void Release(const CString& path, const CString& owner);
  // Lets go of every path owner holds.
  void ReleaseOwner(const CString& owner);
  // Lets go of every path (the records they were held for are forgotten).
  void Clear();

  // Whether a receive holds path, its part file or the file whose part file it is, or
  // path is a part file with bytes a stopped download goes on from: nothing may remove
  // or replace it.
  bool InUse(const CString& path) const;

  // The owner holding path; empty when nobody does.
  CString HolderOf(const CString& path) const;

 private:
  // Whether another owner than owner holds path, its part file, or the file whose part
  // file path is. Under mutex_.
  bool HeldByOther(const CString& path, const CString& owner) const;
  CString ReserveLocked(const CString& folder, const CString& name, const CString& owner);

  mutable std::mutex mutex_;
  // Target path -> the transfer that holds it.
  std::map<CString, CString> held_;
};
