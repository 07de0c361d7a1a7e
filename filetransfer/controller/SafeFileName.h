#pragma once
// Local names for files that a peer or the server names: the one rule every receiver
// (the chat windows and the headless program) uses. A received file never leaves the
// folder it is received into and never overwrites a file there. Pure functions apart
// from looking at the folder; any thread.

#include "platform/base/CString.h"

// The name as one plain file name: only the part after the last "/" or "\", without
// control characters and the characters Windows forbids, without leading or trailing
// dots and blanks (so never "." or ".."), a device name ("CON", "NUL", "COM1" ...)
// prefixed with "_", at most 200 UTF-8 bytes (an extension of up to 15 characters
// kept); "file" when nothing is left.
CString SafeFileName(const CString& name);

// Whether something is at the path: a file, a folder, also a dangling link (writing
// through it would create its target), or anything that cannot be looked at.
bool PathTaken(const CString& path);

// folder (a "/" is added when missing) + the safe name; while that path is taken,
// "(1)", "(2)" ... goes before the extension; past 100000 copies a new GUID names it.
CString UniqueTargetPath(const CString& folder, const CString& name);

// The same pick, which also passes over names with a part file beside them and names
// held by a download under way, and holds the pick for owner (a transfer id) until
// ReleaseTargetPath: two files of one name arriving together never share a target.
// Any thread.
CString ReserveTargetPath(const CString& folder, const CString& name, const CString& owner);

// Holds path for owner; false when another owner holds it, its part file, or the file
// whose part file it is.
bool HoldTargetPath(const CString& path, const CString& owner);

// Lets go of path when owner holds it.
void ReleaseTargetPath(const CString& path, const CString& owner);
