#pragma once
// Single-file facts and changes: size, existence, creation, deletion, the in-use test.
// Failures are returned or logged, never thrown. Any thread.

#include <cstdint>

#include "platform/base/CString.h"

// The file's length; 0, with the log line "GetFileSize Error: ...", when it cannot be
// opened for reading or is not a regular file.
int64_t GetFileSize64(const CString& path);

// Deletes the file; a failure (a missing file included) is logged and goes no further.
void DeleteFileLogged(const CString& path);

// 1 when the file can be opened for reading (folders are not files), else 0.
int FileExists(const CString& path);

// Opens the file, creating it empty when missing and never truncating it, and closes
// it again: 1 on success, else 0.
int EnsureFileExists(const CString& path);

// True when another program holds the file (an advisory-lock probe) or it cannot be
// opened for reading and writing, a missing file included.
bool IsFileLocked(const CString& path);

// Whether something is at the path: a file, a folder, also a dangling link (writing
// through it would create its target), or anything that cannot be looked at.
bool PathTaken(const CString& path);
