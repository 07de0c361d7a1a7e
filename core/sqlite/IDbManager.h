#pragma once

#include <vector>

#include "core/module/Signal.h"
#include "core/sqlite/IDb.h"
#include "platform/base/CString.h"

// The list of per-user stores, opened, closed and cleared together. UI thread.
class IDbManager {
 public:
  // Appends the store (no check for duplicates); the store is not owned.
  virtual void Register(IDb* db) = 0;
  // Removes the first equal entry; nothing when absent.
  virtual void Unregister(IDb* db) = 0;
  // The manager's own IDb, whose operations act on every registered store.
  virtual IDb* GetDb() = 0;
  // Clears every store.
  virtual void ClearAll() = 0;
  virtual ~IDbManager() = default;

  // (file, name it was moved to): a store's damaged file was set aside and the store
  // starts empty (StoreFileCheck.h). For telling the user.
  Signal<const CString&, const CString&> OnStoreSetAside;
  // (file, SQLite's message): a store could not open its file; its module runs without
  // it until the next login. For telling the user.
  Signal<const CString&, const CString&> OnStoreNotOpen;

  // What is wrong with the stores now: a window made after the login reads here what
  // it missed, and hears of changes. One per file and kind (the latest), at most
  // kMaxProblems.
  enum class StoreProblemKind { kNotOpen, kSetAside, kWriteFailed };
  struct StoreProblem {
    CString file;
    CString detail;  // SQLite's message, or the name the damaged file was moved to
    StoreProblemKind kind = StoreProblemKind::kNotOpen;
  };
  static constexpr size_t kMaxProblems = 32;
  const std::vector<StoreProblem>& StoreProblems() const { return problems_; }
  void NoteStoreProblem(StoreProblem problem) {
    Drop(problem.file, problem.kind);
    if (problems_.size() >= kMaxProblems) problems_.erase(problems_.begin());
    problems_.push_back(std::move(problem));
    OnStoreProblemsChanged.Fire();
  }
  void ClearStoreProblem(const CString& file, StoreProblemKind kind) {
    if (Drop(file, kind)) OnStoreProblemsChanged.Fire();
  }
  void ForgetStoreProblems() {
    if (problems_.empty()) return;
    problems_.clear();
    OnStoreProblemsChanged.Fire();
  }
  Signal<> OnStoreProblemsChanged;

 private:
  bool Drop(const CString& file, StoreProblemKind kind) {
    return std::erase_if(problems_, [&](const StoreProblem& p) {
             return p.file == file && p.kind == kind;
           }) > 0;
  }
  std::vector<StoreProblem> problems_;
};
