#pragma once
// Thread identity and plain thread start.
//
// Thread ids are small numbers handed out by this process, never 0 and never reused
// within a run (unlike the kernel's tids), so an id kept after its thread ended can
// never name a new thread.

#include <functional>

#include "platform/base/WinTypes.h"

// The calling thread's id; assigned on the first call from that thread.
DWORD GetCurrentThreadId();

// Starts a detached thread running `body`. The thread gets its id before `body` runs;
// it is stored in *threadId when given. Returns false when no thread could be created
// (then `body` is destroyed without running). Windows the thread created and did not
// destroy are destroyed when the thread ends.
bool StartThread(std::function<void()> body, DWORD* threadId = nullptr);

// Whether a thread that has created message windows, run a message loop or was started
// by StartThread is still running. False for unknown ids.
bool IsThreadAlive(DWORD threadId);

void Sleep(DWORD milliseconds);
