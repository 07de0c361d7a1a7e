// Files sent peer to peer between two headless clients against the development
// server: the whole program on both sides, each with its own HOME, the file going
// from the sender's embedded HTTP server straight to the receiver.
#include <Poco/DigestStream.h>
#include <Poco/SHA2Engine.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// One client: the program run headless with its own HOME, read line by line.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  const size_t end = line.find(' ', from);
  return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string Sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  Poco::DigestOutputStream out(engine);
  out << in.rdbuf();
  out.flush();
  return Poco::DigestEngine::digestToHex(engine.digest());
}

void WriteRandomFile(const fs::path& path, size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block(1 << 16);
  std::ofstream out(path, std::ios::binary);
  for (size_t written = 0; written < size;) {
    for (uint64_t& v : block) v = random();
    const size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

class OnlineFileE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = SeedUsers({"alice", "bob"});
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path().toStdString();
    fs::create_directories(root_ / "in");
  }

  static std::unique_ptr<DevServer> server_;
  QTemporaryDir dir_;
  fs::path root_;
};

std::unique_ptr<DevServer> OnlineFileE2eTest::server_;

TEST_F(OnlineFileE2eTest, SendOnlineFile_50MbArrivesIdenticalWithProgressOnBothSides) {
  const fs::path source = root_ / "video.bin";
  WriteRandomFile(source, 50u << 20, 1);
  ProgramClient bob(*server_, "bob", "bob123", {"--accept-online-files", (root_ / "in").string()});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  // A loopback copy of 50 MB ends long before the sender's first progress report is due
  // (after 500 ms), often before a test that saw it begin could slow it down. So the
  // receiver is frozen as soon as the offer reaches it, before it fetches the file (the
  // sender's check that it is reachable, with its one-second limit, is over by then),
  // and runs in short slices from then on, as over a slow network. Each pause is longer
  // than the report interval: the sender's first write in every slice is reported, the
  // last of them with most of the file sent.
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-online-file", source.string(), "--to", "bob"});
  const std::string offer = bob.WaitForLine("online offer: id=", 30000);
  bob.Signal(SIGSTOP);
  ASSERT_FALSE(offer.empty()) << bob.Output() << "alice:\n" << alice.Output();
  const std::string sent = alice.WaitForLine("online send: id=");
  ASSERT_FALSE(sent.empty()) << alice.Output();
  const std::string id = Field(sent, "id");
  ASSERT_EQ(id.size(), 36u) << sent;
  EXPECT_EQ(Field(offer, "id"), id);
  EXPECT_EQ(Field(offer, "size"), std::to_string(50u << 20));
  EXPECT_NE(Field(offer, "from").find("alice@"), std::string::npos);
  auto reported = [&] {
    return !bob.Lines("transfer progress: id=" + id).empty() &&
           !alice.Lines("transfer progress: id=" + id).empty();
  };
  for (int i = 0; i < 100 && !reported() && bob.Lines("transfer result: id=" + id).empty(); ++i) {
    // Paused until the sender has reported what it wrote (its reports come every 500 ms),
    // 2 s at most: bob reports too once he runs again after such a pause.
    const size_t before = alice.Lines("transfer progress: id=" + id).size();
    WaitUntil([&] { return reported() || alice.Lines("transfer progress: id=" + id).size() > before; },
              2000);
    bob.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // bob's slice of time
    bob.Signal(SIGSTOP);
    QCoreApplication::processEvents();  // the clients' output read so far
  }
  bob.Signal(SIGCONT);
  const std::string bobResult = bob.WaitForLine("transfer result: id=" + id, 60000);
  ASSERT_EQ(Field(bobResult, "result"), "1") << bob.Output();
  const std::string aliceResult = alice.WaitForLine("transfer result: id=" + id, 30000);
  EXPECT_EQ(Field(aliceResult, "result"), "1") << alice.Output();
  EXPECT_EQ(Field(aliceResult, "bytes"), std::to_string(50u << 20));
  EXPECT_FALSE(alice.WaitForLine("transfer stage: id=" + id + " stage=8").empty());
  EXPECT_FALSE(bob.WaitForLine("transfer stage: id=" + id + " stage=8").empty());
  EXPECT_EQ(Sha256(root_ / "in" / "video.bin"), Sha256(source));
  // Progress was reported on both sides (the sender's server and the receiver's job).
  EXPECT_FALSE(alice.Lines("transfer progress: id=" + id).empty()) << alice.Output();
  EXPECT_FALSE(bob.Lines("transfer progress: id=" + id).empty()) << bob.Output();
}

