#include "core/sqlite/WalWriteBatching.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/log/Log.h"
#include "platform/base/TextConv.h"

namespace {

constexpr char kVfsName[] = "zalvo-walbatch";
constexpr char kExclusiveVfsName[] = "zalvo-walbatch-excl";
// How long the first open of a file kept to this process waits for another process to
// let go of it before sharing it instead: the open runs on the UI thread at login.
constexpr auto kFirstLockWait = std::chrono::milliseconds(1000);
// SQLite's range of read locks on a database file.
constexpr off_t kSharedFirst = 0x40000000 + 2;
constexpr off_t kSharedSize = 510;
// Frames held at most before they are written: a message's commit (a handful of pages,
// more when its table or index grows a level) fits; a larger transaction writes every
// time this fills.
constexpr int kHeldBytes = 64 * 1024;
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs g_vfs;
sqlite3_vfs g_exclusiveVfs;
sqlite3_vfs* g_unixExcl = nullptr;  // SQLite's "unix-excl", behind g_exclusiveVfs

// A database file opened through g_exclusiveVfs, by its device and inode. Every
// connection of this process to it goes the same way while one is open: through
// "unix-excl" (`alone`) or shared, with file locks. Guarded by g_keptLock.
struct KeptFile {
  std::string path;  // as last opened: an inode used again for another file starts afresh
  int open = 0;
  bool alone = false;
  bool sharedForGood = false;  // another process had it: shared for the rest of the run
};
std::mutex g_keptLock;
std::map<std::pair<dev_t, ino_t>, KeptFile> g_kept;

// The VFS a shim's files are opened through.
sqlite3_vfs* BaseOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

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
  KeptFile* kept;    // a database file opened through g_exclusiveVfs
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
  int closed = SQLITE_OK;
  if (s->kept) {
    // Closed and counted together: an open that finds none left here takes it afresh.
    std::lock_guard<std::mutex> guard(g_keptLock);
    closed = RealMethods(f)->xClose(Real(f));
    --s->kept->open;
  } else {
    closed = RealMethods(f)->xClose(Real(f));
  }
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

bool KeyOf(const char* name, std::pair<dev_t, ino_t>& key) {
  struct stat st {};
  if (!name || ::stat(name, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

// The file's entry; g_keptLock held.
KeptFile* Entry(const std::pair<dev_t, ino_t>& key, const char* name) {
  KeptFile& kept = g_kept[key];
  if (kept.open == 0 && kept.path != name) kept = KeptFile{name};
  return &kept;
}

// The first lock another process holds on `bytes` bytes of `file` from `start` that a
// write lock there would meet: F_UNLCK when none. Asked only while this process holds no
// lock on the file (closing the descriptor would drop them).
short OthersLock(const std::string& file, off_t start, off_t bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return F_UNLCK;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = bytes;
  const short type = ::fcntl(fd, F_GETLK, &probe) == 0 ? probe.l_type : F_UNLCK;
  ::close(fd);
  return type;
}

enum class Take { kTaken, kShared, kHeldAlone };

// Takes the just opened file for this process ("unix-excl" takes its lock at the first
// lock asked for, and keeps it until the process's last descriptor of the file closes),
// waiting at most kFirstLockWait for another process's read to end. A connection in
// write-ahead-log mode holds a read lock for as long as it is open, so a process that
// keeps its own copy of the log's index is never left trusting it.
Take TakeForThisProcess(sqlite3_file* real, const char* name) {
  const auto deadline = std::chrono::steady_clock::now() + kFirstLockWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int rc = real->pMethods->xLock(real, SQLITE_LOCK_SHARED);
    if (rc == SQLITE_OK) {
      real->pMethods->xUnlock(real, SQLITE_LOCK_NONE);  // the process's lock stays
      break;
    }
    if ((rc & 0xff) != SQLITE_BUSY) return Take::kShared;  // SQLite reports it when used
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // Another instance keeping the file to itself would leave every statement here
      // waiting out its busy time-out.
      const bool alone = OthersLock(name, kSharedFirst, kSharedSize) == F_WRLCK;
      return alone ? Take::kHeldAlone : Take::kShared;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return Take::kTaken;
}

int OpenReal(sqlite3_vfs* base, sqlite3_filename name, ShimFile* s, int flags, int* outFlags) {
  const int rc = base->xOpen(base, name, s->real, flags, outFlags);
  if (rc != SQLITE_OK || !s->real->pMethods) {
    if (s->real->pMethods) s->real->pMethods->xClose(s->real);
    s->real->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  return SQLITE_OK;
}

// A database file kept to this process while no other process has it: the first of its
// connections here decides, every later one while any is open goes the same way.
int OpenKept(sqlite3_vfs* shared, sqlite3_filename name, ShimFile* s, int flags,
             int* outFlags) {
  std::lock_guard<std::mutex> guard(g_keptLock);
  std::pair<dev_t, ino_t> key;
  KeptFile* kept = KeyOf(name, key) ? Entry(key, name) : nullptr;
  if (kept && (kept->open > 0 || kept->sharedForGood)) {
    sqlite3_vfs* base = kept->open > 0 && kept->alone ? g_unixExcl : shared;
    if (int rc = OpenReal(base, name, s, flags, outFlags)) return rc;
    ++kept->open;
    s->kept = kept;
    return SQLITE_OK;
  }
  const bool readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
  Take take = Take::kShared;
  if (!readOnly) {
    if (int rc = OpenReal(g_unixExcl, name, s, flags, outFlags)) return rc;
    if (!kept && KeyOf(name, key)) kept = Entry(key, name);  // made by the open
    if (kept) take = TakeForThisProcess(s->real, name);
    if (take == Take::kTaken) {
      kept->alone = true;
      ++kept->open;
      s->kept = kept;
      return SQLITE_OK;
    }
    s->real->pMethods->xClose(s->real);
    s->real->pMethods = nullptr;
    const CString file = Utf8ToCString(name);
    if (take == Take::kHeldAlone) {
      LogPrint(u"Database %s is kept by another process; not opened", file);
      return SQLITE_BUSY;
    }
    if (kept) {
      LogPrint(u"Database %s is open in another process: shared with it, with file locks", file);
      kept->sharedForGood = true;
    }
  }
  if (int rc = OpenReal(shared, name, s, flags, outFlags)) return rc;
  if (!kept && KeyOf(name, key)) kept = Entry(key, name);
  if (kept) {
    kept->alone = false;
    ++kept->open;
    s->kept = kept;
  }
  return SQLITE_OK;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* base = BaseOf(vfs);
  const bool isLog = (flags & SQLITE_OPEN_WAL) != 0;
  const bool isDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (!isLog && !isDatabase) return base->xOpen(base, name, file, flags, outFlags);
  ShimFile* s = Shim(file);
  std::memset(s, 0, sizeof(ShimFile));
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  s->isLog = isLog;
  const int rc = isDatabase && vfs == &g_exclusiveVfs && g_unixExcl
                     ? OpenKept(base, name, s, flags, outFlags)
                     : OpenReal(base, name, s, flags, outFlags);
  if (rc != SQLITE_OK) {
    s->base.pMethods = nullptr;
    return rc;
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

// Registers `vfs` as a shim over `base`, its files with room for `room` bytes each;
// false when there is no such base.
bool Register(sqlite3_vfs& vfs, const char* name, sqlite3_vfs* base, int room) {
  if (!base) return false;
  vfs = *base;
  vfs.pNext = nullptr;
  vfs.zName = name;
  vfs.pAppData = base;
  static_assert(sizeof(ShimFile) % 8 == 0);  // the base VFS's file follows, aligned
  vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + room;
  vfs.xOpen = Open;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* WalBatchingVfsName() {
  static const bool registered = [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    return Register(g_vfs, kVfsName, base, base ? base->szOsFile : 0);
  }();
  return registered ? kVfsName : nullptr;
}

const char* WalBatchingExclusiveVfsName() {
  static const bool registered = [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    g_unixExcl = sqlite3_vfs_find("unix-excl");
    if (!base || !g_unixExcl) return false;
    return Register(g_exclusiveVfs, kExclusiveVfsName, base,
                    std::max(base->szOsFile, g_unixExcl->szOsFile));
  }();
  return registered ? kExclusiveVfsName : nullptr;
}

bool WalBatchingOpenHere(const char* file) {
  std::pair<dev_t, ino_t> key;
  if (!KeyOf(file, key)) return false;
  std::lock_guard<std::mutex> guard(g_keptLock);
  auto it = g_kept.find(key);
  return it != g_kept.end() && it->second.open > 0;
}
