#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/CppSQLite3Query.h"
#include "core/sqlite/CppSQLite3Statement.h"

struct sqlite3;
struct sqlite3_stmt;

// One connection to an SQLite file over SQLite's UTF-16 interface. Every
// failure is thrown as CppSQLite3Exception.
//
// Thread: used by one thread at a time; it may change hands while nobody uses
// it. Statements and queries it made must be gone before close().
class CppSQLite3DB {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 60000;

  CppSQLite3DB() = default;
  ~CppSQLite3DB();  // closes; never throws
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  // Who else may use the file while this connection has it open.
  enum class Sharing {
    kProcesses,
    // This process's connections only, each opened with kThisProcess, while no other
    // process has the file open at the first of them: a transaction then takes no file
    // locks (its write-ahead log's index is kept in memory, not in the -shm file) and
    // another process gets SQLITE_BUSY. A file another process reads then is shared as
    // with kProcesses for the rest of the run (WalWriteBatching.h).
    kThisProcess,
  };
  // Opens (creating when missing) the file and applies the busy time-out.
  void open(const char16_t* file, Sharing sharing = Sharing::kProcesses);
  // open(), then what every per-user store runs with: a new file keeps its text in
  // UTF-8 (the interface stays UTF-16; it halves the file), write-ahead logging with
  // synchronous=NORMAL (a commit costs no fsync; a crash of the program loses no
  // committed transaction, a power loss may lose the last ones). An existing file
  // keeps its encoding. First the file goes through the damage check (StoreFileCheck.h):
  // a damaged file is set aside and a new one started. A second connection to a file
  // just checked passes kChecked.
  // A file that opens but cannot be written (a read-only file, folder or filesystem)
  // is thrown for here, as one that does not open, and not found out at a later write.
  // A later write that fails for the file's sake is noted for the user
  // (NoteStoreWriteFailed in StoreFileCheck.h) unless the store tells its own.
  enum class Check { kFirst, kChecked };
  void openStore(const char16_t* file, Check check = Check::kFirst,
                 Sharing sharing = Sharing::kProcesses);
  // For a store that tells its own write failures (what they lost); before openStore.
  void setWriteFailuresToldByStore(bool told) { writeFailuresToldByStore_ = told; }
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // How long a statement waits for another connection's lock before
  // SQLITE_BUSY is reported. Applied at open, and at once when open.
  void setBusyTimeout(int milliseconds);
  int busyTimeout() const { return busyTimeoutMs_; }

  [[nodiscard]] CppSQLite3Statement compileStatement(const char16_t* sql);
  // As compileStatement, but the compiled statement is kept by the connection: when the
  // returned object goes it is reset, unbound and kept for the next call with the same
  // text. For statements run per message.
  [[nodiscard]] CppSQLite3Statement cachedStatement(const char16_t* sql);

  // Runs one statement of fixed text. Returns SQLite's final result code: 0 on
  // success; a failure found when finishing (a constraint, a busy lock) is
  // returned, not thrown. An SQLITE_ERROR while running is thrown.
  int execDML(const char16_t* sql);

  [[nodiscard]] CppSQLite3Query execQuery(const char16_t* sql);

  // The leading decimal number of the first column of the first row.
  int execScalar(const char16_t* sql);

  // The name is bound as a value, never pasted into the SQL text.
  bool tableExists(const char16_t* table);

  sqlite3* handle() const { return db_; }

 private:
  friend class CppSQLite3Statement;
  // Idle statements kept by cachedStatement; at most this many.
  static constexpr size_t kMaxIdleStatements = 48;

  void checkDB() const;
  int probeWrite(std::u16string& message);
  void openThrough(const char* vfs, const char16_t* file);
  void giveBack(std::u16string&& sql, sqlite3_stmt* stmt) noexcept;
  void dropCache() noexcept;

  sqlite3* db_ = nullptr;
  std::u16string storeFile_;  // opened by openStore: marked sound when closed
  std::unordered_map<std::u16string, std::vector<sqlite3_stmt*>> cache_;
  size_t idle_ = 0;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
  bool writeFailuresToldByStore_ = false;
};
