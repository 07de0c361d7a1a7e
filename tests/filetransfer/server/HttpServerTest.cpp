// The embedded server on a loopback address, with the real dispatcher, asked by raw
// sockets (well-formed and hostile) and by the worker jobs as a real peer would.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "platform/base/TextConv.h"
#include "tests/filetransfer/server/RawHttpClient.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

struct Event {
  char kind;  // 'b' begin, 'p' progress, 'r' result
  CString key;
  CString fileId;
  int32_t result = 0;
  int64_t bytes = 0;
  CString text;
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IHttpServer, HttpServer>();
    RegisterModule<IFileTransfer, FileTransfer>();
    InitAllModules();
    ASSERT_TRUE(WaitUntil([] { return CTrdDispatcher::Existing()->RegisteredThreadCount() == 2; }));
    HttpServer::SetTimeout(Poco::Timespan(2, 0));
    server_ = HttpServer::Existing();
    ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
    port_ = server_->Port();
    server_->OnBegin.Connect(Signal<CString, CString>::Slot(this, &HttpServerTest::OnBegin));
    server_->OnProgress.Connect(Signal<CString, CString, int64_t, int64_t, int32_t>::Slot(
        this, &HttpServerTest::OnProgress));
    server_->OnResult.Connect(
        Signal<CString, CString, int32_t, int64_t, CString>::Slot(this, &HttpServerTest::OnResult));

    dir_ = fs::temp_directory_path() / ("zalvo-httpserver-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "secret.txt") << "TOPSECRET";
    content_ = RandomBytes(1000, 1);
    fileId_ = PublishBytes("offer.bin", content_);
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    HttpServer::SetTimeout(Poco::Timespan(60, 0));
    fs::remove_all(dir_);
  }

  std::string PublishBytes(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    OnlineFile file;
    PublishedFileInfo info;
    info.Path = CString(path.string());
    info.Size = static_cast<int64_t>(bytes.size());
    server_->Publish(info, &file);
    return CStringToUtf8(file.Id);
  }

  void OnBegin(CString key, CString fileId) {
    events_.push_back({'b', key, fileId, 0, 0, CString()});
  }
  void OnProgress(CString key, CString fileId, int64_t sent, int64_t, int32_t) {
    events_.push_back({'p', key, fileId, 0, sent, CString()});
  }
  void OnResult(CString key, CString fileId, int32_t result, int64_t sent, CString text) {
    events_.push_back({'r', key, fileId, result, sent, text});
  }
  int Count(char kind) const {
    int n = 0;
    for (const Event& e : events_) n += e.kind == kind;
    return n;
  }
  const Event* Last(char kind) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->kind == kind) return &*it;
    return nullptr;
  }
  // What the server posted to this thread before its answers came is handled: a session
  // is begun (and reported) before any byte of its answer goes out.
  static void HandlePosted() {
    ASSERT_TRUE(FlushPosted()) << "a marker posted after the answers was not handled";
  }

  HttpServer* server_ = nullptr;
  uint16_t port_ = 0;
  fs::path dir_;
  std::string content_;
  std::string fileId_;
  std::vector<Event> events_;
};

TEST_F(HttpServerTest, Publish_FillsTheFileAndAnUnguessableId) {
  OnlineFile first, second;
  PublishedFileInfo info;
  info.Path = CString((dir_ / "secret.txt").string());
  info.Digest = u"abc";
  info.Size = 9;
  server_->Publish(info, &first);
  server_->Publish(info, &second);
  EXPECT_EQ(first.Id.GetLength(), 36);
  EXPECT_NE(first.Id, second.Id);
  EXPECT_EQ(first.Name, CString(u"secret.txt"));
  EXPECT_EQ(first.Digest, CString(u"abc"));
  EXPECT_EQ(first.Size, 9);
  const CString base = CString("http://127.0.0.1:" + std::to_string(port_) + "/");
  EXPECT_EQ(server_->GetAddress(), base);
  EXPECT_EQ(first.Url, base + u"tempfile/" + first.Id);
  server_->Publish(info, nullptr);  // nothing
}

// Each status goes out with its own reason phrase.
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 403:
      return "Forbidden";
    case 416:
      return "Requested Range Not Satisfiable";
    default:
      return "?";
  }
}

std::string StatusLine(const RawAnswer& answer) {
  return answer.Headers.substr(0, answer.Headers.find("\r\n"));
}

