#pragma once
// The process's crash handler: on SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL it writes
// a text dump (the signal, the faulting address and registers, a backtrace and the
// memory map) to "Log/DumpLog/ErrorDebug.dmp" under the user's state root (folders
// 0700, the dump 0600), replacing an earlier dump, and ends the process with
// kCrashExitCode. The next login uploads the dump.
//
// Install once, on the UI thread, at start-up. The handler runs on whichever thread
// faulted; it only uses async-signal-safe calls on paths built at installation.

#include <string>

#include "platform/base/CString.h"

inline constexpr int kCrashExitCode = 4;

// Where the dump lies below the state root.
inline constexpr char16_t kCrashDumpRelativePath[] = u"Log/DumpLog/ErrorDebug.dmp";

// stateRoot + "/" + kCrashDumpRelativePath.
CString CrashDumpPath(const CString& stateRoot);

// Installs the handler for a dump under stateRoot. False when the path does not
// fit the handler's fixed buffers or a signal action could not be set.
bool InstallCrashHandler(const CString& stateRoot);

// After the dump is written, the handler runs `program` with the single argument
// `argument` (fork and exec, no shell) and waits for it before ending the process, so
// that it can tell the user. Empty: nobody is told. False when a text is too long.
bool SetCrashNoticeCommand(const std::string& program, const std::string& argument);

// The handler calls `flush` (async-signal-safe, may be null) before it writes the dump,
// so that buffered log entries reach their file.
void SetCrashFlush(void (*flush)());
