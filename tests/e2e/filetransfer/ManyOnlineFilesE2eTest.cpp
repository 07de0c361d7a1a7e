// Several peer-to-peer files offered at once between two headless clients against the
// development server: every one arrives whole, under a name of its own.
#include <Poco/DigestStream.h>
#include <Poco/SHA2Engine.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace many_online {

std::string LineField(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  const size_t end = line.find(' ', from);
  return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string FileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  Poco::DigestOutputStream out(engine);
  out << in.rdbuf();
  out.flush();
  return Poco::DigestEngine::digestToHex(engine.digest());
}

void WriteSeeded(const fs::path& path, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// What is in a folder: file name -> digest.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out[entry.path().filename().string()] = FileSha256(entry.path());
  return out;
}

std::string Listing(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, digest] : files) text += name + " " + digest.substr(0, 12) + "\n";
  return text;
}

class ManyOnlineFilesE2eTest : public ::testing::Test {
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

  // Offers every source from alice to bob at once; each transfer must end with success
  // on both sides. Returns the sources' digests.
  std::multiset<std::string> SendAllAtOnce(const std::vector<fs::path>& sources) {
    std::multiset<std::string> digests;
    std::vector<std::string> options;
    for (const fs::path& source : sources) {
      digests.insert(FileSha256(source));
      options.insert(options.end(), {"--send-online-file", source.string()});
    }
    options.insert(options.end(), {"--to", "bob"});
    ProgramClient bob(*server_, "bob", "bob123", {"--accept-online-files", (root_ / "in").string()});
    EXPECT_TRUE(bob.WaitReady()) << bob.Output();
    ProgramClient alice(*server_, "alice", "alice123", options);
    const size_t n = sources.size();
    EXPECT_TRUE(WaitUntil([&] { return alice.Count("online send: id=") == static_cast<int>(n); },
                          30000))
        << "not every file was offered\n"
        << alice.Output();
    std::vector<std::string> ids;
    for (const std::string& line : alice.Lines("online send: id=")) ids.push_back(LineField(line, "id"));
    // Only these transfers count: the clients' own start brings files of its own.
    auto ended = [&](ProgramClient& client) {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return client.Count("transfer result: id=" + id) > 0;
      });
    };
    EXPECT_TRUE(WaitUntil([&] { return ended(alice) && ended(bob); }, 90000))
        << "not every transfer ended\nalice:\n"
        << alice.Output() << "\nbob:\n"
        << bob.Output();
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      EXPECT_EQ(id.size(), 36u);
      EXPECT_EQ(LineField(alice.WaitForLine("transfer result: id=" + id, 1000), "result"), "1")
          << alice.Output();
      EXPECT_EQ(LineField(bob.WaitForLine("transfer result: id=" + id, 1000), "result"), "1")
          << bob.Output();
    }
    return digests;
  }

  static std::unique_ptr<DevServer> server_;
  QTemporaryDir dir_;
  fs::path root_;
};

std::unique_ptr<DevServer> ManyOnlineFilesE2eTest::server_;

// Ten distinct files at once: every one arrives whole under its own name, none is left
// as a part file.
TEST_F(ManyOnlineFilesE2eTest, TenOffersAtOnce_EveryFileArrivesWhole) {
  constexpr int kFiles = 10;
  fs::create_directories(root_ / "out");
  std::vector<fs::path> sources;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back(root_ / "out" / ("part" + std::to_string(i) + ".bin"));
    WriteSeeded(sources.back(), (256u << 10) + 997u * static_cast<unsigned>(i), 100u + i);
    expected[sources.back().filename().string()] = FileSha256(sources.back());
  }
  SendAllAtOnce(sources);
  const auto received = Contents(root_ / "in");
  EXPECT_EQ(received, expected) << "received:\n" << Listing(received);
}

// Two files of one name (from two folders) at once: both arrive, under two names.
TEST_F(ManyOnlineFilesE2eTest, TwoOffersOfOneName_BothArriveUnderTwoNames) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");
  const std::vector<fs::path> sources = {root_ / "a" / "report.txt", root_ / "b" / "report.txt"};
  WriteSeeded(sources[0], 300000, 7);
  WriteSeeded(sources[1], 300000, 8);
  const std::multiset<std::string> digests = SendAllAtOnce(sources);
  const auto received = Contents(root_ / "in");
  ASSERT_EQ(received.size(), 2u) << Listing(received);
  EXPECT_EQ(received.count("report.txt"), 1u) << Listing(received);
  std::multiset<std::string> got;
  for (const auto& [name, digest] : received) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << Listing(received);
    got.insert(digest);
  }
  EXPECT_EQ(got, digests) << Listing(received);
}

}  // namespace many_online