TEST_F(HttpServerTest, FileKeptForItsPeer_OthersGet403Forbidden) {
  ASSERT_FALSE(server_->AwaitPeer(Utf8ToCString(fileId_)).IsEmpty());
  const RawAnswer answer = Fetch(port_, "GET", "/tempfile/" + fileId_);
  EXPECT_EQ(answer.Status, 403);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 403 Forbidden");
}

// The file goes to the peer alone, whichever address fetches the ping URL first: with
// two addresses at one URL neither is served, and a new URL that only the peer fetches
// settles it; later fetches of any URL change nothing.
TEST_F(HttpServerTest, FileKeptForItsPeer_AnotherAddressAtThePingUrlNeverGetsIt) {
  const std::string peer = "127.0.0.2";
  const std::string third = "127.0.0.3";
  const struct {
    const char* name;
    std::vector<std::string> pingers;
  } cases[] = {{"third first", {third, peer}}, {"peer first", {peer, third}}};
  auto pathOf = [](const CString& url) {
    const std::string text = CStringToUtf8(url);
    return text.substr(text.find('/', 7));
  };
  // An answer, once the address's earlier connections have closed on the server's
  // side too (it limits the connections of one address).
  auto fetch = [&](const std::string& method, const std::string& path, const std::string& source) {
    RawAnswer answer;
    EXPECT_TRUE(WaitUntil(
        [&] {
          answer = Fetch(port_, method, path, "", false, source);
          return answer.Status != 0;
        },
        5000))
        << method << " " << path << " from " << source << " got no answer";
    return answer;
  };
  auto get = [&](const std::string& source) {
    return fetch("GET", "/tempfile/" + fileId_, source).Status;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CString id = Utf8ToCString(fileId_);
    const std::string first = pathOf(server_->AwaitPeer(id));
    for (const std::string& source : c.pingers) ASSERT_EQ(fetch("POST", first, source).Status, 200);
    EXPECT_EQ(server_->HasPeer(id), -1);
    EXPECT_EQ(get(third), 403);
    EXPECT_EQ(get(peer), 403);

    const std::string second = pathOf(server_->AwaitPeer(id));
    EXPECT_EQ(server_->HasPeer(id), 0);
    ASSERT_EQ(fetch("POST", second, peer).Status, 200);
    EXPECT_EQ(server_->HasPeer(id), 1);
    EXPECT_EQ(fetch("POST", second, third).Status, 200);
    EXPECT_EQ(fetch("POST", first, third).Status, 200);
    EXPECT_EQ(server_->HasPeer(id), 1);
    EXPECT_EQ(get(third), 403);
    const RawAnswer answer = fetch("GET", "/tempfile/" + fileId_, peer);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, content_);
  }
}

TEST_F(HttpServerTest, Ping_AnswersEmpty200) {
  for (const char* method : {"GET", "POST"}) {
    for (const char* path : {"/ping", "/ping/"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const RawAnswer answer = Fetch(port_, method, path);
      EXPECT_EQ(answer.Status, 200);
      EXPECT_EQ(answer.Header("Content-Length"), "0");
      EXPECT_TRUE(answer.Body.empty());
    }
  }
}

TEST_F(HttpServerTest, Serve_RangeTable) {
  struct Case {
    std::string range;
    int status;
    int64_t first;
    int64_t count;
    std::string contentRange;
  };
  const Case cases[] = {
      {"", 200, 0, 1000, ""},
      {"bytes=0-", 200, 0, 1000, ""},
      {"bytes=0-5000", 200, 0, 1000, ""},
      {"bytes=100-", 206, 100, 900, "bytes 100-999/1000"},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 416, 0, 0, ""},
      {"bytes=99999999999999999999-", 416, 0, 0, ""},
      {"bytes=500-100", 416, 0, 0, ""},
      {"lines=0-10", 416, 0, 0, ""},
      {"bytes=10", 416, 0, 0, ""},
      // Hostile ranges: an empty suffix, numbers past any size, many ranges (the first
      // counts), signs and blanks.
      {"bytes=-0", 416, 0, 0, ""},
      {"bytes=999999999999999999999-", 416, 0, 0, ""},
      {"bytes=0-999999999999999999999", 416, 0, 0, ""},
      {"bytes=-999999999999999999999", 416, 0, 0, ""},
      {"bytes=-", 416, 0, 0, ""},
      {"bytes=--5", 416, 0, 0, ""},
      {"bytes=+5-", 416, 0, 0, ""},
      {"bytes=-5000", 200, 0, 1000, ""},
      {"bytes= 10 - 19 ", 206, 10, 10, "bytes 10-19/1000"},
      {"bytes=0-0," + std::string(2000, '1') + "-", 206, 0, 1, "bytes 0-0/1000"},
      {"bytes=5-9,0-1,2-3,4-4,6-8,1-1,0-0,7-7,3-3,9-9", 206, 5, 5, "bytes 5-9/1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string header = c.range.empty() ? "" : "Range: " + c.range + "\r\n";
    const RawAnswer answer = Fetch(port_, "GET", "/tempfile/" + fileId_, header);
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 " + std::to_string(c.status) + " " + Reason(c.status));
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.count));
    EXPECT_EQ(answer.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(answer.Body,
              content_.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.count)));
  }
  int served = 0;
  for (const Case& c : cases) served += c.status != 416;
  // A served part's result follows its last byte.
  EXPECT_TRUE(WaitUntil([&] { return Count('r') >= served; }))
      << Count('r') << " results of " << served << " parts served";
  HandlePosted();
  EXPECT_EQ(Count('b'), served);
  EXPECT_EQ(Count('r'), served);  // the 416s began no session and report nothing
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(HttpServerTest, Serve_EmptyFileAnswers200WithNoBody) {
  const std::string id = PublishBytes("empty.bin", "");
  for (const char* range : {"", "Range: bytes=0-\r\n"}) {
    const RawAnswer answer = Fetch(port_, "GET", "/tempfile/" + id, range);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Length"), "0");
    EXPECT_TRUE(answer.Body.empty());
  }
}

