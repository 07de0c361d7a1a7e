#pragma once
// Work the program puts off until the main window is filled after the first login, so
// that nothing the login dialog does not need delays it (a window of another kind, the
// SIP library, the web engine).

#include <functional>

// Set once by the program; the main window runs it once, shortly after its first
// login, from the event loop.
void SetLoggedInIdleTask(std::function<void()> task);
void ScheduleLoggedInIdleTask();
