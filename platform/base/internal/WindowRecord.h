#pragma once
// The shared record of one message window and the process-wide table of live windows.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/MessageWindow.h"
#include "platform/base/internal/ThreadContext.h"

namespace msgwin {

class WindowObject;

struct WindowRecord {
  HWND hwnd = nullptr;
  std::shared_ptr<ThreadContext> owner;  // immutable
  std::u16string className;              // immutable
  std::u16string windowName;             // immutable
  WindowProc proc;                       // owner thread only

  std::mutex mu;
  bool destroyed = false;
  int depth = 0;  // procedure calls running (nested calls count each)
  std::vector<std::shared_ptr<Completion>> destroyWaiters;
  // Set on creation, cleared (under mu) by the owner before deleting it, so a poster
  // holding mu may post to it.
  WindowObject* object = nullptr;
};

// Live windows by handle. The registry lock is only held for look-ups and updates,
// never while calling out.
class WindowRegistry {
 public:
  static WindowRegistry& Get();

  HWND Add(std::shared_ptr<WindowRecord> record);
  std::shared_ptr<WindowRecord> Find(HWND hwnd);
  std::shared_ptr<WindowRecord> Remove(HWND hwnd);
  HWND FindByName(std::u16string_view className, std::u16string_view windowName);

 private:
  std::shared_mutex mu_;
  std::unordered_map<HWND, std::shared_ptr<WindowRecord>> map_;
  uintptr_t next_ = 0x10000;
};

// Owner thread: starts a procedure call unless the window is destroyed.
bool BeginCall(WindowRecord& record);
// Owner thread: ends it; the last call of a destroyed window releases its waiters and
// has the window's object deleted.
void EndCall(const std::shared_ptr<WindowRecord>& record);
// Owner thread: runs the procedure for one message; 0 when the window is destroyed.
LRESULT CallProc(const std::shared_ptr<WindowRecord>& record, UINT msg, WPARAM wParam,
                 LPARAM lParam);
// Owner thread: deletes the window's object when no call is running (else EndCall
// will ask again). Queued messages are dropped with it.
void DeleteWindowObject(const std::shared_ptr<WindowRecord>& record);
// Any thread: marks the window destroyed after it left the registry.
void MarkDestroyed(const std::shared_ptr<WindowRecord>& record);

}  // namespace msgwin
