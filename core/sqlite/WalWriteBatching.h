#pragma once
// An SQLite VFS over the default one that hands a transaction's write-ahead-log frames
// to the kernel in one write: SQLite writes each frame as two writes (its header, then
// the page), so a commit of five pages costs ten system calls instead of one.
//
// The same bytes land at the same offsets, in order, and the commit frame is written
// before the commit returns and before the log's index makes it visible to other
// connections; a write error is reported by the write of the commit frame. Anything
// that reads, sizes, syncs or truncates the log writes what is held first. The
// database file itself and every other file go straight to the default VFS.
//
// Threads: as SQLite's own files (each connection's files are used by one thread at a
// time).

// The VFS's name, registered on the first call (not as the default); nullptr when
// it could not be registered.
const char* WalBatchingVfsName();

// The same for files this process keeps to itself while no other process has them
// open: the first connection here to a database file takes it through SQLite's
// "unix-excl", waiting at most a second for another process's read to end; the
// connections of this process then share it, and the log's index in memory, with no
// file lock taken or dropped per transaction, and another process gets SQLITE_BUSY
// until the last of them closes. A file another process has open (or reads) at that
// first open is shared with file locks by every connection here for the rest of the run
// (logged once); one another process keeps to itself is not opened (SQLITE_BUSY).
// nullptr when it could not be registered.
const char* WalBatchingExclusiveVfsName();

// Whether a connection of this process has the file open through
// WalBatchingExclusiveVfsName().
bool WalBatchingOpenHere(const char* file);
