// Transfers through the development server whose client is killed (SIGKILL) in the
// middle: the restarted client, with the same home, goes on from where the file
// store and its part file stand; a send begun again from nothing replaces the
// server's unfinished upload instead of leaving it beside the new one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "ImE2eSupport.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

std::string InterruptedTransfersReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string InterruptedTransfersRandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void InterruptedTransfersWrite(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int64_t SizeOf(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

constexpr size_t kBytes = 3 * 1000 * 1000 + 17;
constexpr int64_t kStallAt = 1000 * 1000;

class InterruptedTransfersE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    server_ = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->Reset();
    dir_ = fs::temp_directory_path() /
           ("zalvo-e2e-cut-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "alice");
    fs::create_directories(dir_ / "bob");
    bytes_ = InterruptedTransfersRandomBytes(kBytes, 21);
    InterruptedTransfersWrite(dir_ / "report.bin", bytes_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<PeerProcess> Peer(const std::string& user, std::vector<std::string> options) {
    return std::make_unique<PeerProcess>(*server_, user, user + "123", options,
                                         (dir_ / user).string());
  }
  Json::Value Offline() const { return server_->Control("GET", "files/offline")["offline"]; }
  Json::Value Log() const { return server_->Control("GET", "files/log")["log"]; }
  void Rule(const std::string& method, int64_t at) const {
    Json::Value args;
    args["method"] = method;
    args["mode"] = "stall";
    args["at"] = static_cast<Json::Int64>(at);
    args["count"] = 1;
    server_->Control("POST", "files/rule", args);
  }
  int64_t StoredSize(const std::string& id) const {
    Json::Value args;
    args["id"] = id;
    const Json::Value info = server_->Control("POST", "files/info", args);
    return info["exists"].asBool() ? info["size"].asInt64() : -1;
  }
  // The log's entries for a method whose first byte is `first`.
  int Requests(const std::string& method, int64_t first) const {
    int n = 0;
    for (const Json::Value& e : Log())
      if (e["method"].asString() == method && e["first"].asInt64() == first) ++n;
    return n;
  }

  // The user's transfer store under the kept home, once it exists.
  fs::path StoreFile(const std::string& user) const {
    fs::path found;
    WaitUntil([&] {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(dir_ / user, error);
           it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() == "FileTransfer.db") found = it->path();
      }
      return !found.empty();
    }, 20000);
    return found;
  }
  // "Result/Stage/Direction" of the store's row for the file (named, or at its path);
  // empty unless there is exactly one. The store holds other rows too (the download
  // of the user's own picture).
  static std::string Rows(const fs::path& store, const fs::path& file) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      int rows = 0;
      if (sqlite3_prepare_v2(
              db,
              "SELECT Result, Stage, Direction FROM FileTransfer WHERE Name = ?1 OR FilePath = ?2",
              -1, &st, nullptr) == SQLITE_OK) {
        const std::string name = file.filename().string(), path = file.string();
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
          ++rows;
          out = std::to_string(sqlite3_column_int(st, 0)) + "/" +
                std::to_string(sqlite3_column_int(st, 1)) + "/" +
                std::to_string(sqlite3_column_int(st, 2));
        }
      }
      sqlite3_finalize(st);
      if (rows != 1) out.clear();
    }
    sqlite3_close(db);
    return out;
  }

  static DevServer* server_;
  fs::path dir_;
  std::string bytes_;
};

DevServer* InterruptedTransfersE2eTest::server_ = nullptr;

TEST_F(InterruptedTransfersE2eTest, KilledDownload_KeepsItsFinalNameFreeAndGoesOnByRange) {
  auto alice = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files", "--exit-after-files", "1"});
  ASSERT_FALSE(alice->WaitForLine("file sent:", 30000).empty()) << alice->Output();
  ASSERT_TRUE(alice->WaitForExit());

  Rule("GET", kStallAt);
  const fs::path in = dir_ / "in";
  auto bob = Peer("bob", {"--receive-files", in.string(), "--print-files"});
  ASSERT_FALSE(bob->WaitForLine("file receiving:", 30000).empty()) << bob->Output();
  const fs::path target = in / "report.bin";
  const std::string part = target.string() + ".part";
  // The stream's buffer may hold the last few bytes before the stall.
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(part) >= kStallAt - 65536; }, 20000))
      << bob->Output();
  // Must not happen: bob's program, a separate process stalled mid-file, giving the file
  // its name. Nothing of his is ordered after that, so the look is bounded instead.
  WaitUntil([] { return false; }, 300);
  // Until the file is whole, its name holds nothing.
  EXPECT_FALSE(fs::exists(target));
  bob->Kill();
  EXPECT_FALSE(fs::exists(target));
  const int64_t held = SizeOf(part);
  ASSERT_GT(held, 0);

  auto again = Peer("bob", {"--print-files"});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(target); }, 30000)) << again->Output();
  ASSERT_TRUE(WaitUntil([&] { return Offline()[0]["status"].asInt() == 4; }, 10000));
  EXPECT_TRUE(InterruptedTransfersReadAll(target) == bytes_);
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
  // It went on from the byte it had, not from the start.
  EXPECT_EQ(Requests("GET", held), 1) << again->Output();
  EXPECT_EQ(Offline().size(), 1u);
}

