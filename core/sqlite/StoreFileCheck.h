#pragma once
// A store's database file that SQLite cannot read, or whose quick check finds damage,
// would keep its store from opening at every login. CppSQLite3DB::openStore calls this
// on every store's file before opening it: a damaged file is moved aside (never
// deleted) together with its journal and WAL files, to "<file>.damaged-<yyyyMMdd-HHmmss>"
// in the same folder, logged and announced through IDbManager::OnStoreSetAside, so that
// the store starts again with a new, empty file. UI thread (at login).

#include "platform/base/CString.h"

struct sqlite3;

// The name the file was moved to; empty when it was sound, missing, or could not be
// judged (busy, no permission: not damage) or not moved. A file marked sound (below)
// and unchanged since, with no journal or WAL beside it, is passed without the check
// (it reads the whole file: tens of milliseconds at each login for a large directory).
CString SetAsideIfDamaged(const CString& path);

// Marks the file sound as it stands now (its size and modification time, in an
// extended attribute of the file): after its quick check passed, and when a store
// closed it. Any later write, or a crash's journal or WAL, makes the mark stale.
void MarkStoreSound(const CString& path);

// A store that could not open its file for any other reason (no permission, not a file)
// runs without it until the next login: logged and announced through
// IDbManager::OnStoreNotOpen. error: what SQLite said. UI thread (at login). A file
// that opened but refused the trial write is noted as not written (kWriteFailed).
void ReportStoreNotOpen(const CString& path, const CString& error);

// A store's connection whose later writes that fail for the file's sake (read-only,
// full, an I/O error, a journal that cannot be made) are noted as the store's problem
// (IDbManager::StoreProblemKind::kWriteFailed), once per file and code, for the window:
// openStore watches every store's connection unless told the store tells its own.
// Any thread; only a failure on the UI thread is noted (others are logged by the store).
void WatchStoreWrites(sqlite3* db, bool watch);
// SQLite's result says the file would not take a write (read-only, no room, no journal,
// an I/O error), not that the statement or the file's content was at fault.
bool FileRefusedWrite(int code);
void NoteStoreWriteFailed(sqlite3* db, int code);

// SQLite's primary result code a store problem's detail tells, 0 when none is
// recognised: "SQLITE_FULL", "SQLITE_READONLY[8]: …", "UNKNOWN_ERROR[1032]: …", or
// SQLite's own words for the code ("database or disk is full"), whatever follows.
int StoreProblemCode(const CString& detail);