TEST_F(HttpServerTest, Refused_OtherPathsAndIdsGet501AndNoContent) {
  const std::string other = PublishBytes("other.bin", "OTHERFILE");
  server_->Unpublish(CString(other));
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/"},
      {"GET", "/tempfile/"},
      {"GET", "/tempfile"},
      {"GET", "/tempfile/" + other},
      {"GET", "/tempfile/00000000-0000-4000-8000-000000000000"},
      {"GET", "/tempfile/../secret.txt"},
      {"GET", "/tempfile/../../../../../../etc/passwd"},
      {"GET", "/tempfile/%2e%2e%2fsecret.txt"},
      {"GET", "/tempfile/" + fileId_ + "/../secret.txt"},
      {"GET", "/tempfile/" + fileId_ + "/"},
      {"GET", "/x/tempfile/" + fileId_},
      {"GET", "/TEMPFILE/" + fileId_},
      {"GET", "/pingpong/../tempfile/" + fileId_},
      {"GET", (dir_ / "secret.txt").string()},
      {"POST", "/tempfile/" + fileId_},
      {"PUT", "/tempfile/" + fileId_},
      {"DELETE", "/ping"},
      {"GET", "http://127.0.0.1/tempfile/../secret.txt"},
      {"GET", "http://127.0.0.1"},
  };
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(method + " " + path);
    const RawAnswer answer = Fetch(port_, method, path);
    EXPECT_EQ(answer.Status, 501);
    EXPECT_EQ(answer.Body.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(answer.Body.find("OTHERFILE"), std::string::npos);
    EXPECT_EQ(answer.Body.find(content_.substr(0, 64)), std::string::npos);
  }
  HandlePosted();
  EXPECT_EQ(Count('b'), 0);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

// A peer that waits for the end of each answer before it asks again holds one
// connection at a time: in the last place its address has, it is served every time (the
// place is given back before the close of the connection reaches it).
TEST_F(HttpServerTest, OneRequestAfterAnother_InThePeersLastPlace_EachIsServed) {
  // The places held stay held while the requests go.
  HttpServer::SetTimeout(Poco::Timespan(60, 0));
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  port_ = server_->Port();
  std::vector<std::unique_ptr<RawHttpClient>> held;
  for (int i = 0; i < HttpServer::kConnectionsPerPeer - 1; ++i) {
    held.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_));
    ASSERT_TRUE(held.back()->Connected());
  }
  int refused = 0;
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) refused += Fetch(port_, "GET", "/").Status != 501;
  EXPECT_EQ(refused, 0) << "of " << kRequests << " requests one after another";
}

