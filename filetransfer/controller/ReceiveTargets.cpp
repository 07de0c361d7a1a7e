/*
 * Decides whether a path may be written by asking two sources together: the map of holds and what
 * lies on disk. HeldByOther reads the map, PartKept looks for bytes a cut-off download left.
 * Reserve and Claim test and record under one lock, so two threads cannot be given the same name.
 */
#include "filetransfer/controller/ReceiveTargets.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/file/FileChecks.h"
#include "core/file/FileName.h"
#include "core/file/PathSplit.h"
#include "filetransfer/jobs/IFileTransfer.h"
#include "platform/base/TextConv.h"

namespace {

// Something at a part file's path that holds bytes, or is no plain file: a download
// cut off there goes on from it. An empty part file keeps nothing.
bool PartKept(const CString& part) {
  if (!PathTaken(part)) return false;
  std::error_code error;
  const std::filesystem::path at(CStringToUtf8(part));
  // symlink_status does not follow a link, so a link at the part path counts as kept whatever it
  // points to. A size that cannot be read counts as kept too.
  const auto status = std::filesystem::symlink_status(at, error);
  if (error || !std::filesystem::is_regular_file(status)) return true;
  const auto size = std::filesystem::file_size(at, error);
  return error || size > 0;
}

}  // namespace

bool ReceiveTargets::HeldByOther(const CString& path, const CString& owner) const {
  const auto heldByOther = [&](const CString& candidate) {
    const auto held = held_.find(candidate);
    return held != held_.end() && held->second != owner;
  };
  // The part path of an empty name is the bare suffix. For "a.txt.part" the holders of that path,
  // of "a.txt.part.part" and of "a.txt" are checked.
  const CString part = PartPath(CString());
  if (heldByOther(path) || heldByOther(PartPath(path))) return true;
  return path.GetLength() > part.GetLength() && path.Right(part.GetLength()) == part &&
         heldByOther(path.Left(path.GetLength() - part.GetLength()));
}

// The caller holds mutex_, which is not recursive: calling Reserve from Claim would lock it twice.
CString ReceiveTargets::ReserveLocked(const CString& folder, const CString& name,
                                      const CString& owner) {
  const CString path = PickFilePath(folder, name, [&](const CString& candidate) {
    return HeldByOther(candidate, owner) || PathTaken(candidate) || PartKept(PartPath(candidate));
  });
  held_[path] = owner;
  return path;
}

CString ReceiveTargets::Reserve(const CString& folder, const CString& name, const CString& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReserveLocked(folder, name, owner);
}

bool ReceiveTargets::InUse(const CString& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const CString part = PartPath(CString());
  const bool isPart = path.GetLength() > part.GetLength() && path.Right(part.GetLength()) == part;
  // The empty owner matches no transfer id, so a hold by any transfer counts here.
  return HeldByOther(path, CString()) || (isPart && PartKept(path));
}

bool ReceiveTargets::Hold(const CString& path, const CString& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HeldByOther(path, owner)) return false;
  // An entry already there can only be this owner's, and emplace leaves it as it is. The disk is
  // not looked at, so a transfer can hold a path whose part file it goes on from.
  held_.emplace(path, owner);
  return true;
}

CString ReceiveTargets::Claim(const CString& path, const CString& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HeldByOther(path, owner) && !PathTaken(path) && !PartKept(PartPath(path))) {
    held_[path] = owner;
    return path;
  }
  // The owner's hold on the refused path goes first, or it would keep that name blocked besides
  // the new one.
  const auto mine = held_.find(path);
  if (mine != held_.end() && mine->second == owner) held_.erase(mine);
  CString folder, name;
  SplitDirFile(folder, path, name);
  return ReserveLocked(folder, name, owner);
}

void ReceiveTargets::Release(const CString& path, const CString& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = held_.find(path);
  // The owner check keeps a late release from dropping a hold that another transfer has taken
  // since.
  if (it != held_.end() && it->second == owner) held_.erase(it);
}

void ReceiveTargets::ReleaseOwner(const CString& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    // erase returns the next valid iterator; stepping on from an erased one would be undefined.
    it = it->second == owner ? held_.erase(it) : std::next(it);
  }
}

void ReceiveTargets::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.clear();
}

CString ReceiveTargets::HolderOf(const CString& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = held_.find(path);
  return it == held_.end() ? CString() : it->second;
}
