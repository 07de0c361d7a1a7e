// A sending and a receiving client (headless programs, each with its own HOME kept
// across rounds) are killed with SIGKILL in the middle of a burst, round after round.
// After each round every message the sender printed as sent or delivered is in its
// store (a delivered one at the receipt's time), every message the receiver printed as
// received is in its store, and every database of both passes its integrity check.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "ImE2eSupport.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

constexpr int kBurst = 300;

int Rounds() {
  const char* text = std::getenv("ZALVO_CRASH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 20;
}

std::vector<std::filesystem::path> FilesNamed(const std::string& root, const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Lines "<tag>: id=..." of a client's output: id → the line.
std::map<std::string, std::string> Reported(const std::string& output, const std::string& tag) {
  std::map<std::string, std::string> ids;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) break;  // a line cut off by the kill was not reported
    const std::string line = output.substr(start, end - start);
    if (line.rfind(tag + ": id=", 0) == 0) ids[Field(line, "id")] = line;
    start = end + 1;
  }
  return ids;
}

// Stored time (microseconds) of every message of one conversation.
std::map<std::string, int64_t> StoredTimes(const std::filesystem::path& db,
                                           const std::string& conversation) {
  std::map<std::string, int64_t> rows;
  CppSQLite3DB check;
  check.open(Utf8ToCString(db.string()));
  if (!check.tableExists(Utf8ToCString(conversation))) return rows;
  CppSQLite3Query q =
      check.execQuery(Utf8ToCString("SELECT Id, DateTime FROM \"" + conversation + "\""));
  for (; !q.eof(); q.nextRow())
    rows[CStringToUtf8(q.getStringField(u"Id"))] = q.getInt64Field(u"DateTime");
  return rows;
}

std::string IntegrityOf(const std::filesystem::path& db) {
  CppSQLite3DB check;
  check.open(Utf8ToCString(db.string()));
  CppSQLite3Query q = check.execQuery(u"PRAGMA integrity_check");
  std::string result;
  for (; !q.eof(); q.nextRow()) result += CStringToUtf8(q.fieldValue(0)) + " ";
  return result;
}

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static DevServer* server;
};

DevServer* CrashTest::server = nullptr;

}  // namespace

TEST_F(CrashTest, KilledMidBurst_LosesNothingReportedAndStoresStayIntact) {
  QTemporaryDir aliceHome, bobHome;
  ASSERT_TRUE(aliceHome.isValid() && bobHome.isValid());
  const std::string aliceJid = server->UserJid("alice");
  const std::string bobJid = server->UserJid("bob");
  std::map<std::string, std::string> sent, delivered, received;  // over all rounds
  std::mt19937 random(14);
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      PeerProcess bob(*server, "bob", "bob123", {"--print-messages"}, bobHome.path().toStdString());
      ASSERT_TRUE(bob.WaitReady()) << bob.Output();
      PeerProcess alice(*server, "alice", "alice123",
                        {"--send-to", "bob", "--count", std::to_string(kBurst), "--text",
                         "round " + std::to_string(round)},
                        aliceHome.path().toStdString());
      // Somewhere in the burst: after the first message arrived, before the last.
      const int target = 1 + static_cast<int>(random() % (kBurst / 2));
      const std::string marker = "text=round " + std::to_string(round);
      WaitUntil([&] { return bob.CountLines(marker) >= target; }, 20000);
      ASSERT_GE(bob.CountLines(marker), 1) << alice.Output();
      if (random() % 2) {
        alice.Kill();
        bob.Kill();
      } else {
        bob.Kill();
        alice.Kill();
      }
      for (auto& [id, line] : Reported(alice.Output(), "sent")) sent[id] = line;
      for (auto& [id, line] : Reported(alice.Output(), "delivered")) delivered[id] = line;
      for (auto& [id, line] : Reported(bob.Output(), "received")) received[id] = line;
    }

    const auto aliceStores = FilesNamed(aliceHome.path().toStdString(), "ImMsg.db");
    const auto bobStores = FilesNamed(bobHome.path().toStdString(), "ImMsg.db");
    ASSERT_EQ(aliceStores.size(), 1u);
    ASSERT_EQ(bobStores.size(), 1u);
    const auto aliceRows = StoredTimes(aliceStores[0], bobJid);
    const auto bobRows = StoredTimes(bobStores[0], aliceJid);
    for (const auto& [id, line] : sent) EXPECT_TRUE(aliceRows.count(id)) << "lost: " << line;
    for (const auto& [id, line] : delivered) {
      auto row = aliceRows.find(id);
      ASSERT_NE(row, aliceRows.end()) << "lost: " << line;
      EXPECT_EQ(row->second, LocalDateTimeToTimestamp(
                                 IsoTextToLocalDateTime(Utf8ToCString(Field(line, "time")))))
          << "delivered state lost: " << line;
    }
    for (const auto& [id, line] : received) EXPECT_TRUE(bobRows.count(id)) << "lost: " << line;
    for (const QTemporaryDir* home : {&aliceHome, &bobHome}) {
      for (const auto& db : FilesNamed(home->path().toStdString(), ".db"))
        EXPECT_EQ(IntegrityOf(db), "ok ") << db;
    }
    if (HasFailure()) break;
  }
  std::printf("%d rounds: %zu reported sent, %zu delivered, %zu received, all stored\n", rounds,
              sent.size(), delivered.size(), received.size());
  // The rounds did reach the middle of bursts.
  EXPECT_GT(received.size(), static_cast<size_t>(rounds));
  EXPECT_LT(delivered.size(), sent.size() + 1);
}