// A peer that opens more connections than its number at once (a client fetching many
// offered files together) is not refused: the further ones wait, each is served in
// turn as the peer's connections end, and every answer is whole.
TEST_F(HttpServerTest, MoreConnectionsThanThePeersNumber_TheOthersWaitAndAreAllServed) {
  HttpServer::SetTimeout(Poco::Timespan(60, 0));
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  port_ = server_->Port();
  // Every place of the peer is held by a connection that has not asked yet.
  std::vector<std::unique_ptr<RawHttpClient>> held;
  for (int i = 0; i < HttpServer::kConnectionsPerPeer; ++i) {
    held.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_));
    ASSERT_TRUE(held.back()->Connected());
  }
  constexpr int kMore = 10;
  std::vector<std::unique_ptr<RawHttpClient>> more;
  for (int i = 0; i < kMore; ++i) {
    more.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_));
    ASSERT_TRUE(more.back()->Connected());
    more.back()->Send("GET /tempfile/" + fileId_ +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  // The held ones ask too, and their answers free their places.
  for (auto& client : held)
    client->Send("GET /tempfile/" + fileId_ +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  for (auto& client : held) {
    bool closed = false;
    const RawAnswer answer = ParseAnswer(client->ReadAll(10000, &closed), closed);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(answer.Body == content_);
  }
  int served = 0;
  for (auto& client : more) {
    bool closed = false;
    const RawAnswer answer = ParseAnswer(client->ReadAll(10000, &closed), closed);
    served += answer.Status == 200 && answer.Body == content_;
  }
  EXPECT_EQ(served, kMore) << "of " << kMore << " connections over the peer's "
                           << HttpServer::kConnectionsPerPeer;
  ASSERT_TRUE(WaitUntil([&] { return Count('r') == kMore + HttpServer::kConnectionsPerPeer; }))
      << "results: " << Count('r');
  for (const Event& e : events_) {
    if (e.kind == 'r') {
      EXPECT_EQ(e.result, kSessionComplete);
    }
  }
  // Another address is served meanwhile as ever.
  EXPECT_EQ(Fetch(port_, "GET", "/ping", "", false, "127.0.0.5").Status, 200);
}

// A peer holds all its places with silent connections and more of its connections
// wait: when the server stops (the XMPP connection ended) the waiting ones are closed
// at once, not served later one by one by the stopped server.
TEST_F(HttpServerTest, Stop_ClosesTheConnectionsKeptWaiting) {
  HttpServer::SetTimeout(Poco::Timespan(60, 0));
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  port_ = server_->Port();
  std::vector<std::unique_ptr<RawHttpClient>> held, waiting;
  for (int i = 0; i < HttpServer::kConnectionsPerPeer; ++i) {
    held.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_));
    ASSERT_TRUE(held.back()->Connected());
  }
  for (int i = 0; i < HttpServer::kWaitingPerPeer; ++i) {
    waiting.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_));
    ASSERT_TRUE(waiting.back()->Connected());
  }
  // Taken in turn: once another address is answered, all of them have been taken.
  ASSERT_EQ(Fetch(port_, "GET", "/ping", "", false, "127.0.0.5").Status, 200);
  for (auto& client : waiting) ASSERT_FALSE(client->ClosedByPeer()) << "refused, not kept waiting";

  server_->Stop();
  int open = 0;
  EXPECT_TRUE(WaitUntil([&] {
    open = 0;
    for (auto& client : waiting) open += !client->ClosedByPeer();
    return open == 0;
  }, 5000)) << open << " of " << waiting.size() << " waiting connections still open after the stop";
}

// When the server stops, a connection kept open after its answer and one that has not
// asked yet end at once; a download in progress goes on to its end.
TEST_F(HttpServerTest, Stop_EndsConnectionsBetweenRequestsAndFinishesTheDownload) {
  HttpServer::SetTimeout(Poco::Timespan(60, 0));
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  port_ = server_->Port();
  const std::string big = RandomBytes(8 << 20, 5);
  const std::string id = PublishBytes("big.bin", big);
  RawHttpClient download("127.0.0.1", port_);
  download.Send("GET /tempfile/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string received = download.ReadSome(1 << 16, 10000);
  ASSERT_FALSE(received.empty()) << "the download did not begin";

  RawHttpClient kept("127.0.0.1", port_, "127.0.0.6");
  kept.Send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const std::string piece = kept.ReadSome(4096, 10000);
    ASSERT_FALSE(piece.empty()) << "no answer to the ping";
    answer += piece;
  }
  ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  RawHttpClient silent("127.0.0.1", port_, "127.0.0.7");
  // Taken in turn: once another address is answered, the silent one has been taken.
  ASSERT_EQ(Fetch(port_, "GET", "/ping", "", false, "127.0.0.5").Status, 200);
  ASSERT_FALSE(silent.ClosedByPeer());

  server_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return kept.ClosedByPeer() && silent.ClosedByPeer(); }, 5000))
      << "kept open: " << !kept.ClosedByPeer() << ", silent: " << !silent.ClosedByPeer();
  bool closed = false;
  received += download.ReadAll(10000, &closed);
  const RawAnswer whole = ParseAnswer(received, closed);
  EXPECT_EQ(whole.Status, 200);
  EXPECT_TRUE(whole.Body == big) << "the download in progress was cut: " << whole.Body.size();
}