TEST_F(OnlineFileE2eTest, Refuse_TheSenderSeesTheRefusal) {
  const fs::path source = root_ / "notes.txt";
  WriteRandomFile(source, 4096, 2);
  ProgramClient bob(*server_, "bob", "bob123", {"--refuse-online-files"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-online-file", source.string(), "--to", "bob"});
  const std::string id = Field(alice.WaitForLine("online send: id="), "id");
  ASSERT_FALSE(id.empty()) << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("online offer withdrawn: id=" + id).empty()) << bob.Output();
  const std::string result = alice.WaitForLine("transfer result: id=" + id);
  EXPECT_EQ(Field(result, "result"), "4") << alice.Output();
  EXPECT_FALSE(alice.WaitForLine("transfer stage: id=" + id + " stage=8").empty());
  EXPECT_TRUE(bob.Lines("transfer result: id=" + id).empty());
  EXPECT_FALSE(fs::exists(root_ / "in" / "notes.txt"));
}

TEST_F(OnlineFileE2eTest, CutInTheMiddle_TheReceiverFailsAndKeepsNoWholeFile) {
  const fs::path source = root_ / "big.bin";
  // Large enough to be cut in the middle; only its start is written, the rest is a hole
  // (writing a whole gigabyte took most of the test's time on a busy disk).
  WriteRandomFile(source, 1u << 20, 3);
  fs::resize_file(source, 1u << 30);
  ProgramClient bob(*server_, "bob", "bob123", {"--accept-online-files", (root_ / "in").string()});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-online-file", source.string(), "--to", "bob"});
  const std::string id = Field(alice.WaitForLine("online send: id="), "id");
  ASSERT_FALSE(id.empty()) << alice.Output();
  ASSERT_FALSE(bob.WaitForLine("online accepted: id=" + id).empty())
      << bob.Output() << "\nalice:\n" << alice.Output();
  // The receiver is frozen while the sender's program dies mid-file.
  bob.Signal(SIGSTOP);
  alice.Kill();
  bob.Signal(SIGCONT);
  const std::string result = bob.WaitForLine("transfer result: id=" + id, 60000);
  ASSERT_FALSE(result.empty()) << bob.Output();
  EXPECT_NE(Field(result, "result"), "1") << bob.Output();
  EXPECT_LT(std::stoll(Field(result, "bytes")), 1ll << 30);
  EXPECT_FALSE(bob.WaitForLine("transfer stage: id=" + id + " stage=8").empty());
}

TEST_F(OnlineFileE2eTest, SendFile_GoesPeerToPeerWhenThePeerReachesTheSender) {
  const fs::path source = root_ / "slides.bin";
  WriteRandomFile(source, 1u << 20, 4);
  ProgramClient bob(*server_, "bob", "bob123", {"--accept-online-files", (root_ / "in").string()});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-file-online-first", source.string(), "--to", "bob"});
  EXPECT_FALSE(alice.WaitForLine("ping: code=0").empty()) << alice.Output();
  const std::string id = Field(alice.WaitForLine("online send: id="), "id");
  ASSERT_FALSE(id.empty()) << alice.Output();
  EXPECT_EQ(Field(bob.WaitForLine("transfer result: id=" + id), "result"), "1") << bob.Output();
  EXPECT_EQ(Sha256(root_ / "in" / "slides.bin"), Sha256(source));
}

TEST_F(OnlineFileE2eTest, SendFile_FallsBackToTheServerWhenThePeerCannotBeReached) {
  const fs::path source = root_ / "report.bin";
  WriteRandomFile(source, 1u << 20, 5);
  ProgramClient bob(*server_, "bob", "bob123",
                    {"--accept-online-files", (root_ / "in").string(), "--receive-files",
                     (root_ / "relayed").string()});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  bob.Signal(SIGSTOP);  // online, but its client answers nothing
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-file-online-first", source.string(), "--to", "bob"});
  EXPECT_FALSE(alice.WaitForLine("ping: code=-1").empty()) << alice.Output();
  EXPECT_FALSE(alice.WaitForLine("offline send: id=").empty()) << alice.Output();
  EXPECT_TRUE(alice.Lines("online send:").empty());
  bob.Signal(SIGCONT);
  // The file goes through the server's store; no peer-to-peer offer reaches bob.
  const std::string downloaded = bob.WaitForLine("file downloaded: id=", 30000);
  ASSERT_FALSE(downloaded.empty()) << bob.Output();
  EXPECT_EQ(Sha256(Field(downloaded, "path")), Sha256(source));
  EXPECT_TRUE(bob.Lines("online offer:").empty()) << bob.Output();
}

}  // namespace
