// A login whose per-user stores are damaged or cannot be opened, against the live
// development server with every store module: the login completes (event 18 comes, and
// the whole data preparation), each damaged file is set aside and its store starts empty,
// and a store that cannot open its file says so and its module runs without it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/call/CStorage_Call.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// Every per-user store file.
const std::vector<std::string> kStoreFiles = {"Group.db",        "UcMsgNotify.db", "Org.db",
                                              "Call.db",         "FileTransfer.db", "ImMsg.db",
                                              "Conv.db",         "CmnConv.db"};

// The server-time event, whose module this test does not run.
constexpr int kServerTimeEvent = 19;

struct StoreOpenSeen {
  bool prepared = false;
  std::vector<int> events;
  std::vector<std::string> setAside, notOpen;
  void Prepared(int graph, int value) {
    if (graph != kLoginGraph) return;
    if (value == 1) prepared = true;
    else events.push_back(value);
  }
  void SetAside(const CString& file, const CString&) {
    setAside.push_back(fs::path(CStringToUtf8(file)).filename().string());
  }
  void NotOpen(const CString& file, const CString&) {
    notOpen.push_back(fs::path(CStringToUtf8(file)).filename().string());
  }
  void Login() { GetModule<ICtrl_UserSession>()->DataPrePared(kServerTimeEvent); }
};

// Takes from this thread the root's right to read and write any file (a test run as root
// would otherwise open a file without permissions); given back at the end. The stores
// open on this thread.
class NoFileOverride {
 public:
  NoFileOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoFileOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

bool Sound(const fs::path& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* check = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
       sqlite3_step(check) == SQLITE_ROW &&
       std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  sqlite3_finalize(check);
  sqlite3_close(db);
  return ok;
}

// A real database with rows, cut to half its length.
void WriteHalfTruncated(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE Filler(Id TEXT, Content TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO Filler SELECT hex(randomblob(16)), hex(randomblob(60)) FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::resize_file(file, fs::file_size(file) / 2);
}

struct Damage {
  const char* name;
  void (*make)(const fs::path&);
  bool setAside;   // the file is moved aside and the store starts a new one
  bool notOpen;    // the store cannot open the file and runs without it
  bool leftSound = false;  // a sound file not opened is left as it was
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    {"HalfTruncated", WriteHalfTruncated, true, false},
    {"Garbage", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(8192, 'Z'); },
     true, false},
    // An empty file is an empty database: the store fills it.
    {"ZeroLength", [](const fs::path& f) { std::ofstream(f, std::ios::binary).flush(); }, false,
     false},
    // A sound file the user may not write (a read-only copy, a folder from a backup):
    // every store says so at the login rather than failing at each write.
    {"ReadOnly",
     [](const fs::path& f) {
       sqlite3* db = nullptr;
       sqlite3_open(f.string().c_str(), &db);
       sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
       sqlite3_close(db);
       fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       fs::permissions(f.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
     },
     false, true, true},
    // Not damage: left where it is, untouched.
    {"Unreadable",
     [](const fs::path& f) {
       std::ofstream(f, std::ios::binary) << std::string(4096, 'U');
       fs::permissions(f, fs::perms::none);
     },
     false, true},
};

class StoreOpenE2eTest : public ::testing::TestWithParam<Damage> {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice"});
    server = new DevServer(o);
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
    RegisterClientModules(
        {.org = true, .fileDownload = true, .im = true, .contacts = true, .cmnconv = true});
    RegisterModule<IStorage_Call, CStorage_Call>();
    InitAllModules();
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&seen, &StoreOpenSeen::Login));
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &StoreOpenSeen::Prepared));
    GetModule<IDbManager>()->OnStoreSetAside.Connect(MakeDelegate(&seen, &StoreOpenSeen::SetAside));
    GetModule<IDbManager>()->OnStoreNotOpen.Connect(MakeDelegate(&seen, &StoreOpenSeen::NotOpen));
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    GetModule<IDbManager>()->OnStoreSetAside.Disconnect(
        MakeDelegate(&seen, &StoreOpenSeen::SetAside));
    GetModule<IDbManager>()->OnStoreNotOpen.Disconnect(
        MakeDelegate(&seen, &StoreOpenSeen::NotOpen));
    session->OnDataPrepared.Disconnect(MakeDelegate(&seen, &StoreOpenSeen::Prepared));
    session->OnLogin.Disconnect(MakeDelegate(&seen, &StoreOpenSeen::Login));
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  fs::path UserDir() const {
    std::string folder = server->UserJid("alice");
    folder[folder.find('@')] = '#';
    return fs::path(home.path().toStdString()) / "Documents" / "Zalvo" / "accounts" / folder;
  }
  int AsideCopies(const std::string& file) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(UserDir()))
      n += e.path().filename().string().rfind(file + ".damaged-", 0) == 0;
    return n;
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  StoreOpenSeen seen;
};
DevServer* StoreOpenE2eTest::server = nullptr;

TEST_P(StoreOpenE2eTest, EveryStoreDamaged_LoginCompletes) {
  const Damage& damage = GetParam();
  fs::create_directories(UserDir());
  for (const std::string& file : kStoreFiles) damage.make(UserDir() / file);
  // Not the user's first login on this machine: its one-time clearing of the directory
  // store would otherwise replace the damaged "Org.db" with a new one.
  std::ofstream(UserDir() / "config.ini") << "[User_Profile]\nOrgCleanVersion=1\n";

  {
    NoFileOverride asUser;
    session->Login(u"alice", u"alice123");
    // Well inside the login's 120 s watchdog.
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; }, 60000))
        << "login data not prepared; events: " << ::testing::PrintToString(seen.events);
  }
  EXPECT_EQ(session->IsLogin(), 1);

  std::vector<std::string> expectedAside, expectedNotOpen;
  for (const std::string& file : kStoreFiles) {
    SCOPED_TRACE(file);
    if (damage.setAside) expectedAside.push_back(file);
    if (damage.notOpen) expectedNotOpen.push_back(file);
    EXPECT_EQ(AsideCopies(file), damage.setAside ? 1 : 0);
    if (damage.notOpen) {
      // Left as it was for the user to look at.
      EXPECT_EQ(fs::file_size(UserDir() / file), 4096u);
      if (damage.leftSound) {
        EXPECT_TRUE(Sound(UserDir() / file));
      }
    } else {
      EXPECT_TRUE(Sound(UserDir() / file));
    }
  }
  std::sort(seen.setAside.begin(), seen.setAside.end());
  std::sort(seen.notOpen.begin(), seen.notOpen.end());
  // The organisation store is opened twice per login (by its controller too).
  seen.notOpen.erase(std::unique(seen.notOpen.begin(), seen.notOpen.end()), seen.notOpen.end());
  std::sort(expectedAside.begin(), expectedAside.end());
  std::sort(expectedNotOpen.begin(), expectedNotOpen.end());
  EXPECT_EQ(seen.setAside, expectedAside);
  EXPECT_EQ(seen.notOpen, expectedNotOpen);
}

INSTANTIATE_TEST_SUITE_P(Damages, StoreOpenE2eTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
