// Messages that pile up while the UI thread is busy (bob floods alice, carol sends
// one among them) are stored in a few bounded commits, each before any of its messages
// is announced: a second connection on alice's store file finds every announced
// message already committed, and no commit takes more than the bound, so carol's
// message waits behind at most one commit's worth of bob's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <map>

#include "ImE2eSupport.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/storage/StoreSchema.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

constexpr int kFlood = 400;         // bob's
constexpr size_t kCommitMax = 200;  // what one commit of received messages takes at most

// Each announced message: whether another connection saw it committed, and the file's
// version (SQLite's data_version: it changes with every commit of another connection).
struct Watch {
  CppSQLite3DB* db = nullptr;
  struct Seen {
    std::string id, text;
    bool committed = false;
    int version = 0;
  };
  std::vector<Seen> seen;
  bool prepared = false;
  void Received(const ImMsg& m) {
    Seen s{CStringToUtf8(m.Id), CStringToUtf8(m.GetTextOnly())};
    if (db) {
      s.version = db->execScalar(u"PRAGMA data_version");
      if (im_storage::TableExists(*db, m.SessionId)) {
        CppSQLite3Statement count = db->compileStatement(im_storage::CountSql(m.SessionId));
        s.committed = im_storage::CountById(count, m.Id) > 0;
      }
    }
    seen.push_back(s);
  }
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
};

std::string FindStore(const std::string& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == "ImMsg.db") return entry.path().string();
  return "";
}

TEST(ReceiveRunE2eTest, FloodAndAnotherPeer_StoredInBoundedCommitsBeforeAnnounced) {
  DevServer server(ClientServerOptions({"alice", "bob", "carol"}));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  RegisterClientModules({.im = true});
  InitAllModules();
  UseServer(server);
  LoginStandIns standIns;
  standIns.Connect();
  Watch watch;
  CCtrl_UserSession* session = CCtrl_UserSession::Instance();
  session->OnDataPrepared.Connect(MakeDelegate(&watch, &Watch::Prepared));
  CCtrl_Im* im = CCtrl_Im::Instance();
  im->MessageReceived.Connect(MakeDelegate(&watch, &Watch::Received));
  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return watch.prepared; })) << "login data not prepared";
  std::vector<ImMsg> held;
  im->TakeDeferredMessages(held);
  const std::string file = FindStore(home.path().toStdString());
  ASSERT_FALSE(file.empty()) << "no ImMsg.db under " << home.path().toStdString();
  CppSQLite3DB other;
  other.open(Utf8ToCString(file).GetString());
  watch.db = &other;

  // The UI thread takes nothing while the messages pile up in its queue.
  GlooxApi* api = GlooxApi::Instance();
  const size_t queuedBefore = api->QueuedToUi();
  PeerProcess bob(server, "bob", "bob123",
                  {"--send-to", "alice", "--count", std::to_string(kFlood), "--text", "b"});
  PeerProcess carol(server, "carol", "carol123",
                    {"--send-to", "alice", "--count", "1", "--text", "from-carol"});
  api->WaitQueuedToUi(queuedBefore + kFlood + 1, std::chrono::seconds(90));
  ASSERT_GE(api->QueuedToUi(), queuedBefore + kFlood + 1)
      << "the flood did not reach alice's queue within 90 s";
  ASSERT_TRUE(WaitUntil([&] { return watch.seen.size() >= size_t{kFlood} + 1; }, 60000))
      << "alice announced " << watch.seen.size() << " of " << kFlood + 1;

  std::map<int, size_t> perCommit;
  size_t uncommitted = 0;
  for (const Watch::Seen& s : watch.seen) {
    ++perCommit[s.version];
    if (!s.committed) ++uncommitted;
  }
  EXPECT_EQ(uncommitted, 0u) << "messages announced before their commit";
  size_t largest = 0;
  for (const auto& [version, count] : perCommit) largest = std::max(largest, count);
  EXPECT_LE(largest, kCommitMax);
  // Stored together: far fewer commits than messages.
  EXPECT_LE(perCommit.size(), 10u) << "commits for " << watch.seen.size() << " messages";
  // Carol's message shares its commit with at most the bound's worth of bob's.
  size_t carols = 0;
  for (const Watch::Seen& s : watch.seen) {
    if (s.text != "from-carol") continue;
    ++carols;
    EXPECT_LE(perCommit[s.version], kCommitMax);
  }
  EXPECT_EQ(carols, 1u);
  // Bob's come in his order.
  std::vector<std::string> bobSent, bobSeen;
  for (const std::string& line : bob.Lines())
    if (line.rfind("sent: id=", 0) == 0) bobSent.push_back(Field(line, "id"));
  for (const Watch::Seen& s : watch.seen)
    if (s.text == "b") bobSeen.push_back(s.id);
  EXPECT_EQ(bobSeen, bobSent);

  watch.db = nullptr;
  other.close();
  session->Logout(1);
  WaitUntil([] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}

}  // namespace