// A request line or a header far over any sane length is refused with 400 and its
// reason; nothing is served and the real peer is served right after.
TEST_F(HttpServerTest, HugeRequestLineOrHeader_Gets400AndTheServerGoesOn) {
  const std::string huge(100000, 'a');
  const struct {
    const char* name;
    std::string path;
    std::string headers;
  } cases[] = {
      {"request line", "/tempfile/" + fileId_ + "?" + huge, ""},
      {"header value", "/tempfile/" + fileId_, "X-Long: " + huge + "\r\n"},
      {"header name", "/tempfile/" + fileId_, huge + ": 1\r\n"},
      {"range header", "/tempfile/" + fileId_, "Range: bytes=" + huge + "-\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer answer = Fetch(port_, "GET", c.path, c.headers);
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(answer.Body.find(content_.substr(0, 64)), std::string::npos);
  }
  const RawAnswer answer = Fetch(port_, "GET", "/tempfile/" + fileId_);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, content_);
}

TEST_F(HttpServerTest, InvalidRange_EndsTheRequestAndTheConnection) {
  RawHttpClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  // Two requests pipelined: the second must never be served after the 416.
  const std::string request =
      "GET /tempfile/" + fileId_ +
      " HTTP/1.1\r\nHost: x\r\nRange: bytes=5000-\r\nConnection: keep-alive\r\n\r\n";
  const std::string second = "GET /tempfile/" + fileId_ + " HTTP/1.1\r\nHost: x\r\n\r\n";
  client.Send(request + second);
  bool closed = false;
  const std::string raw = client.ReadAll(3000, &closed);
  const RawAnswer answer = ParseAnswer(raw, closed);
  EXPECT_EQ(answer.Status, 416) << raw;
  EXPECT_TRUE(answer.Closed) << raw;
  EXPECT_TRUE(answer.Closed);
  EXPECT_TRUE(answer.Body.empty());
  HandlePosted();
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_EQ(Count('b'), 0);
  EXPECT_EQ(Count('r'), 0);
}

TEST_F(HttpServerTest, Download_ReportsBeginThenResultOnTheUiThread) {
  const RawAnswer answer = Fetch(port_, "GET", "/tempfile/" + fileId_);
  ASSERT_EQ(answer.Body, content_);
  ASSERT_TRUE(WaitUntil([&] { return Count('r') == 1; }));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].kind, 'b');
  EXPECT_EQ(events_[0].fileId, CString(fileId_));
  EXPECT_EQ(events_[1].key, events_[0].key);
  EXPECT_EQ(events_[1].result, kSessionComplete);
  EXPECT_EQ(events_[1].bytes, 1000);
  EXPECT_TRUE(events_[1].text.IsEmpty());
  CString fileId;
  EXPECT_EQ(server_->GetSessionFileId(events_[0].key, fileId), 0);
}

