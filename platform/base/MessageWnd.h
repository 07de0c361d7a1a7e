#pragma once
// A message window as a class: derive and override WindowProc.
//
// Owned by the thread that calls Create. Destroy it on that thread, or call
// DestroyWindow before destroying the object from another thread: the destructor can
// only destroy the window after the derived part is already gone.

#include <atomic>
#include <string_view>

#include "platform/base/MessageWindow.h"

class MessageWnd {
 public:
  MessageWnd() = default;
  virtual ~MessageWnd();
  MessageWnd(const MessageWnd&) = delete;
  MessageWnd& operator=(const MessageWnd&) = delete;

  // Creates the window on the calling thread; false when it already exists.
  bool Create(std::u16string_view className = {}, std::u16string_view windowName = {});
  bool DestroyWindow();
  HWND GetSafeHwnd() const { return hwnd_.load(std::memory_order_acquire); }

  [[nodiscard]] bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                                 MessageDropFn onDrop = nullptr) const;
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMilliseconds);
  bool KillTimer(UINT_PTR id);

 protected:
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }

 private:
  std::atomic<HWND> hwnd_{nullptr};
};
