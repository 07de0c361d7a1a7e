// A login whose message stores are damaged on disk: the damaged files are kept aside,
// the stores start empty, the login completes, and messages are stored again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ImE2eSupport.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

namespace fs = std::filesystem;

struct StoreDamageSeen {
  bool prepared = false;
  std::vector<std::string> setAside;
  std::vector<ImMsg> received;
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  void SetAside(const CString& file, const CString&) {
    // Only the file name is kept, so the test can compare without the temporary folder's path.
    setAside.push_back(fs::path(CStringToUtf8(file)).filename().string());
  }
  void Received(const ImMsg& m) { received.push_back(m); }
};

// The read-only open makes a missing file fail instead of creating an empty database that would
// pass. A sound file gives the single row "ok"; otherwise the first row describes a problem. The
// steps are chained so that each runs only if those before it succeeded.
bool Sound(const fs::path& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* check = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
       sqlite3_step(check) == SQLITE_ROW &&
       std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  // Reached on the failure paths too: finalizing or closing a null handle does nothing. The
  // statement must go first, or the close is refused.
  sqlite3_finalize(check);
  sqlite3_close(db);
  return ok;
}

// A real database with rows, cut to a third of its length.
void WriteTruncatedDatabase(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE LastConvV2(Id TEXT UNIQUE, InnerId TEXT, Name TEXT, Content TEXT, "
               "Type INT, Date INT, IsTop INT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
               "INSERT INTO LastConvV2 SELECT hex(randomblob(16)), '', 'n', hex(randomblob(50)), "
               "0, i, 0 FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Cut only after the close, when the rows are in the file. The start survives with its header,
  // so the file still looks like a database, but many of the pages that header counts are gone.
  fs::resize_file(file, fs::file_size(file) / 3);
}

class StoreDamageE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.im = true});
    InitAllModules();
    UseServer(*server);
    standIns.Connect();
    session = CCtrl_UserSession::Instance();
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &StoreDamageSeen::Prepared));
    // Connected before the test logs in, since the damaged stores are reported during login.
    GetModule<IDbManager>()->OnStoreSetAside.Connect(MakeDelegate(&seen, &StoreDamageSeen::SetAside));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &StoreDamageSeen::Received));
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    // These lookups need the modules, so the handlers are disconnected before UninitAllModules.
    GetModule<IDbManager>()->OnStoreSetAside.Disconnect(MakeDelegate(&seen, &StoreDamageSeen::SetAside));
    CCtrl_Im::Instance()->MessageReceived.Disconnect(MakeDelegate(&seen, &StoreDamageSeen::Received));
    session->OnDataPrepared.Disconnect(MakeDelegate(&seen, &StoreDamageSeen::Prepared));
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Works out the account's folder without asking the client, so that files can be planted before
  // it logs in: alice@host becomes alice#host. The JID must contain '@', since the result of find
  // is used as an index.
  fs::path UserDir() const {
    std::string folder = server->UserJid("alice");
    folder[folder.find('@')] = '#';
    return fs::path(home.path().toStdString()) / "Documents" / "Zalvo" / "accounts" / folder;
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  LoginStandIns standIns;
  StoreDamageSeen seen;
};
DevServer* StoreDamageE2eTest::server = nullptr;

TEST_F(StoreDamageE2eTest, DamagedMessageStores_AreSetAsideAndLoginCompletes) {
  fs::create_directories(UserDir());
  // A run of one repeated byte has no SQLite header, so this is another kind of damage than in
  // Conv.db, which keeps its header. The temporary stream closes at the end of the statement,
  // before the login starts.
  std::ofstream(UserDir() / "ImMsg.db", std::ios::binary) << std::string(8192, '\x5a');
  WriteTruncatedDatabase(UserDir() / "Conv.db");

  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return seen.prepared; })) << "login data not prepared";
  std::vector<ImMsg> held;  // from here on messages are announced as they come
  CCtrl_Im::Instance()->TakeDeferredMessages(held);

  // The order counts as well: ImMsg.db must be reported first, and each file once.
  EXPECT_EQ(seen.setAside, (std::vector<std::string>{"ImMsg.db", "Conv.db"}));
  int kept = 0;
  // Each matching name adds 1, so the expected 2 leaves no room for a further file with that mark.
  for (const auto& e : fs::directory_iterator(UserDir()))
    kept += e.path().filename().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(kept, 2);
  // The original names must now hold new databases; the planted files could not pass this check.
  EXPECT_TRUE(Sound(UserDir() / "ImMsg.db"));
  EXPECT_TRUE(Sound(UserDir() / "Conv.db"));

  // The new stores work: a message from bob is received and stored.
  PeerProcess bob(*server, "bob", "bob123", {"--send-to", "alice", "--text", "after the damage"});
  ASSERT_TRUE(WaitUntil([&] { return !seen.received.empty(); })) << bob.Output();
  ImMsg stored;
  // Looks the message up through the storage module with the ids from the event, so the text
  // checked next is not the announced copy in seen.
  ASSERT_TRUE(GetModule<IStorage_Im>()->Get(seen.received[0].SessionId, seen.received[0].Id, stored));
  EXPECT_EQ(CStringToUtf8(stored.GetTextOnly()), "after the damage");
}

}  // namespace
