// A full disk while messages arrive from a real peer through the development server:
// what cannot be stored is not announced and the time stamp stays before it; once
// there is space again the next login fetches every message, however many there are.
// The disk is a small tmpfs when this process may mount one, else the message store
// is held at its size by SQLite's page limit (the same SQLITE_FULL, without root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "ImE2eSupport.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 1500;

struct Seen {
  bool prepared = false;
  int decoded = 0;  // chat messages the protocol layer read
  std::vector<ImMsg> announced;
  std::vector<int> storeFailures;
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  void Decoded(const ImMsg&) { ++decoded; }
  void Announced(const ImMsg& m) { announced.push_back(m); }
  void StoreFailed(int code) { storeFailures.push_back(code); }
};

// A tmpfs of a few megabytes at the folder; false when mounting is not allowed here.
bool MountSmallDisk(const std::string& folder) {
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=24m,mode=0700") == 0) return true;
  std::printf("no tmpfs here (%s): the store's page limit stands for the full disk\n",
              std::strerror(errno));
  return false;
}

// "2030-01-02T03:04:05.678Z" for milliseconds since 1970.
std::string UtcText(long long ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03lldZ", ms % 1000);
  return text;
}

// Writes to the file until the disk refuses.
void FillDisk(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(64 * 1024, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  for (size_t size = 4096; size > 0; size /= 2) {  // the last scraps
    while (std::fwrite(block.data(), 1, size, f) == size && std::fflush(f) == 0) {
    }
  }
  std::fclose(f);
}

class DiskFullE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(folder.isValid());
    home = folder.path().toStdString() + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
  }
  // Fills the disk (or holds the store at its size), lets bob send, frees the space
  // and logs in again.
  void Run();
  void TearDown() override {
    StopClient();
    if (tmpfs) umount2(home.c_str(), MNT_DETACH);
  }
  void StartClient() {
    seen = Seen();
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.im = true});
    InitAllModules();
    UseServer(*server);
    standIns.Connect();
    session = CCtrl_UserSession::Instance();
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &Seen::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &Seen::Announced));
    CCtrl_Im::Instance()->StoreFailed.Connect(MakeDelegate(&seen, &Seen::StoreFailed));
    CProto_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &Seen::Decoded));
    running = true;
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; }, 30000)) << "login data not prepared";
    std::vector<ImMsg> held;
    CCtrl_Im::Instance()->TakeDeferredMessages(held);
    for (const ImMsg& m : held) seen.announced.push_back(m);
  }
  void StopClient() {
    if (!running) return;
    running = false;
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Every one of the messages is in the store (the first missing ones are named).
  void ExpectAllStored(const std::vector<std::string>& ids) {
    const std::set<std::string> stored = StoredIds(ids);
    std::string missing;
    for (const std::string& id : ids)
      if (!stored.count(id) && missing.size() < 200) missing += " " + id;
    EXPECT_EQ(stored.size(), ids.size()) << "lost for good:" << missing;
  }
  std::set<std::string> StoredIds(const std::vector<std::string>& ids) {
    std::set<std::string> stored;
    const CString bob = Utf8ToCString(server->UserJid("bob"));
    for (const std::string& id : ids)
      if (GetModule<IStorage_Im>()->Exists(bob, Utf8ToCString(id))) stored.insert(id);
    return stored;
  }

  static DevServer* server;
  QTemporaryDir folder;
  std::string home;
  bool tmpfs = false;
  bool running = false;
  CCtrl_UserSession* session = nullptr;
  LoginStandIns standIns;
  Seen seen;
};
DevServer* DiskFullE2eTest::server = nullptr;

void DiskFullE2eTest::Run() {
  StartClient();
  const fs::path filler = fs::path(home) / "filler";
  if (tmpfs)
    FillDisk(filler);
  else
    CStorage_Im::Instance()->LimitGrowthForTests(0);

  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  std::vector<std::string> ids;
  const std::string to = server->UserJid("alice") + "/uc";
  for (int i = 0; i < kMessages; ++i) {
    ids.push_back("full-" + std::to_string(i));
    bob.SendRaw("<message type='chat' id='" + ids.back() + "' to='" + to + "'><body>message " +
                std::to_string(i) + "</body></message>");
  }
  ASSERT_TRUE(WaitUntil([&] { return seen.decoded >= kMessages; }, 60000))
      << seen.decoded << " of " << kMessages << " read";
  bob.Disconnect();

  // Nothing was announced that is not stored, and the user was told.
  const std::set<std::string> storedWhileFull = StoredIds(ids);
  for (const ImMsg& m : seen.announced)
    EXPECT_TRUE(storedWhileFull.count(CStringToUtf8(m.Id))) << "announced, not stored: " << CStringToUtf8(m.Id);
  ASSERT_FALSE(seen.storeFailures.empty()) << "the disk never filled";
  EXPECT_EQ(seen.storeFailures[0], 13);  // SQLITE_FULL
  EXPECT_LT(storedWhileFull.size(), ids.size());
  std::printf("%s: %zu of %d stored while full\n", tmpfs ? "tmpfs" : "page limit",
              storedWhileFull.size(), kMessages);

  // Space again, and the next login.
  StopClient();
  if (tmpfs) fs::remove(filler);
  StartClient();
  const std::set<std::string> stored = StoredIds(ids);
  EXPECT_EQ(stored.size(), ids.size()) << "lost for good";
  std::set<std::string> shown;
  for (const ImMsg& m : seen.announced) shown.insert(CStringToUtf8(m.Id));
  for (const std::string& id : ids) {
    if (!storedWhileFull.count(id)) {
      EXPECT_TRUE(shown.count(id)) << "fetched but not shown: " << id;
    }
  }
  EXPECT_TRUE(seen.storeFailures.empty());
}

