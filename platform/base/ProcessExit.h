#pragma once
// Ending the process at once, without static destructors (they would run against
// modules and threads that are still alive), after the flush hooks have run.

#include <functional>

// Registers a hook run by ExitProcessNow before the process ends, in registration
// order (the log registers its flush here). Not for use after ExitProcessNow started.
void AddExitFlushHook(std::function<void()> hook);

// A failure that the process's exit status must tell, whatever the exit's own code:
// ExitProcessNow then ends with the highest status raised when that is higher.
void RaiseExitStatus(int status);

// Runs the flush hooks, flushes the C streams, then _exit(exitCode), or with the
// status raised when that is higher.
[[noreturn]] void ExitProcessNow(int exitCode);
