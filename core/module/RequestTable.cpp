/*
 * Keeps unanswered requests in two independent maps, one by number and one by text, and hands each
 * answer to its stored callback. After a successful add the table owns the context until Complete
 * or the destructor deletes it. Both fire paths take the entry out of its map first and then share
 * Complete.
 */
#include "core/module/RequestTable.h"

#include <atomic>

int32_t NextRequestId() {
  // One counter serves every caller in the process; the first id is 1000.
  static std::atomic<int32_t> next{1000};
  return next.fetch_add(1);
}

RequestTable::~RequestTable() {
  // Pending requests are dropped without callbacks; their contexts are ours to free.
  for (auto& [id, entry] : byId_) delete entry.context;
  for (auto& [key, entry] : byKey_) delete entry.context;
}

int RequestTable::Add(int32_t id, AsyContext* context, const ResultDelegate& callback) {
  return byId_.emplace(id, ContextEntry{context, callback}).second ? 1 : 0;
}

int RequestTable::AddByKey(const CString& key, AsyContext* context,
                           const ResultDelegate& callback) {
  return byKey_.emplace(key, ContextEntry{context, callback}).second ? 1 : 0;
}

// The entry is a copy, so a callback that changes the maps cannot invalidate it.
int RequestTable::Complete(ContextEntry entry, void* result) {
  if (!entry.callback.IsEmpty()) entry.callback(entry.context, result);
  delete entry.context;
  return 1;
}

int RequestTable::Fire(int32_t id, void* result) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return 0;
  // Erase before calling: the callback may add a request under the same id.
  ContextEntry entry = it->second;
  byId_.erase(it);
  return Complete(entry, result);
}

int RequestTable::FireByKey(const CString& key, void* result) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return 0;
  ContextEntry entry = it->second;
  byKey_.erase(it);
  return Complete(entry, result);
}
