// Damaged store files on disk: each kind of damage is moved aside (kept, with its
// journal) and announced, and a sound or missing file is left alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/DbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

namespace fs = std::filesystem;

// A real database of some size: a table of 2000 rows and an index.
void WriteDatabase(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(a INTEGER, b TEXT); CREATE INDEX t_b ON t(b);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                         "i < 2000) INSERT INTO t SELECT i, hex(randomblob(40)) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

void Overwrite(const fs::path& file, std::streamoff at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<fs::path> Entries(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Announced {
  std::vector<std::pair<std::string, std::string>> files;
  void On(const CString& file, const CString& aside) {
    files.emplace_back(CStringToUtf8(file), CStringToUtf8(aside));
  }
};

class StoreFileCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    DbManager::SetSessionBinder(nullptr);
    RegisterModule<IDbManager, DbManager>();
    GetModule<IDbManager>()->OnStoreSetAside.Connect(MakeDelegate(&announced, &Announced::On));
  }
  void TearDown() override {
    // The manager is a process-wide singleton: it must not call into a finished test.
    GetModule<IDbManager>()->OnStoreSetAside.Disconnect(MakeDelegate(&announced, &Announced::On));
    ModuleRegistry::ResetForTests();
  }
  fs::path Db() const { return folder.path() / "ImMsg.db"; }
  SqliteTestFolder folder;
  Announced announced;
};

TEST_F(StoreFileCheckTest, DamagedFile_IsMovedAsideWithItsJournalAndAnnounced) {
  const struct {
    const char* name;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"garbage", [](const fs::path& f) { std::ofstream(f) << std::string(5000, 'g'); }},
      {"truncated",
       [](const fs::path& f) {
         WriteDatabase(f);
         fs::resize_file(f, fs::file_size(f) / 3);
       }},
      {"page overwritten",
       [](const fs::path& f) {
         WriteDatabase(f);
         Overwrite(f, 4096 * 3 + 100, std::string(3000, '\x7f'));
       }},
      {"header overwritten",
       [](const fs::path& f) {
         WriteDatabase(f);
         Overwrite(f, 0, "not a database at all");
       }},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(folder.path())) fs::remove(e.path());
    announced.files.clear();
    c.damage(Db());
    std::ofstream(Db().string() + "-journal") << "stale";
    const std::string original = [&] {
      std::ifstream in(Db(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();

    const std::string aside = CStringToUtf8(SetAsideIfDamaged(Utf8ToCString(Db().string())));
    ASSERT_FALSE(aside.empty()) << c.name;
    EXPECT_EQ(aside.rfind(Db().string() + ".damaged-", 0), 0u) << c.name << ": " << aside;
    EXPECT_EQ(fs::path(aside).filename().string().size(),
              std::string("ImMsg.db.damaged-20261214-180000").size())
        << aside;
    EXPECT_FALSE(fs::exists(Db())) << c.name;
    // The journal goes with the file (or SQLite dropped it as not hot): none is
    // left under the old name to be replayed into the new file.
    EXPECT_FALSE(fs::exists(Db().string() + "-journal")) << c.name;
    EXPECT_TRUE(fs::exists(aside)) << c.name;
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), original) << c.name;
    ASSERT_EQ(announced.files.size(), 1u) << c.name;
    EXPECT_EQ(announced.files[0], std::make_pair(Db().string(), aside)) << c.name;
  }
}

TEST_F(StoreFileCheckTest, GarbageFile_LeavesNoJournalOrWalUnderTheOldName) {
  std::ofstream(Db()) << std::string(5000, 'g');
  std::ofstream(Db().string() + "-journal") << "journal";
  std::ofstream(Db().string() + "-wal") << "wal";
  const std::string aside = CStringToUtf8(SetAsideIfDamaged(Utf8ToCString(Db().string())));
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(fs::exists(aside));
  EXPECT_FALSE(fs::exists(Db()));
  EXPECT_FALSE(fs::exists(Db().string() + "-journal"));
  EXPECT_FALSE(fs::exists(Db().string() + "-wal"));
}

