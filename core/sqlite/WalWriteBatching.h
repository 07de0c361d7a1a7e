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