TEST_F(HttpServerTest, SlowReader_GetsProgressAndUnpublishCancelsIt) {
  const std::string big = RandomBytes(48 << 20, 2);
  const std::string id = PublishBytes("big.bin", big);
  RawHttpClient client("127.0.0.1", port_);
  client.Send("GET /tempfile/" + id + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // Take a little every 50 ms so that the copy lasts beyond the first report.
  std::string got;
  for (int i = 0; i < 30 && Count('p') == 0; ++i) {
    got += client.ReadSome(65536, 1000);
    WaitUntil([] { return false; }, 50);
  }
  ASSERT_TRUE(WaitUntil([&] { return Count('p') >= 1; }, 3000));
  const Event* begin = Last('b');
  ASSERT_NE(begin, nullptr);
  CString fileId;
  EXPECT_EQ(server_->GetSessionFileId(begin->key, fileId), 1);
  EXPECT_EQ(fileId, CString(id));

  server_->Unpublish(CString(id));
  got += client.ReadAll(3000);
  ASSERT_TRUE(WaitUntil([&] { return Count('r') == 1; }, 5000));
  const Event* result = Last('r');
  EXPECT_EQ(result->result, kSessionStopped);
  EXPECT_EQ(result->text, CString(u"主动取消了传输"));
  EXPECT_LT(result->bytes, static_cast<int64_t>(big.size()));
  EXPECT_EQ(Fetch(port_, "GET", "/tempfile/" + id).Status, 501);
}

TEST_F(HttpServerTest, PeerGoesAway_EndsTheSessionAsStoppedByThePeer) {
  const std::string id = PublishBytes("big.bin", RandomBytes(32 << 20, 3));
  {
    RawHttpClient client("127.0.0.1", port_);
    client.Send("GET /tempfile/" + id + " HTTP/1.1\r\nHost: x\r\n\r\n");
    client.ReadSome(4096, 2000);
  }
  ASSERT_TRUE(WaitUntil([&] { return Count('r') == 1; }, 10000));
  EXPECT_TRUE(Last('r')->result == kSessionStopped || Last('r')->result == kSessionNetwork);
  if (Last('r')->result == kSessionStopped) {
    EXPECT_EQ(Last('r')->text, CString(u"可能是对方停止了传输"));
  }
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(HttpServerTest, Listen_OnlyOnTheGivenAddress) {
  RawHttpClient other("127.0.0.2", port_);
  EXPECT_FALSE(other.Connected());
  server_->Stop();
  RawHttpClient stopped("127.0.0.1", port_);
  EXPECT_FALSE(stopped.Connected());
  // The files stay published across a restart on a new port.
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  EXPECT_EQ(Fetch(server_->Port(), "GET", "/tempfile/" + fileId_).Body, content_);
}

// Hostile clients from other addresses hold and flood connections while the peer
// (the worker jobs, as a receiving client runs them) downloads the file.
TEST_F(HttpServerTest, Flood_SlowAndParallelClientsDoNotStopTheRealPeer) {
  const std::string big = RandomBytes(4 << 20, 4);
  const std::string id = PublishBytes("big.bin", big);
  const std::string target = "/tempfile/" + id;

  // Silent connections and half-sent requests from two attacker addresses.
  std::vector<std::unique_ptr<RawHttpClient>> slow;
  for (int i = 0; i < 200; ++i) {
    const std::string source = i % 2 ? "127.0.0.9" : "127.0.0.10";
    slow.push_back(std::make_unique<RawHttpClient>("127.0.0.1", port_, source));
    if (i % 3 == 0) slow.back()->Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nRange: by");
  }
  // 200 parallel requests of every kind from a third address.
  std::atomic<int> leaked{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 200; ++i) {
    flood.emplace_back([&, i] {
      const char* ranges[] = {"Range: bytes=-0\r\n", "Range: bytes=999999999999-\r\n",
                              "Range: bytes=9-1\r\n", ""};
      const std::string path = i % 4 == 3 ? "/tempfile/../secret.txt" : target;
      const RawAnswer answer = Fetch(port_, "GET", path, ranges[i % 4], false, "127.0.0.11", 8000);
      if (answer.Body.find("TOPSECRET") != std::string::npos) ++leaked;
      if (answer.Status != 0 && answer.Status != 416 && answer.Status != 501) ++leaked;
    });
  }

  const fs::path received = dir_ / "received.bin";
  bool done = false;
  FileJobResult result;
  auto* jobs = GetModule<IFileTransfer>();
  struct Sink {
    bool* done;
    FileJobResult* result;
    void OnDone(int32_t, const FileJobOutcome& outcome) {
      *result = *outcome.Result;
      *done = true;
    }
  } sink{&done, &result};
  const CString url = server_->GetAddress() + u"tempfile/" + CString(id);
  ASSERT_EQ(jobs->Download(u"peer", CString(received.string()), url, 0,
                           FileJobDelegate(&sink, &Sink::OnDone), 1),
            1);
  ASSERT_TRUE(WaitUntil([&] { return done; }, 20000));
  EXPECT_EQ(result.Code, kJobComplete)
      << CStringToUtf8(result.ErrorText) << " http " << result.HttpStatus;
  std::ifstream in(received, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == big);

  for (std::thread& t : flood) t.join();
  EXPECT_EQ(leaked, 0);
  slow.clear();
  // Still answering afterwards.
  EXPECT_EQ(Fetch(port_, "GET", "/ping").Status, 200);
  EXPECT_EQ(Fetch(port_, "GET", target, "Range: bytes=0-9\r\n").Body, big.substr(0, 10));
}

}  // namespace
