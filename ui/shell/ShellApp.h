#pragma once
// The program's start-up and exit sequence around the module framework. UI thread.

#include <functional>

// Runs the program: registers and starts the modules, calls `started` once they are
// initialised, runs the main loop until the exit job ends it, then ends the process
// (no static destructors). Returns only when another instance is already running.
int RunShell(const std::function<void()>& started);
