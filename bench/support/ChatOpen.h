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

// Opens the chat and waits until its history page has drawn its first frame with the
// stored messages in it: the time from the open call in ms, -1 when it never did. Then
// waits for the chat to be ready.
double OpenChatUntilPainted(const CString& peer);
