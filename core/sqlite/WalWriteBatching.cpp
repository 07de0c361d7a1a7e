#include "core/sqlite/WalWriteBatching.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

constexpr char kVfsName[] = "zalvo-walbatch";
// Frames held at most before they are written: a message's commit (a handful of pages)
// fits; a larger transaction writes every time this fills.
constexpr int kHeldBytes = 32 * 1024;
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, in the memory after this one
  bool isLog;
  ShimFile* log;       // a database file: its open log
  ShimFile* database;  // a log: its database file, while both are open
  // A log's frames not written yet: `held` bytes from offset `heldAt`.
  char* buffer;
  int held;
  sqlite3_int64 heldAt;
  bool commitFrame;  // the last write held was the header of a commit frame
  int failed;        // a write that could not report its error; every later call gets it
};

ShimFile* Shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Shim(f)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* f) { return Real(f)->pMethods; }

int Flush(ShimFile* s) {
  if (s->held == 0) return SQLITE_OK;
  const int held = s->held;
  s->held = 0;
  s->commitFrame = false;
  return s->real->pMethods->xWrite(s->real, s->buffer, held, s->heldAt);
}

// Before anything another connection could see: the log's frames go out (the error,
// if any, is kept for the log's next call).
void FlushLogOf(ShimFile* database) {
  ShimFile* log = database->log;
  if (!log || log->held == 0) return;
  const int rc = Flush(log);
  if (rc != SQLITE_OK && log->failed == SQLITE_OK) log->failed = rc;
}

int FlushForCall(sqlite3_file* f) {
  ShimFile* s = Shim(f);
  if (!s->isLog) return SQLITE_OK;
  if (s->failed != SQLITE_OK) return s->failed;
  return Flush(s);
}

int Close(sqlite3_file* f) {
  ShimFile* s = Shim(f);
  int rc = s->isLog ? Flush(s) : SQLITE_OK;
  if (s->isLog && s->database) s->database->log = nullptr;
  if (!s->isLog && s->log) s->log->database = nullptr;
  const int closed = RealMethods(f)->xClose(Real(f));
  sqlite3_free(s->buffer);
  s->buffer = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (int rc = FlushForCall(f)) return rc;
  return RealMethods(f)->xRead(Real(f), out, amount, offset);
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  ShimFile* s = Shim(f);
  if (!s->isLog) return RealMethods(f)->xWrite(Real(f), data, amount, offset);
  if (s->failed != SQLITE_OK) return s->failed;
  const bool endsCommit = s->commitFrame;
  s->commitFrame = false;
  // Only a run of writes each right after the last is held.
  if (s->held > 0 && (offset != s->heldAt + s->held || s->held + amount > kHeldBytes)) {
    if (int rc = Flush(s)) return rc;
  }
  if (!s->buffer) s->buffer = static_cast<char*>(sqlite3_malloc(kHeldBytes));
  if (!s->buffer || amount > kHeldBytes) {
    if (int rc = Flush(s)) return rc;
    return RealMethods(f)->xWrite(Real(f), data, amount, offset);
  }
  if (s->held == 0) s->heldAt = offset;
  std::memcpy(s->buffer + s->held, data, static_cast<size_t>(amount));
  s->held += amount;
  // A frame header holds at bytes 4-7 the database's size after a commit, 0 in the
  // other frames: the page written after a commit frame's header ends the transaction.
  if (endsCommit) return Flush(s);
  if (amount == kFrameHeaderBytes) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    s->commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = FlushForCall(f)) return rc;
  return RealMethods(f)->xTruncate(Real(f), size);
}

int Sync(sqlite3_file* f, int flags) {
  if (int rc = FlushForCall(f)) return rc;
  return RealMethods(f)->xSync(Real(f), flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = FlushForCall(f)) return rc;
  return RealMethods(f)->xFileSize(Real(f), size);
}

int Lock(sqlite3_file* f, int level) { return RealMethods(f)->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return RealMethods(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return RealMethods(f)->xCheckReservedLock(Real(f), out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
  if (Shim(f)->isLog) {
    if (int rc = FlushForCall(f)) return rc;
  }
  return RealMethods(f)->xFileControl(Real(f), op, arg);
}

int SectorSize(sqlite3_file* f) { return RealMethods(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return RealMethods(f)->xDeviceCharacteristics(Real(f));
}

// The shared-memory index is the database file's: before it changes or a lock on it
// moves, the log holds nothing back.
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return RealMethods(f)->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  FlushLogOf(Shim(f));
  return RealMethods(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  FlushLogOf(Shim(f));
  RealMethods(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return RealMethods(f)->xShmUnmap(Real(f), deleteFlag);
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (RealMethods(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return RealMethods(f)->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  if (RealMethods(f)->iVersion < 3) return SQLITE_OK;
  return RealMethods(f)->xUnfetch(Real(f), offset, page);
}

const sqlite3_io_methods kMethods = {
    3,        Close,      Read,     Write,          Truncate,   Sync,
    FileSize, Lock,       Unlock,   CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const bool isLog = (flags & SQLITE_OPEN_WAL) != 0;
  const bool isDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (!isLog && !isDatabase) return g_base->xOpen(g_base, name, file, flags, outFlags);
  ShimFile* s = Shim(file);
  std::memset(s, 0, sizeof(ShimFile));
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  s->isLog = isLog;
  const int rc = g_base->xOpen(g_base, name, s->real, flags, outFlags);
  if (rc != SQLITE_OK || !s->real->pMethods) {
    if (s->real->pMethods) s->real->pMethods->xClose(s->real);
    s->base.pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  // The log finds its database file (opened through this VFS too) to be written
  // before that file's index changes.
  if (isLog && name) {
    sqlite3_file* database = sqlite3_database_file_object(name);
    if (database && database->pMethods == &kMethods && !Shim(database)->isLog) {
      s->database = Shim(database);
      s->database->log = s;
    }
  }
  s->base.pMethods = &kMethods;
  return SQLITE_OK;
}

}  // namespace

const char* WalBatchingVfsName() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base) return;
    g_vfs = *g_base;
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    static_assert(sizeof(ShimFile) % 8 == 0);  // the default VFS's file follows, aligned
    g_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_base->szOsFile;
    g_vfs.xOpen = Open;
    registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return registered ? kVfsName : nullptr;
}
