#pragma once
// The program's start-up and exit sequence around the module framework. UI thread.

#include <functional>

// Runs the program: registers and starts the modules, calls `started` once they are
// initialised, runs the main loop until the exit job ends it, then ends the process
// (no static destructors). Returns only when another instance is already running.
int RunShell(const std::function<void()>& started);

// Runs the program with its windows: opens the skin, claims the single instance,
// starts the modules, the agents and the UI singletons, runs the main window as the
// message loop, tears down, then ends the process. Needs a QApplication. Returns
// only when another instance is already running (0) or the skin cannot be opened (2).
int RunWindowedShell();

// From now on SIGINT, SIGTERM and SIGHUP end the program through its normal exit (once
// its shell runs; the exit starts at once), never by the signal's default action.
// First thing in main; the shells call it too. Idempotent.
void CatchStopSignals();

// Takes other users' access off what earlier runs left in the data root and the state
// root (the log): folders 0700, files 0600. Runs on a thread of its own.
void MakeUserFilesPrivate();

// The process's crash filter: writes the dump and, in the windowed program, has the
// program tell the user (`noticeArgument` is the option that shows the apology).
void InstallShellCrashFilter(bool windowed, const char* noticeArgument);
