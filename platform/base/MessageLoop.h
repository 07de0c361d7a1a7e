#pragma once
// Running a thread's message loop, and ending it (the WM_QUIT stand-in).

#include <functional>

#include "platform/base/WinTypes.h"

// Handles messages, sent messages and timers of the calling thread's windows until
// the thread is told to quit; returns the quit's exit code. Returns at once when a
// quit arrived while no loop was running.
int RunMessageLoop();

// Ends every loop (message loops and modal loops) currently running on the calling
// thread, once they get back to it, or the next one to run. Never inline.
void PostQuitMessage(int exitCode);
// The same for another thread; false when the thread is unknown or has ended.
bool PostThreadQuit(DWORD threadId, int exitCode);

// Handles what is queued for the calling thread now, then returns. For threads that
// run a loop of their own (polling a socket) and still own message windows.
void PumpMessages();

// Runs the task on the calling thread once it has handled the events at hand: when its
// loop is about to wait for more or starts its next round, whichever comes first. What
// a round gathered is ended without waking the thread again (a posted task costs the
// thread a wake-up and two system calls). Tasks run in the order given. False, and
// nothing kept, when the thread has no event loop.
bool RunAtTurnEnd(std::function<void()> task);