TEST_F(StoreFileCheckTest, SoundEmptyOrMissingFile_IsLeftAlone) {
  EXPECT_TRUE(SetAsideIfDamaged(Utf8ToCString(Db().string())).IsEmpty()) << "missing";
  std::ofstream(Db()).close();
  EXPECT_TRUE(SetAsideIfDamaged(Utf8ToCString(Db().string())).IsEmpty()) << "empty";
  fs::remove(Db());
  WriteDatabase(Db());
  const auto size = fs::file_size(Db());
  EXPECT_TRUE(SetAsideIfDamaged(Utf8ToCString(Db().string())).IsEmpty()) << "sound";
  EXPECT_EQ(fs::file_size(Db()), size);
  EXPECT_EQ(Entries(folder.path()), std::vector<fs::path>{"ImMsg.db"});
  EXPECT_TRUE(announced.files.empty());
}

TEST_F(StoreFileCheckTest, SecondDamageInTheSameSecond_GetsItsOwnName) {
  std::ofstream(Db()) << std::string(5000, 'g');
  const CString first = SetAsideIfDamaged(Utf8ToCString(Db().string()));
  std::ofstream(Db()) << std::string(5000, 'h');
  const CString second = SetAsideIfDamaged(Utf8ToCString(Db().string()));
  ASSERT_FALSE(first.IsEmpty());
  ASSERT_FALSE(second.IsEmpty());
  EXPECT_NE(first, second);
  EXPECT_EQ(Entries(folder.path()).size(), 2u);
}

// Every store opens through openStore, which checks first: a damaged file is set aside
// and the store starts with a new, working file. A second connection to a file just
// checked does not check again.
TEST_F(StoreFileCheckTest, OpenStore_SetsADamagedFileAsideAndOpensANewOne) {
  std::ofstream(Db()) << std::string(5000, 'g');
  CppSQLite3DB db;
  db.openStore(Utf8ToCString(Db().string()).GetString());
  db.execDML(u"CREATE TABLE t(a)");
  EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM t"), 0);
  ASSERT_EQ(announced.files.size(), 1u);
  EXPECT_EQ(announced.files[0].first, Db().string());
  EXPECT_TRUE(fs::exists(announced.files[0].second));

  CppSQLite3DB second;
  second.openStore(Utf8ToCString(Db().string()).GetString(), CppSQLite3DB::Check::kChecked);
  EXPECT_EQ(second.execScalar(u"SELECT COUNT(*) FROM t"), 0);
  EXPECT_EQ(announced.files.size(), 1u);
}

// A file its store closed (or that passed the check) is not read through again at the
// next open while it is unchanged: shown by damage that keeps its size and time. Once
// it changes, or a crash's WAL or journal lies beside it, it is checked again.
TEST_F(StoreFileCheckTest, FileMarkedSound_IsPassedUntilItChangesOrALogLiesBesideIt) {
  const CString path = Utf8ToCString(Db().string());
  auto damageKeepingItsTime = [&] {
    const auto time = fs::last_write_time(Db());
    Overwrite(Db(), 4096 * 3 + 100, std::string(3000, '\x7f'));
    fs::last_write_time(Db(), time);
  };
  const struct {
    const char* name;
    void (*beside)(const fs::path&);  // what else the folder holds at the next open
    bool checked;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, false},
      {"changed since", [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(1)); }, true},
      {"WAL beside it", [](const fs::path& f) { std::ofstream(f.string() + "-wal") << "frames"; }, true},
      {"journal beside it", [](const fs::path& f) { std::ofstream(f.string() + "-journal") << "pages"; }, true},
      {"empty WAL beside it", [](const fs::path& f) { std::ofstream(f.string() + "-wal").close(); }, false},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(folder.path())) fs::remove(e.path());
    announced.files.clear();
    WriteDatabase(Db());
    {
      CppSQLite3DB db;
      db.openStore(path.GetString());
      EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM t"), 2000) << c.name;
      db.execDML(u"INSERT INTO t VALUES (2001, 'x')");
      db.close();
    }
    damageKeepingItsTime();
    c.beside(Db());
    const bool setAside = !SetAsideIfDamaged(path).IsEmpty();
    EXPECT_EQ(setAside, c.checked) << c.name;
    EXPECT_EQ(announced.files.size(), c.checked ? 1u : 0u) << c.name;
  }
}

