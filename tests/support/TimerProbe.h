#pragma once
// Waits until a window timer of `ms` started now has fired. A thread's timers fire in the
// order they fall due, so once it has, every timer of this thread started earlier with
// no longer an interval (a delay the code under test began) has fired and been handled.
// For proving that such a delay led to nothing, without guessing how long to wait: a
// busy machine only makes it take longer.

#include "platform/base/MessageWindow.h"
#include "tests/support/WaitUntil.h"

inline bool WaitForTimersDueWithin(UINT ms, int timeoutMs = 15000) {
  bool fired = false;
  HWND probe = CreateMessageWindow([&fired](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) fired = true;
    return 0;
  });
  if (!probe) return false;
  const bool ok = SetTimer(probe, 1, ms) != 0 &&
                  WaitUntil([&] { return fired; }, static_cast<int>(ms) + timeoutMs);
  DestroyWindow(probe);
  return ok;
}