TEST_F(InterruptedTransfersE2eTest, KilledUpload_GoesOnByRangeAsTheSameOffer) {
  Rule("POST", kStallAt);
  auto alice = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files"});
  ASSERT_TRUE(WaitUntil([&] {
    const Json::Value offline = Offline();
    return offline.size() == 1 && StoredSize(offline[0]["stored"].asString()) == kStallAt;
  }, 30000)) << alice->Output();
  alice->Kill();
  const std::string stored = Offline()[0]["stored"].asString();

  auto again = Peer("alice", {"--print-files"});
  ASSERT_TRUE(WaitUntil([&] {
    const Json::Value offline = Offline();
    return offline.size() == 1 && offline[0]["ready"].asBool();
  }, 30000)) << again->Output();
  EXPECT_EQ(Offline()[0]["stored"].asString(), stored);
  EXPECT_EQ(StoredSize(stored), static_cast<int64_t>(kBytes));
  EXPECT_EQ(Requests("POST", kStallAt), 1) << again->Output();
}

TEST_F(InterruptedTransfersE2eTest, UploadSentAgainFromNothing_ReplacesTheUnfinishedOne) {
  Rule("POST", kStallAt);
  auto alice = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files"});
  ASSERT_TRUE(WaitUntil([&] {
    const Json::Value offline = Offline();
    return offline.size() == 1 && StoredSize(offline[0]["stored"].asString()) == kStallAt;
  }, 30000)) << alice->Output();
  alice->Kill();
  const std::string orphan = Offline()[0]["stored"].asString();
  // The client's own records are gone (another machine, a new installation).
  fs::remove_all(dir_ / "alice");
  fs::create_directories(dir_ / "alice");

  auto again = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files", "--exit-after-files", "1"});
  const std::string sent = again->WaitForLine("file sent:", 30000);
  ASSERT_FALSE(sent.empty()) << again->Output();
  EXPECT_EQ(Field(sent, "result"), "1");
  const Json::Value offline = Offline();
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_TRUE(offline[0]["ready"].asBool());
  EXPECT_NE(offline[0]["stored"].asString(), orphan);
  EXPECT_EQ(StoredSize(orphan), -1);
}

TEST_F(InterruptedTransfersE2eTest, KilledSendNeverAcceptedByTheServer_ShowsAsFailed) {
  // Killed while the digest of a large file is still being computed: the server
  // never heard of it, so nothing can go on; the restarted client marks it failed.
  {
    std::ofstream out(dir_ / "large.bin", std::ios::binary);
    const std::string block = InterruptedTransfersRandomBytes(1 << 20, 22);
    for (int i = 0; i < 200; ++i) out << block;
  }
  auto alice = Peer("alice", {"--send-file", (dir_ / "large.bin").string(), "--to", "bob",
                              "--print-files"});
  const fs::path store = StoreFile("alice");
  const fs::path large = dir_ / "large.bin";
  ASSERT_TRUE(WaitUntil([&] { return Rows(store, large).rfind("0/", 0) == 0; }, 30000))
      << "no running send of the file in the store within 30 s: " << alice->Output()
      << Rows(store, large);
  alice->Kill();
  if (!Offline().empty()) GTEST_SKIP() << "the digest ended before the kill";

  auto again = Peer("alice", {"--print-files"});
  ASSERT_TRUE(again->WaitReady()) << again->Output();
  // The restarted client marks it once its login's data is prepared: slower when other
  // tests run beside this one.
  ASSERT_TRUE(WaitUntil([&] { return Rows(store, large).rfind("2/7/", 0) == 0; }, 30000))
      << "the send was not marked failed within 30 s: " << Rows(store, large);
  EXPECT_TRUE(Offline().empty());
}

TEST_F(InterruptedTransfersE2eTest, FailedDownload_IsOfferedAgainAtTheNextLogin) {
  auto alice = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files", "--exit-after-files", "1"});
  ASSERT_FALSE(alice->WaitForLine("file sent:", 30000).empty()) << alice->Output();
  ASSERT_TRUE(alice->WaitForExit());

  // Every fetch of this login is cut off before its first byte.
  Json::Value cut;
  cut["method"] = "GET";
  cut["mode"] = "cut";
  cut["at"] = 0;
  server_->Control("POST", "files/rule", cut);
  const fs::path in = dir_ / "in";
  auto bob = Peer("bob", {"--receive-files", in.string(), "--print-files", "--exit-after-files", "1"});
  ASSERT_FALSE(bob->WaitForLine("file download failed:", 60000).empty()) << bob->Output();
  ASSERT_TRUE(bob->WaitForExit(30000)) << bob->Output();
  server_->Control("POST", "files/rules/clear");
  EXPECT_FALSE(fs::exists(in / "report.bin"));
  EXPECT_EQ(Offline()[0]["status"].asInt(), 1) << "the server was told it was taken";

  auto again = Peer("bob", {"--receive-files", in.string(), "--print-files", "--exit-after-files", "1"});
  const std::string offered = again->WaitForLine("file offered:", 30000);
  ASSERT_FALSE(offered.empty()) << "not offered again\n" << again->Output();
  const std::string done = again->WaitForLine("file download", 30000);
  ASSERT_NE(done.find("file downloaded:"), std::string::npos) << again->Output();
  EXPECT_TRUE(InterruptedTransfersReadAll(Field(done, "path")) == bytes_);
  ASSERT_TRUE(WaitUntil([&] { return Offline()[0]["status"].asInt() == 4; }, 10000));
}

}  // namespace
