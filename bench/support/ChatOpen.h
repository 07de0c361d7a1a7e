#pragma once
// What the chat benchmarks share: a stored conversation, and a chat opened as the
// program opens it until its history page is drawn.

#include <functional>

#include "platform/base/CString.h"

// 50 messages between the user `self` and `peer`, in the message store as received and
// sent.
void StoreFiftyMessages(const CString& peer, const CString& self);

// Runs the thread's events until done holds; false after the time-out. Widgets let go
// with deleteLater are deleted meanwhile, as the program's event loop does.
bool BenchPumpUntil(const std::function<bool()>& done, int timeoutMs);

// A chat's opening: from the open call to its window on the screen with its first frame
// drawn, and to its page's frame with the stored messages; in ms, -1 when it never came.
struct ChatOpening {
  double shownMs = -1;
  double drawnMs = -1;
  // Where the time between goes: the history page's view made (the engine loaded and
  // its profile made, for the first chat), its renderer process known, its page loaded.
  double viewMadeMs = -1;
  double rendererMs = -1;
  double loadedMs = -1;
};

// Opens the chat as the program does and waits until its window shows and its history
// page has drawn a frame with the stored messages in it. Then waits for the chat to be
// ready.
ChatOpening OpenChatUntilPainted(const CString& peer);
