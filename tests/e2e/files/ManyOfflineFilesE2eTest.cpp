// A server that answers the login's listing of offered files with a list of any length,
// whatever page was asked for: the client keeps the ceiling of them, fetches them a few
// at once through its queue, and messages still come through while it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ImE2eSupport.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// As many as one answer under the stanza limit (16 MB) holds: some 250 bytes each.
constexpr int kListed = 60000;
constexpr char kStored[] = "manyofferedfile";

class ManyOfflineFilesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DevServer(ClientServerOptions({"alice", "bob", "carol"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->Reset();
    dir_ = fs::temp_directory_path() / ("zalvo-e2e-many-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The fetches of the offered files the server saw begin.
  int Fetches() const {
    int n = 0;
    const Json::Value log = server_->Control("GET", "files/log")["log"];
    for (const Json::Value& e : log)
      n += e["method"].asString() == "GET" && e["id"].asString() == kStored;
    return n;
  }

  static DevServer* server_;
  fs::path dir_;
};

DevServer* ManyOfflineFilesE2eTest::server_ = nullptr;

TEST_F(ManyOfflineFilesE2eTest,
       ListOfSixtyThousand_KeepsTheCeilingFetchesAFewAtOnceAndMessagesFlow) {
  Json::Value file;
  file["id"] = kStored;
  file["text"] = std::string(4096, 'x');
  server_->Control("POST", "files/create", file);
  // Every fetch of them stays open after its first byte: each one begun is still running.
  Json::Value stall;
  stall["id"] = kStored;
  stall["method"] = "GET";
  stall["mode"] = "stall";
  stall["at"] = 1;
  server_->Control("POST", "files/rule", stall);
  Json::Value many;
  many["sender"] = "alice";
  many["receiver"] = "bob";
  many["count"] = kListed;
  many["stored"] = kStored;
  many["whole_lists"] = true;
  ASSERT_EQ(server_->Control("POST", "files/offline/many", many)["count"].asInt(), kListed);

  PeerProcess bob(*server_, "bob", "bob123",
                  {"--receive-files", (dir_ / "in").string(), "--print-files", "--print-messages"});
  ASSERT_FALSE(bob.WaitForLine("file receiving:", 60000).empty())
      << "no offered file taken within 60 s\n"
      << bob.Output().substr(0, 20000);

  // A message sent while the list is taken in is shown within a bound.
  PeerProcess carol(*server_, "carol", "carol123", {"--send-to", "bob", "--text", "while-listing"});
  const std::string sent = carol.WaitForLine("sent: id=", 30000);
  ASSERT_FALSE(sent.empty()) << carol.Output();
  const std::string received = bob.WaitForLine("received: id=" + Field(sent, "id"), 20000);
  EXPECT_FALSE(received.empty()) << "carol's message not shown within 20 s of its send";

  // The fetches began, never more at once than the queue runs.
  constexpr int kAtOnce = CCtrl_FileTransfer::kQueueLimit;
  EXPECT_TRUE(WaitUntil([&] { return Fetches() >= kAtOnce; }, 30000))
      << "fewer than " << kAtOnce << " fetches began: " << Fetches();
  EXPECT_LE(Fetches(), kAtOnce);
  // No more offers than the ceiling were taken on.
  EXPECT_LE(bob.CountLines("file receiving:"),
            static_cast<int>(CProto_FileTransfer::kMaxListedFiles));
  EXPECT_GT(bob.CountLines("file receiving:"), 0);
  bob.Kill();
}

}  // namespace
