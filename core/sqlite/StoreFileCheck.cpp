#include "core/sqlite/StoreFileCheck.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/IDbManager.h"
#include "platform/base/TextConv.h"

namespace {

namespace fs = std::filesystem;

// A file another process holds is not checked (nor moved aside): the open that follows
// decides, within its own bound, so the login does not wait twice.
constexpr int kCheckBusyTimeoutMs = 1000;
// The file's size and modification time when it was last known sound.
constexpr char kSoundMark[] = "user.zalvo.sound";
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

enum class Verdict { kSound, kDamaged, kUnknown };

// The store connections whose write failures are noted; a handful per login.
std::mutex g_watchedLock;
std::vector<sqlite3*> g_watched;

bool IsDamage(int code) {
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// What SQLite makes of the file: its quick check must answer the single row "ok".
Verdict Check(const std::string& file, std::string& detail) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Verdict verdict = Verdict::kUnknown;
  if (rc != SQLITE_OK) {
    detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    verdict = IsDamage(rc) ? Verdict::kDamaged : Verdict::kUnknown;
  } else {
    sqlite3_busy_timeout(db, kCheckBusyTimeoutMs);
    // The check reads each page once: a small page cache does, and spares touching
    // the usual 2 MB of fresh memory for it.
    sqlite3_exec(db, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      detail = text ? reinterpret_cast<const char*>(text) : "";
      verdict = detail == "ok" ? Verdict::kSound : Verdict::kDamaged;
    } else {
      detail = sqlite3_errmsg(db);
      verdict = IsDamage(rc) ? Verdict::kDamaged : Verdict::kUnknown;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  return verdict;
}

// What the mark holds for the file as it now stands; empty when it cannot be read.
std::string MarkOf(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
         std::to_string(st.st_mtim.tv_nsec);
}

bool HasContent(const fs::path& file) {
  std::error_code error;
  return fs::file_size(file, error) > 0 && !error;
}

// Unchanged since it was marked sound, and no journal or WAL left beside it (a
// crash's: SQLite would replay it into the file at the next open).
bool MarkedSound(const fs::path& file) {
  if (HasContent(file.string() + "-wal") || HasContent(file.string() + "-journal")) return false;
  char stored[96];
  const ssize_t n = getxattr(file.c_str(), kSoundMark, stored, sizeof(stored));
  if (n <= 0) return false;
  const std::string now = MarkOf(file);
  return !now.empty() && now == std::string(stored, static_cast<size_t>(n));
}

// "<file>.damaged-<stamp>", with "-2", "-3" ... when that name is taken.
fs::path AsideName(const fs::path& file) {
  const std::string stamp =
      QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  const std::string base = file.string() + ".damaged-" + stamp;
  fs::path aside = base;
  for (int n = 2; fs::exists(aside) && n < 1000; ++n) aside = base + "-" + std::to_string(n);
  return aside;
}

}  // namespace

CString SetAsideIfDamaged(const CString& path) {
  const fs::path file(CStringToUtf8(path));
  std::error_code error;
  if (path.IsEmpty() || !fs::is_regular_file(file, error)) return CString();
  if (MarkedSound(file)) return CString();
  std::string detail;
  const Verdict verdict = Check(file.string(), detail);
  if (verdict == Verdict::kSound) MarkStoreSound(path);
  if (verdict != Verdict::kDamaged) return CString();

  const fs::path aside = AsideName(file);
  fs::rename(file, aside, error);
  if (error) {
    LogPrint(u"Damaged database %s could not be moved aside: %s", path,
             Utf8ToCString(error.message()));
    return CString();
  }
  // A journal or WAL left under the old name would be replayed into the new file.
  for (const char* suffix : kCompanions) {
    const fs::path companion = file.string() + suffix;
    std::error_code ignored;
    if (fs::exists(companion, ignored)) fs::rename(companion, aside.string() + suffix, ignored);
  }
  const CString asideText = Utf8ToCString(aside.string());
  LogPrint(u"Damaged database %s (%s) moved aside to %s; starting with an empty one", path,
           Utf8ToCString(detail), asideText);
  if (IDbManager* manager = GetModule<IDbManager>()) {
    manager->NoteStoreProblem({path, asideText, IDbManager::StoreProblemKind::kSetAside});
    manager->OnStoreSetAside.Fire(path, asideText);
  }
  return asideText;
}

void MarkStoreSound(const CString& path) {
  const fs::path file(CStringToUtf8(path));
  const std::string mark = MarkOf(file);
  // Where the filesystem keeps no user attributes the file is simply checked each time.
  if (!mark.empty()) setxattr(file.c_str(), kSoundMark, mark.data(), mark.size(), 0);
}

int StoreProblemCode(const CString& detail) {
  const std::string text = CStringToUtf8(detail).substr(0, 256);
  // "<name>[<code>]: <words>", as the wrapper's exception reads.
  if (const size_t open = text.find('['); open != std::string::npos && open < 40) {
    int code = 0;
    size_t i = open + 1;
    for (; i < text.size() && i < open + 8 && text[i] >= '0' && text[i] <= '9'; ++i)
      code = code * 10 + (text[i] - '0');
    if (i > open + 1 && i < text.size() && text[i] == ']') return code & 0xff;
  }
  for (int code = 1; code <= SQLITE_DONE; ++code) {
    // An extended code's name is its primary one's and more ("SQLITE_IOERR_WRITE").
    const std::string name = CStringToUtf8(CppSQLite3Exception::errorCodeAsString(code));
    if (name.starts_with("SQLITE_") && text.starts_with(name) &&
        (text.size() == name.size() ||
         !std::isalnum(static_cast<unsigned char>(text[name.size()]))))
      return code;
    if (const char* words = sqlite3_errstr(code); words && text.starts_with(words)) return code;
  }
  return 0;
}

namespace {

// A file that opened and reads, though it refused the trial write.
bool OpensForReading(const CString& path) {
  sqlite3* db = nullptr;
  bool reads =
      sqlite3_open_v2(CStringToUtf8(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  if (reads)
    reads = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return reads;
}

}  // namespace

void ReportStoreNotOpen(const CString& path, const CString& error) {
  LogPrint(u"Database %s could not be opened (%s); its module runs without it", path, error);
  if (IDbManager* manager = GetModule<IDbManager>()) {
    // Only a write is refused as read-only or for want of room: the file opened.
    const int code = StoreProblemCode(error);
    const bool opened = code == SQLITE_READONLY || code == SQLITE_FULL ||
                        (FileRefusedWrite(code) && OpensForReading(path));
    manager->NoteStoreProblem({path, error,
                               opened ? IDbManager::StoreProblemKind::kWriteFailed
                                      : IDbManager::StoreProblemKind::kNotOpen});
    manager->OnStoreNotOpen.Fire(path, error);
  }
}

void WatchStoreWrites(sqlite3* db, bool watch) {
  if (!db) return;
  std::lock_guard<std::mutex> guard(g_watchedLock);
  std::erase(g_watched, db);
  if (watch) g_watched.push_back(db);
}

bool FileRefusedWrite(int code) {
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

void NoteStoreWriteFailed(sqlite3* db, int code) {
  // Not the statement's own fault (a constraint, a busy lock), nor damage.
  if (!FileRefusedWrite(code)) return;
  // The manager and the window are the UI thread's.
  const QCoreApplication* app = QCoreApplication::instance();
  if (!db || (app && QThread::currentThread() != app->thread())) return;
  {
    std::lock_guard<std::mutex> guard(g_watchedLock);
    if (std::find(g_watched.begin(), g_watched.end(), db) == g_watched.end()) return;
  }
  IDbManager* manager = GetModule<IDbManager>();
  const char* file = sqlite3_db_filename(db, "main");
  if (!manager || !file || !*file) return;
  const CString path = Utf8ToCString(file);
  const CString detail = CppSQLite3Exception::errorCodeAsString(code & 0xff);
  for (const IDbManager::StoreProblem& p : manager->StoreProblems()) {
    if (p.kind == IDbManager::StoreProblemKind::kWriteFailed && p.file == path &&
        p.detail == detail)
      return;  // told already
  }
  LogPrint(u"Database %s could not be written (%s)", path, detail);
  manager->NoteStoreProblem({path, detail, IDbManager::StoreProblemKind::kWriteFailed});
}
