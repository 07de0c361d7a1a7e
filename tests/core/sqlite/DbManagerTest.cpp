/*
 * These tests drive the store manager through the signals that it reacts to in the program. Login
 * opens the registered stores in list order and then reports event 18 to the session, a tenement
 * change clears them, and logout closes them. Most stores here only write their calls into a
 * shared journal, which makes the order visible; the last test uses real SQLite files. A store
 * that fails to open is logged, but it holds back neither the other stores nor the event.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/log/LogSqlError.h"
#include "core/log/Logger.h"
#include "core/module/Signal.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/DbManager.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "tests/core/sqlite/SqliteTestFolder.h"
#include "tests/support/FakeUserSession.h"

namespace {

// Stands in for the organisation module's tenement signal.
class FakeOrg : public ModuleBase<FakeOrg> {
 public:
  Signal<int32_t> OnTenementChanged;
};

// A store that writes each call into a shared journal.
class JournalStore : public IDb {
 public:
  // The journal is held by reference, so several stores can write into one list and it has to
  // outlive them. An openResult of 0 makes the store play one that fails to open.
  JournalStore(std::string name, std::vector<std::string>& journal, int openResult = 1)
      : name_(std::move(name)), journal_(journal), openResult_(openResult) {}
  int Open() override {
    journal_.push_back("open " + name_);
    return openResult_;
  }
  void Close() override { journal_.push_back("close " + name_); }
  void Clear() override { journal_.push_back("clear " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  int openResult_;
};

// A store over a real SQLite file, written the way the program's stores are.
class FileStore : public IDb {
 public:
  explicit FileStore(CString path) : path_(std::move(path)) {}
  // Exceptions end here: the manager only sees 1 for success or 0 for failure, and the reason goes
  // to the log.
  int Open() override {
    try {
      db_.open(path_);
      // The file outlives a logout, so at the next login the table is already there and creating
      // it again would fail.
      if (!db_.tableExists(u"Item")) db_.execDML(u"create table Item(Id text primary key)");
      return 1;
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
      return 0;
    }
  }
  void Close() override {
    try {
      db_.close();
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
    }
  }
  void Clear() override {
    try {
      // A store whose open failed is still registered and can be told to clear, so without an open
      // connection this does nothing.
      if (db_.isOpen()) db_.execDML(u"delete from Item");
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
    }
  }
  CppSQLite3DB& db() { return db_; }

 private:
  CString path_;
  CppSQLite3DB db_;
};

class DbManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A logger left from an earlier test is dropped before the state root moves to this test's
    // folder, whose Log subfolder is what LogContents reads.
    Logger::DestroyInstance();
    SetStateRoot(Utf8ToCString(folder.path().string()));
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterDbManagerModule<ICtrl_UserSession, FakeOrg>();
    RegisterModule<FakeOrg, FakeOrg>();
    InitAllModules();
    session = FakeUserSession::Instance();
    org = GetModule<FakeOrg>();
    manager = GetModule<IDbManager>();
  }
  // This runs before the fixture's members are destroyed, so the modules and the logger are gone
  // by the time the folder is deleted.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    Logger::DestroyInstance();
  }

  std::string LogContents() const {
    std::string all;
    std::error_code error;
    // The error_code overload turns a missing Log folder into an empty range instead of an
    // exception, so the result is then an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "Log", error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  SqliteTestFolder folder;
  FakeUserSession* session = nullptr;
  FakeOrg* org = nullptr;
  IDbManager* manager = nullptr;
  std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

}  // namespace

TEST_F(DbManagerTest, SessionSignals_OpenCloseAndClearInListOrder) {
  JournalStore rooms("rooms", journal), org1("org", journal), messages("messages", journal);
  manager->Register(&rooms);
  manager->Register(&org1);
  manager->Register(&messages);

  session->OnLogin.Fire();
  EXPECT_EQ(session->events, (std::vector<int32_t>{18}));
  // A value of 0 leaves the stores alone: two signals are fired, but the journal holds a single
  // round of clears.
  org->OnTenementChanged.Fire(0);
  org->OnTenementChanged.Fire(1);
  session->OnLogout.Fire(3);
  EXPECT_EQ(journal, (Journal{"open rooms", "open org", "open messages", "clear rooms", "clear org",
                              "clear messages", "close rooms", "close org", "close messages"}));
}

TEST_F(DbManagerTest, RegisteredTwice_OpenedTwiceAndUnregisteredOnce) {
  JournalStore a("a", journal), b("b", journal);
  manager->Register(&a);
  manager->Register(&b);
  manager->Register(&a);
  session->OnLogin.Fire();
  // The list does not weed out duplicates, so a is opened in both of its places.
  EXPECT_EQ(journal, (Journal{"open a", "open b", "open a"}));

  journal.clear();
  manager->Unregister(&a);
  manager->Unregister(&a);
  manager->Unregister(&a);  // absent now: nothing
  // The removals left only b, so a now joins at the end. That is why b comes first in the journal
  // below, although a was registered first at the start.
  manager->Register(&a);
  // GetDb gives a store that stands for the whole list: one call on it is passed on to each
  // registered store.
  manager->GetDb()->Close();
  manager->ClearAll();
  EXPECT_EQ(journal, (Journal{"close b", "close a", "clear b", "clear a"}));
}

TEST_F(DbManagerTest, NoStores_LoginStillReportsEvent18) {
  session->OnLogin.Fire();
  EXPECT_EQ(session->events, (std::vector<int32_t>{18}));
  EXPECT_EQ(manager->GetDb()->Open(), 1);
}

// A store that fails runs without its file; the login goes on (held back, event 18
// would end it at the watchdog).
TEST_F(DbManagerTest, StoreFailsToOpen_OthersOpenAndEvent18IsStillReported) {
  JournalStore a("a", journal), broken("broken", journal, 0), c("c", journal);
  manager->Register(&a);
  manager->Register(&broken);
  manager->Register(&c);

  session->OnLogin.Fire();
  EXPECT_EQ(journal, (Journal{"open a", "open broken", "open c"}));
  EXPECT_EQ(session->events, (std::vector<int32_t>{18}));
  // The combined result is 0 as soon as one store fails, even though c, after the broken one, was
  // opened as well.
  EXPECT_EQ(manager->GetDb()->Open(), 0);
  std::string log = LogContents();
  // The position in the message counts from 1: broken is the second of three.
  EXPECT_NE(log.find("DbManager: store 2 of 3 failed to open"), std::string::npos) << log;
}

TEST_F(DbManagerTest, RealStores_OpenAtLoginAndFailureIsLogged) {
  FileStore good(folder.File("Conv.db"));
  FileStore bad(folder.File("no-such-folder/Group.db"));
  manager->Register(&good);
  session->OnLogin.Fire();
  EXPECT_EQ(session->events, (std::vector<int32_t>{18}));
  EXPECT_TRUE(good.db().tableExists(u"Item"));
  good.db().execDML(u"insert into Item values('x')");
  // Clearing empties the table but keeps the file open, so the count can be read straight
  // afterwards.
  org->OnTenementChanged.Fire(1);
  EXPECT_EQ(good.db().execScalar(u"select count(*) from Item"), 0);
  session->OnLogout.Fire(0);
  EXPECT_FALSE(good.db().isOpen());

  // Added only for the second login. Its parent folder does not exist and SQLite does not create
  // folders, so its open fails while the good store, closed at logout, opens again.
  manager->Register(&bad);
  session->OnLogin.Fire();
  // The session's events add up over the test: one 18 from each login, the second in spite of the
  // failed store.
  EXPECT_EQ(session->events, (std::vector<int32_t>{18, 18}));
  EXPECT_TRUE(good.db().isOpen());
  std::string log = LogContents();
  EXPECT_NE(log.find("ErrorCodeStr: SQLITE_CANTOPEN"), std::string::npos) << log;
  session->OnLogout.Fire(0);
}