// The archive orders by time only, and messages of one instant may come in another
// order on each query: the development server's sort picks its pivots at random once
// a partition comes out lopsided, as it does when the three newest messages are the
// archive's first, middle and last. A page boundary falls inside 697 messages of one
// millisecond: the next page has to start again at that instant, or some of them are
// on neither page and are never stored.
TEST_F(DiskFullE2eTest, OneInstantAcrossAPageBoundary_AllArriveAfterTheNextLogin) {
  StartClient();
  CStorage_Im::Instance()->LimitGrowthForTests(0);

  // After the stamp the first login saved, so that the next login asks for them.
  const long long base =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count() + 1000;
  // (messages, milliseconds after base) in the order sent. Newest first, 1000 to a
  // page, the archive answers 3 single ones, 800 at base + 5, then the page ends 197
  // messages into the 697 at base.
  const std::pair<int, int> groups[] = {{1, 12}, {697, 0}, {51, 5}, {1, 11}, {749, 5}, {1, 10}};
  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  std::vector<std::string> ids;
  const std::string to = server->UserJid("alice") + "/uc";
  for (const auto& [count, offset] : groups) {
    server->SetServerTimeText(UtcText(base + offset));
    for (int i = 0; i < count; ++i) {
      ids.push_back("tie-" + std::to_string(ids.size()));
      bob.SendRaw("<message type='chat' id='" + ids.back() + "' to='" + to +
                  "'><body>message " + ids.back() + "</body></message>");
    }
    // Stamped with this instant before the clock moves on.
    ASSERT_TRUE(WaitUntil([&] { return seen.decoded >= static_cast<int>(ids.size()); }, 60000))
        << seen.decoded << " of " << ids.size() << " read";
  }
  server->ResetTime();
  bob.Disconnect();
  ASSERT_LT(StoredIds(ids).size(), ids.size()) << "the store took them while held at its size";

  StopClient();
  StartClient();
  ExpectAllStored(ids);
  std::set<std::string> shown;
  for (const ImMsg& m : seen.announced) shown.insert(CStringToUtf8(m.Id));
  EXPECT_EQ(shown.size(), ids.size()) << "fetched but not shown";
  EXPECT_EQ(seen.announced.size(), ids.size()) << "each shown once";
}

TEST_F(DiskFullE2eTest, SmallDiskFills_NothingAnnouncedIsLostAndAllArriveAfterTheNextLogin) {
  tmpfs = MountSmallDisk(home);
  Run();
}

TEST_F(DiskFullE2eTest, StoreAtItsPageLimit_NothingAnnouncedIsLostAndAllArriveAfterTheNextLogin) {
  Run();
}

}  // namespace

// A peer's client may send many chat stanzas with no body (typing notices and the
// like): the archive keeps them and the client cannot read them. Two readable messages
// to a page of 1000 must not make the next page start 999 entries back each time,
// or the page limit ends the synchronisation with most of the archive never asked for.
TEST_F(DiskFullE2eTest, MostlyUnreadableArchive_EveryMessageArrivesAfterTheNextLogin) {
  StartClient();
  CStorage_Im::Instance()->LimitGrowthForTests(0);

  XmppTestPeer bob(*server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  std::vector<std::string> ids;
  const std::string to = server->UserJid("alice") + "/uc";
  constexpr int kEntries = 3000;
  constexpr int kEvery = 500;  // one readable message in so many entries
  for (int i = 0; i < kEntries; ++i) {
    if (i % kEvery == kEvery - 1) {
      ids.push_back("sparse-" + std::to_string(i));
      bob.SendRaw("<message type='chat' id='" + ids.back() + "' to='" + to +
                  "'><body>message " + ids.back() + "</body></message>");
      // The stream keeps its order: the notices before it are archived too.
      ASSERT_TRUE(WaitUntil([&] { return seen.decoded >= static_cast<int>(ids.size()); }, 60000))
          << seen.decoded << " of " << ids.size() << " read";
    } else {
      bob.SendRaw("<message type='chat' id='typing-" + std::to_string(i) + "' to='" + to +
                  "'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
    }
  }
  bob.Disconnect();
  ASSERT_LT(StoredIds(ids).size(), ids.size()) << "the store took them while held at its size";

  StopClient();
  StartClient();
  ExpectAllStored(ids);
}

// A message is handed over before it is stored: when the store then refuses it, the
// server (and the peer) have it all the same, and the next login fetches it back.
TEST_F(DiskFullE2eTest, SentWhileTheStoreIsFull_InTheStoreAfterTheNextLogin) {
  StartClient();
  CStorage_Im::Instance()->LimitGrowthForTests(0);
  ImMsg m;
  m.SessionId = Utf8ToCString(server->UserJid("bob"));
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                      {kAttrText, Utf8ToCString(std::string(40000, 'w'))}});
  CCtrl_Im::Instance()->Send(m);
  const std::string id = CStringToUtf8(m.Id);
  ASSERT_TRUE(StoredIds({id}).empty()) << "the store took it while held at its size";
  ASSERT_TRUE(WaitUntil([] { return CProto_Im::Instance()->PendingCount() == 0; }))
      << "no receipt";

  StopClient();
  StartClient();
  EXPECT_EQ(StoredIds({id}).size(), 1u) << "sent, and lost for good";
}