// The mark of a file that passed the check holds only for that file as it was.
TEST_F(StoreFileCheckTest, FileThatPassedTheCheck_IsCheckedAgainOnceWritten) {
  const CString path = Utf8ToCString(Db().string());
  WriteDatabase(Db());
  EXPECT_TRUE(SetAsideIfDamaged(path).IsEmpty());
  // Written by something other than its store, then damaged: checked, set aside.
  Overwrite(Db(), 4096 * 3 + 100, std::string(3000, '\x7f'));
  EXPECT_FALSE(SetAsideIfDamaged(path).IsEmpty());
  EXPECT_EQ(announced.files.size(), 1u);
}

TEST_F(StoreFileCheckTest, StoreNotOpen_IsAnnounced) {
  struct NotOpen {
    std::vector<std::string> files;
    void On(const CString& file, const CString&) { files.push_back(CStringToUtf8(file)); }
  } notOpen;
  GetModule<IDbManager>()->OnStoreNotOpen.Connect(MakeDelegate(&notOpen, &NotOpen::On));
  ReportStoreNotOpen(Utf8ToCString(Db().string()), u"unable to open database file");
  GetModule<IDbManager>()->OnStoreNotOpen.Disconnect(MakeDelegate(&notOpen, &NotOpen::On));
  EXPECT_EQ(notOpen.files, std::vector<std::string>{Db().string()});
}

// A store's write that fails for the file's sake after a sound open (here a full
// file) is noted for the window, once per file and reason, whichever way the write went;
// a statement's own fault is not, nor the failures of a store that tells its own.
TEST_F(StoreFileCheckTest, LaterWriteFailure_IsNotedOnceForTheWindow) {
  using Kind = IDbManager::StoreProblemKind;
  struct Case {
    const char* name;
    bool toldByStore;
    int (*write)(CppSQLite3DB&);  // SQLite's result
  } cases[] = {
      {"returned by the connection", false,
       [](CppSQLite3DB& db) { return db.execDML(u"INSERT INTO t VALUES(randomblob(100000))"); }},
      {"thrown by a statement", false,
       [](CppSQLite3DB& db) {
         try {
           db.compileStatement(u"INSERT INTO t VALUES(randomblob(100000))").execDML();
         } catch (const CppSQLite3Exception& e) {
           return e.errorCode();
         }
         return SQLITE_OK;
       }},
      {"told by its store", true,
       [](CppSQLite3DB& db) { return db.execDML(u"INSERT INTO t VALUES(randomblob(100000))"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetModule<IDbManager>()->ForgetStoreProblems();
    fs::remove(Db());
    CppSQLite3DB db;
    db.setWriteFailuresToldByStore(c.toldByStore);
    db.openStore(Utf8ToCString(Db().string()).GetString());
    db.execDML(u"CREATE TABLE t(a UNIQUE)");
    db.execDML(u"INSERT INTO t VALUES(1)");
    // A constraint is the statement's fault, not the file's.
    EXPECT_THROW(db.compileStatement(u"INSERT INTO t VALUES(1)").execDML(), CppSQLite3Exception);
    EXPECT_TRUE(GetModule<IDbManager>()->StoreProblems().empty());

    db.execDML(u"PRAGMA max_page_count=8");
    EXPECT_EQ(c.write(db) & 0xff, SQLITE_FULL);
    EXPECT_EQ(c.write(db) & 0xff, SQLITE_FULL);
    const auto& problems = GetModule<IDbManager>()->StoreProblems();
    if (c.toldByStore) {
      EXPECT_TRUE(problems.empty());
      continue;
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(fs::path(CStringToUtf8(problems[0].file)).filename(), "ImMsg.db");
    EXPECT_EQ(CStringToUtf8(problems[0].detail), "SQLITE_FULL");
    EXPECT_EQ(problems[0].kind, Kind::kWriteFailed);
  }
}

}  // namespace
