/*
 * Keeps the table of live windows and decides when a destroyed window's object may go. The
 * record's depth counts running procedure calls: destruction only sets a flag while calls run, and
 * the last EndCall releases the waiting threads and asks the owner to delete the object. Waiters
 * are moved out under the record lock and completed after it is released.
 */
#include "platform/base/internal/WindowRecord.h"

#include <limits>

#include "platform/base/internal/WindowObject.h"

namespace msgwin {

WindowRegistry& WindowRegistry::Get() {
  // Never destroyed: threads may still end while the process exits.
  static auto* registry = new WindowRegistry;
  return *registry;
}

HWND WindowRegistry::Add(std::shared_ptr<WindowRecord> record) {
  std::unique_lock lock(mu_);
  HWND hwnd = reinterpret_cast<HWND>(next_);
  // Handles run 0x10000, 0x10004, 0x10008; Remove does not wind the counter back, so a stale
  // handle does not find a newer window.
  next_ += 4;
  record->hwnd = hwnd;
  map_.emplace(hwnd, std::move(record));
  return hwnd;
}

std::shared_ptr<WindowRecord> WindowRegistry::Find(HWND hwnd) {
  std::shared_lock lock(mu_);
  auto it = map_.find(hwnd);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> WindowRegistry::Remove(HWND hwnd) {
  std::unique_lock lock(mu_);
  auto it = map_.find(hwnd);
  if (it == map_.end()) return nullptr;
  auto record = std::move(it->second);
  map_.erase(it);
  return record;
}

HWND WindowRegistry::FindByName(std::u16string_view className, std::u16string_view windowName) {
  std::shared_lock lock(mu_);
  HWND best = nullptr;
  for (const auto& [hwnd, record] : map_) {
    if (!className.empty() && record->className != className) continue;
    if (!windowName.empty() && record->windowName != windowName) continue;
    // The map has no order, so the lowest handle, the oldest match, is picked to keep the result
    // stable. An empty name matches any window.
    if (!best || reinterpret_cast<uintptr_t>(hwnd) < reinterpret_cast<uintptr_t>(best)) best = hwnd;
  }
  return best;
}

bool BeginCall(WindowRecord& record) {
  std::lock_guard lock(record.mu);
  if (record.destroyed) return false;
  ++record.depth;
  return true;
}

void EndCall(const std::shared_ptr<WindowRecord>& record) {
  std::vector<std::shared_ptr<Completion>> waiters;
  bool deleteObject = false;
  {
    std::lock_guard lock(record->mu);
    --record->depth;
    // If a window is destroyed at depth 2, the inner call's end leaves 1 and does nothing; the
    // outer one reaches 0 and cleans up.
    if (record->depth == 0 && record->destroyed) {
      waiters.swap(record->destroyWaiters);
      deleteObject = record->object != nullptr;
    }
  }
  for (auto& w : waiters) w->waiter->Complete(*w, 0);
  // Not deleted here: we are inside the object's own event handler.
  if (deleteObject) record->owner->PostDelete(record);
}

LRESULT CallProc(const std::shared_ptr<WindowRecord>& record, UINT msg, WPARAM wParam,
                 LPARAM lParam) {
  if (!BeginCall(*record)) return 0;
  struct End {
    const std::shared_ptr<WindowRecord>& r;
    ~End() { EndCall(r); }
  } end{record};
  return record->proc(record->hwnd, msg, wParam, lParam);
}

void DeleteWindowObject(const std::shared_ptr<WindowRecord>& record) {
  WindowObject* object = nullptr;
  {
    std::lock_guard lock(record->mu);
    if (record->depth > 0) return;
    object = record->object;
    record->object = nullptr;
  }
  if (!object) return;
  // This may drop the owner's reference, so the caller's shared_ptr has to keep the record alive
  // through the lines below.
  record->owner->RemoveOwned(record.get());
  record->owner->AcquirePosts();  // its queued messages are deleted with it
  delete object;                  // stops its timers, drops its queued messages
  record->proc = nullptr;
}

void MarkDestroyed(const std::shared_ptr<WindowRecord>& record) {
  std::vector<std::shared_ptr<Completion>> waiters;
  {
    std::lock_guard lock(record->mu);
    record->destroyed = true;
    // With calls still running, the waiters stay in the record for EndCall to release.
    if (record->depth == 0) waiters.swap(record->destroyWaiters);
  }
  for (auto& w : waiters) w->waiter->Complete(*w, 0);
}

}  // namespace msgwin
