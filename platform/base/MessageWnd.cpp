/*
 * Ties a message window to an object: the window's procedure forwards to the virtual WindowProc,
 * and the other calls go through the handle in hwnd_, which is null before Create and after
 * DestroyWindow.
 */
#include "platform/base/MessageWnd.h"

MessageWnd::~MessageWnd() { DestroyWindow(); }

bool MessageWnd::Create(std::u16string_view className, std::u16string_view windowName) {
  if (GetSafeHwnd()) return false;
  // The procedure captures a bare this, so the object must outlive the window.
  HWND hwnd = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam,
                                         LPARAM lParam) { return WindowProc(msg, wParam, lParam); },
                                  className, windowName);
  hwnd_.store(hwnd, std::memory_order_release);
  return hwnd != nullptr;
}

bool MessageWnd::DestroyWindow() {
  // The exchange gives the handle to one caller only, so two threads ending the window together
  // destroy it once.
  HWND hwnd = hwnd_.exchange(nullptr, std::memory_order_acq_rel);
  return hwnd && ::DestroyWindow(hwnd);
}

bool MessageWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam, MessageDropFn onDrop) const {
  return ::PostMessage(GetSafeHwnd(), msg, wParam, lParam, onDrop);
}

LRESULT MessageWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessage(GetSafeHwnd(), msg, wParam, lParam);
}

UINT_PTR MessageWnd::SetTimer(UINT_PTR id, UINT elapseMilliseconds) {
  return ::SetTimer(GetSafeHwnd(), id, elapseMilliseconds);
}

bool MessageWnd::KillTimer(UINT_PTR id) { return ::KillTimer(GetSafeHwnd(), id); }
