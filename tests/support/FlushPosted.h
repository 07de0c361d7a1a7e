#pragma once
// Waits until everything already posted to the calling thread's message windows has
// been handled: messages to one thread's windows are handled in the order they were
// posted, so once a marker posted now comes through, what came before it has run.
// For proving that something did NOT follow from events that were already queued.

#include "platform/base/MessageWindow.h"
#include "tests/support/WaitUntil.h"

inline bool FlushPosted(int timeoutMs = 15000) {
  constexpr UINT kMarker = 0x8000 + 0x4d4b;  // WM_APP range
  bool handled = false;
  HWND marker = CreateMessageWindow([&handled](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMarker) handled = true;
    return 0;
  });
  if (!marker) return false;
  const bool ok =
      PostMessage(marker, kMarker, 0, 0) && WaitUntil([&] { return handled; }, timeoutMs);
  DestroyWindow(marker);
  return ok;
}
