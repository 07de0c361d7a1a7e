// Several peer-to-peer files offered at once between two headless clients against the
// development server: every one arrives whole, under a name of its own.
#include <Poco/DigestStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/filetransfer/server/RawHttpClient.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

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


std::string BytesSha256(const std::string& bytes) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes.data(), bytes.size());
  return Poco::DigestEngine::digestToHex(engine.digest());
}

// The request an IQ set of the program carries in its extension, or null.
const gloox::Tag* OnlineRequest(const gloox::Tag& iq, const std::string& name) {
  if (iq.name() != "iq" || iq.findAttribute("type") != "set") return nullptr;
  const gloox::Tag* ext = iq.findChild("wyExtension");
  return ext ? ext->findChild(name) : nullptr;
}

// Fetches a ping address as a receiving client does.
bool FetchPing(const std::string& address) {
  try {
    const Poco::URI uri(address);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength(0);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::ostringstream ignored;
    Poco::StreamCopier::copyStream(body, ignored);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
  } catch (const Poco::Exception&) {
    return false;
  }
}

// One download of an offered file over a bare connection, read a piece at a time.
struct RawDownload {
  RawDownload(const std::string& url, int64_t size) : size(size) {
    const Poco::URI uri(url);
    client = std::make_unique<RawHttpClient>(uri.getHost(), uri.getPort());
    client->Send("GET " + uri.getPathEtc() + " HTTP/1.1\r\nHost: " + uri.getHost() +
                 "\r\nConnection: close\r\n\r\n");
  }
  // Reads until `bytes` of the body (or all of it) came; false when the connection
  // gave nothing more first.
  bool ReadBody(int64_t bytes) {
    while (static_cast<int64_t>(Body().size()) < std::min(bytes, size)) {
      const std::string piece = client->ReadSome(1 << 16, 10000);
      if (piece.empty()) return false;
      raw += piece;
    }
    return true;
  }
  std::string Body() const {
    const size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
  }
  int64_t size;
  std::unique_ptr<RawHttpClient> client;
  std::string raw;
};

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


// Names with both quote characters (and the other characters the offer's XML escapes),
// offered at once so that some wait their turn: each arrives whole under its name, the
// characters a file name may not hold left out.
TEST_F(ManyOnlineFilesE2eTest, NamesWithBothQuotes_EveryFileArrivesWholeUnderItsName) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"it's \"one\".bin", "it's one.bin"},
      {"\"two\" & 'three'.bin", "two & 'three'.bin"},
      {"say \"hi\" <it's>.bin", "say hi it's.bin"},
      {"''\"\".bin", "''.bin"},
      {"plain'quote.bin", "plain'quote.bin"},
  };
  fs::create_directories(root_ / "out");
  std::vector<fs::path> sources;
  std::map<std::string, std::string> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    sources.push_back(root_ / "out" / names[i].first);
    WriteSeeded(sources.back(), (128u << 10) + 31u * static_cast<unsigned>(i), 200u + static_cast<unsigned>(i));
    expected[names[i].second] = FileSha256(sources.back());
  }
  SendAllAtOnce(sources);
  const auto received = Contents(root_ / "in");
  EXPECT_EQ(received, expected) << "received:\n" << Listing(received);
}


// Three files offered at once to one peer, fetched together; the peer cuts one of its
// connections half-way. Only that transfer fails: the other two go on to their end and
// succeed.
TEST_F(ManyOnlineFilesE2eTest, OneConnectionCutHalfWay_OnlyThatTransferFails) {
  constexpr int kFiles = 3;
  constexpr int64_t kSize = 16 << 20;
  std::vector<fs::path> sources;
  std::vector<std::string> options;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back(root_ / ("big" + std::to_string(i) + ".bin"));
    WriteSeeded(sources.back(), kSize, 200u + i);
    options.insert(options.end(), {"--send-online-file", sources.back().string()});
  }
  options.insert(options.end(), {"--to", "bob"});

  XmppTestPeer bob(*server_, "bob", "bob123");
  bob.KeepIqRequests("wyExtension");  // answered here, as a receiving client does
  ASSERT_TRUE(bob.Connect());
  ProgramClient alice(*server_, "alice", "alice123", options);

  // Every ping fetched and answered, every offer taken: name -> address.
  std::map<std::string, std::string> urls, ids;
  std::set<std::string> handled;
  auto answerRequests = [&] {
    for (const std::string& xml : bob.Received()) {
      std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(xml);
      if (!iq || !handled.insert(iq->findAttribute("id")).second) continue;
      const std::string reply = "<iq type='result' id='" + iq->findAttribute("id") + "' to='" +
                                iq->findAttribute("from") + "'/>";
      if (const gloox::Tag* ping = OnlineRequest(*iq, "pingHttpServer")) {
        const gloox::Tag* address = ping->findChild("serverAddr");
        if (address && FetchPing(address->cdata())) bob.SendRaw(reply);
      } else if (const gloox::Tag* offer = OnlineRequest(*iq, "sendOnlineFile")) {
        const gloox::Tag* file = offer->findChild("file");
        const gloox::Tag* transfer = offer->findChild("transfer");
        if (!file || !transfer) continue;
        urls[file->findAttribute("name")] = transfer->findAttribute("addr");
        ids[file->findAttribute("name")] = file->findAttribute("id");
        bob.SendRaw(reply);
      }
    }
    return urls.size() == kFiles;
  };
  ASSERT_TRUE(WaitUntil(answerRequests, 30000))
      << "not every file was offered\n" << alice.Output();

  // All three at once, a part of each read; then the middle one is cut off.
  std::vector<std::unique_ptr<RawDownload>> downloads;
  for (const fs::path& source : sources)
    downloads.push_back(std::make_unique<RawDownload>(urls[source.filename().string()], kSize));
  for (auto& download : downloads) ASSERT_TRUE(download->ReadBody(2 << 20)) << alice.Output();
  downloads[1]->client->Close();
  for (int i : {0, 2}) {
    ASSERT_TRUE(downloads[i]->ReadBody(kSize)) << alice.Output();
    EXPECT_EQ(BytesSha256(downloads[i]->Body()), FileSha256(sources[i]));
  }

  for (int i = 0; i < kFiles; ++i) {
    const std::string id = ids[sources[i].filename().string()];
    const std::string result = alice.WaitForLine("transfer result: id=" + id, 30000);
    ASSERT_FALSE(result.empty()) << "no result for " << sources[i] << "\n" << alice.Output();
    if (i == 1)
      EXPECT_NE(LineField(result, "result"), "1") << alice.Output();
    else
      EXPECT_EQ(LineField(result, "result"), "1") << alice.Output();
    EXPECT_FALSE(alice.WaitForLine("transfer stage: id=" + id + " stage=8").empty());
    EXPECT_EQ(alice.Count("transfer result: id=" + id), 1) << alice.Output();
  }
}

}  // namespace many_online
