// The HTTP/FTP transfer utility against real servers on loopback.
#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cti/FileTransfer.h"
#include "tests/support/CaseName.h"
#include "tests/support/DevServer.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Records what a transfer reports, so a test can block until a task ends and then check the whole
// sequence of its states. Callbacks may come on a thread other than the test's, so they store
// under the mutex and the waiting side sleeps on the condition variable. One object can serve
// several tasks: states are kept per task id, while debug text and the last progress figures are
// shared.
class Progress : public WY::FileTransferProgressListener, public WY::FileTransferDebugInfoListener {
 public:
  void OnProgress(int taskId, int state, double done, double unused, unsigned int total) override {
    std::lock_guard<std::mutex> lock(m_);
    states_[taskId].push_back(state);
    // Only state 2 updates the progress figures, so those of the last progress report are still
    // there after the final state has come.
    if (state == 2) lastDone_ = done;
    if (state == 2) lastTotal_ = total;
    cv_.notify_all();
  }
  void OnDebugInfo(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_);
    debug_ += text;
  }
  // The final state of the task (3, 4 or 5), -1 on time-out.
  int Final(int taskId, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_);
    int result = -1;
    // The predicate is tested before the first sleep, so a task that has already ended returns at
    // once. An id that never reports gets an empty list from the map, never meets the condition
    // and gives -1 at the time-out.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      auto& s = states_[taskId];
      if (!s.empty() && s.back() >= 3) result = s.back();
      return result != -1;
    });
    return result;
  }
  std::vector<int> States(int taskId) {
    std::lock_guard<std::mutex> lock(m_);
    // An id that has reported nothing gives an empty vector, not an error.
    return states_[taskId];
  }
  std::string Debug() {
    std::lock_guard<std::mutex> lock(m_);
    return debug_;
  }
  double lastDone_ = 0;
  unsigned lastTotal_ = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, std::vector<int>> states_;
  std::string debug_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps the bytes of Content exactly, since they include line feeds, carriage returns
// and zeros.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Makes the same n bytes on each call, so the serving side and the checking side can build them
// separately. Byte i is (i * 31 + 7) mod 256: 7, 38, 69 and so on. As 31 is odd, the pattern
// repeats only after 256 bytes, so a lost or shifted block shows up in a comparison.
std::string Content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

// A folder that lives as long as the object. The process id keeps parallel test processes apart
// and the counter separates folders within one process, so the first is named telvano-transfer-,
// the id, then -1.
struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("telvano-transfer-" + std::to_string(getpid()) + "-" + std::to_string(++n))) {
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code is used because an exception must not leave a destructor; a
    // failed removal is ignored.
    fs::remove_all(path, ec);
  }
  // Ends in a slash, the form in which the tests pass a local folder to the downloader.
  std::string Dir() const { return path.string() + "/"; }
  fs::path path;
  static inline int n = 0;
};

// ---- an HTTP peer of the test's own: redirects, answers without a length -------

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  // Chooses the answer from the path alone and keeps no state, so each request stands by itself
  // and the redirect count has to travel in the URL.
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
    const std::string uri = req.getURI();
    if (uri.rfind("/r/", 0) == 0) {  // /r/N redirects N times before the file
      const int n = std::stoi(uri.substr(3));
      // Each hop lowers the number: /r/4 leads to /r/3, /r/2, /r/1 and then the file, which makes
      // exactly four redirects.
      resp.redirect(n > 1 ? "/r/" + std::to_string(n - 1) : "/files/data.bin", Poco::Net::HTTPResponse::HTTP_FOUND);
      return;
    }
    if (uri == "/https") {
      resp.redirect("https://127.0.0.1/files/data.bin", Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY);
      return;
    }
    if (uri == "/chunked/data.bin") {
      // Chunked encoding sends the body without a Content-Length header, so the client can't learn
      // the size beforehand.
      resp.setChunkedTransferEncoding(true);
      resp.send() << Content(5000);
      return;
    }
    if (uri == "/missing") {
      resp.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
      resp.setContentLength(0);
      resp.send();
      return;
    }
    resp.setContentLength(20000);
    resp.send() << Content(20000);  // any other path: its last segment names the file
  }
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  // Poco deletes the handler after the request, so each call must return a new one.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override { return new Handler; }
};

class HttpPeer {
 public:
  // Port 0 lets the system choose a free port, which Url reads back from the socket. The socket
  // member is declared first because the server is built from it. The server takes ownership of
  // the factory and the parameters.
  HttpPeer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)), server_(new Factory, socket_, new Poco::Net::HTTPServerParams) {
    server_.start();
  }
  // Passing true also aborts connections still being served, so the destructor doesn't wait for a
  // client to hang up.
  ~HttpPeer() { server_.stopAll(true); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(socket_.address().port()) + path; }

 private:
  Poco::Net::ServerSocket socket_;
  Poco::Net::HTTPServer server_;
};

// ---- pyftpdlib --------------------------------------------------------------------

class FtpServer {
 public:
  // Starts the server script as a child process and reads its port from the first line of its
  // output. That read blocks until the line comes, so the port is known once the constructor
  // returns. With no line the port is 0.
  explicit FtpServer(const std::string& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {FTP_SERVER_SCRIPT, root, "tv", "tvpass"};
    args.insert(args.end(), extra.begin(), extra.end());
    Poco::Pipe out;
    handle_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch("/usr/bin/python3", args, nullptr, &out, nullptr));
    Poco::PipeInputStream in(out);
    std::string line;
    std::getline(in, line);
    port_ = std::atoi(line.c_str());
  }
  ~FtpServer() {
    // Killing a process that has already gone can throw, and nothing may escape a destructor. The
    // wait reaps the child so that it doesn't stay as a zombie.
    try {
      Poco::Process::kill(*handle_);
      handle_->wait();
    } catch (...) {
    }
  }
  // The default user and password are those given to the script at launch; a test passes others to
  // have the login refused.
  std::string Url(const std::string& path, const std::string& userInfo = "tv:tvpass") const {
    return "ftp://" + userInfo + "@127.0.0.1:" + std::to_string(port_) + path;
  }
  int Port() const { return port_; }

 private:
  std::unique_ptr<Poco::ProcessHandle> handle_;
  int port_ = 0;
};

}  // namespace

// An unsupported scheme ends the task before any work: 5 is its only state, with no 0 before it.
TEST(Transfer_Scheme, OtherThanFtpOrHttpReportsFive) {
  Progress p;
  WY::Downloader d;
  const int id = d.StartGet("gopher://127.0.0.1/x", &p, &p);
  EXPECT_EQ(p.Final(id), 5);
  EXPECT_EQ(p.States(id), std::vector<int>{5});
  EXPECT_EQ(p.Debug(), "Error uri: gopher://127.0.0.1/x\r\n");
}

TEST(Transfer_HttpStore, PutThenGetRoundTrip) {
  DevServer server;
  // Separate folders, so the file compared after the download can't be the one that was uploaded.
  TempDir up, down;
  const std::string data = Content(100000);
  WriteFile(up.path / "report.bin", data);
  Progress p;
  WY::Uploader u;
  u.SetRemoteDir(server.WebDavUrl() + "cti/");  // a folder: the local name is appended
  const int put = u.StartPut((up.path / "report.bin").string(), &p, &p);
  ASSERT_EQ(p.Final(put), 4) << p.Debug();
  bool stored = false;
  // The check needs both the path and the full size, so an upload cut short doesn't count as
  // stored.
  for (const auto& upl : server.Uploads()) stored = stored || (upl.path.find("/cti/report.bin") != std::string::npos && upl.size == 100000);
  EXPECT_TRUE(stored);
  EXPECT_EQ(p.States(put).front(), 0);
  EXPECT_DOUBLE_EQ(p.lastDone_, 1.0);

  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int get = d.StartGet(server.WebDavUrl() + "cti/report.bin", &p, &p);
  ASSERT_EQ(p.Final(get), 4) << p.Debug();
  EXPECT_EQ(ReadFile(down.path / "report.bin"), data);
  EXPECT_EQ(p.lastTotal_, 100000u);
}

TEST(Transfer_HttpStore, RefusedPutAndMissingFileAreFailures) {
  DevServer server;
  TempDir up, down;
  WriteFile(up.path / "a.txt", "hello");
  server.SetHttpFailure("/plugins/rodiruvid/webdav/refused", 500);
  Progress p;
  WY::Uploader u;
  u.SetRemoteDir(server.WebDavUrl() + "refused/");
  const int put = u.StartPut((up.path / "a.txt").string(), &p, &p);
  EXPECT_EQ(p.Final(put), 3);

  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  // Nothing was stored under this path. Besides the failure state, the test requires that no local
  // file remains.
  const int get = d.StartGet(server.WebDavUrl() + "nothing/here.bin", &p, &p);
  EXPECT_EQ(p.Final(get), 3);
  EXPECT_FALSE(fs::exists(down.path / "here.bin"));
}

// Pins the redirect limit from both sides: the fourth redirect is still followed, the fifth ends
// the task with state 3.
TEST(Transfer_HttpGet, FourRedirectsSucceedFiveFail) {
  HttpPeer peer;
  TempDir down;
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int ok = d.StartGet(peer.Url("/r/4"), &p, &p);
  ASSERT_EQ(p.Final(ok), 4) << p.Debug();
  EXPECT_EQ(ReadFile(down.path / "data.bin"), Content(20000));
  const int tooMany = d.StartGet(peer.Url("/r/5"), &p, &p);
  EXPECT_EQ(p.Final(tooMany), 3);
  EXPECT_NE(p.Debug().find("Too many redirects"), std::string::npos) << p.Debug();
  // A redirect to https ends in 3, a failed transfer, and not in the 5 given for an unsupported
  // scheme in the starting URL.
  const int https = d.StartGet(peer.Url("/https"), &p, &p);
  EXPECT_EQ(p.Final(https), 3);
  const int missing = d.StartGet(peer.Url("/missing"), &p, &p);
  EXPECT_EQ(p.Final(missing), 3);
  EXPECT_NE(p.Debug().find("Not Found"), std::string::npos);
}

TEST(Transfer_HttpGet, NoContentLengthIsASizeErrorAndTheFileIsRemoved) {
  HttpPeer peer;
  TempDir down;
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int id = d.StartGet(peer.Url("/chunked/data.bin"), &p, &p);
  EXPECT_EQ(p.Final(id), 3);
  EXPECT_NE(p.Debug().find("File size error! \r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(down.path / "data.bin"));
}

// Each path ends in a last segment that is no ordinary file name once decoded: %2E is a dot, %5C a
// backslash and %2F a slash, so %2E%2E becomes the parent folder. The task may refuse the name or
// store it as a plain file, but must write nothing outside the inner folder.
TEST(Transfer_HttpGet, FileNameNeverLeavesTheTargetFolder) {
  HttpPeer peer;
  TempDir root;
  const fs::path inner = root.path / "inner";
  fs::create_directories(inner);
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(inner.string() + "/");
  for (const std::string path : {"/dl/%2E%2E", "/dl/..", "/dl/", "/dl/a%5C..%5Cb", "/dl/x%2F..%2F..%2Fescaped"}) {
    const int id = d.StartGet(peer.Url(path), &p, &p);
    const int final = p.Final(id);
    if (final == 4) {
      // Allowed only when the name stayed a plain file inside the folder.
      for (const auto& e : fs::directory_iterator(inner)) EXPECT_TRUE(e.is_regular_file()) << path;
    } else {
      EXPECT_EQ(final, 3) << path;
    }
  }
  // Debug text gathers over the whole loop, so this asks that at least one of the names was
  // refused with this message.
  EXPECT_NE(p.Debug().find("Bad file name"), std::string::npos) << p.Debug();
  // Nothing was written beside or above the target folder.
  for (const auto& e : fs::directory_iterator(root.path)) EXPECT_EQ(e.path(), inner);
}

TEST(Transfer_Ftp, GetReportsEveryStepAndCopiesTheFile) {
  TempDir root, down;
  fs::create_directories(root.path / "sub");
  WriteFile(root.path / "sub" / "file.bin", Content(30000));
  FtpServer ftp(root.path.string());
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int id = d.StartGet(ftp.Url("/sub/file.bin"), &p, &p);
  ASSERT_EQ(p.Final(id), 4) << p.Debug();
  EXPECT_EQ(ReadFile(down.path / "file.bin"), Content(30000));
  const auto states = p.States(id);
  // State 2 may be reported many times, so only the first three states and the last one are fixed.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], 0);
  EXPECT_EQ(states[1], 1);
  EXPECT_EQ(states[2], 2);
  EXPECT_EQ(states.back(), 4);
  const std::string debug = p.Debug();
  EXPECT_NE(debug.find("username:tv\r\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Path:/sub/file.bin\r\n"), std::string::npos) << debug;
  // 213 is the FTP reply code for a file status, here followed by the size of 30000 bytes.
  EXPECT_NE(debug.find("GetFileSize: 213 30000\r\n"), std::string::npos) << debug;
}

// In an FTP URL, type=d asks for a directory listing, so the local file holds text that mentions
// the entry and not the entry's own bytes.
TEST(Transfer_Ftp, TypeDListsTheEntry) {
  TempDir root, down;
  fs::create_directories(root.path / "sub");
  WriteFile(root.path / "sub" / "file.bin", Content(100));
  FtpServer ftp(root.path.string());
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int id = d.StartGet(ftp.Url("/sub/file.bin;type=d"), &p, &p);
  ASSERT_EQ(p.Final(id), 4) << p.Debug();
  EXPECT_NE(ReadFile(down.path / "file.bin").find("file.bin"), std::string::npos);
  // Writes to the same local name as the listing did. The exact comparison proves that the old
  // text was replaced, not appended to.
  const int typeI = d.StartGet(ftp.Url("/sub/file.bin;type=i"), &p, &p);
  ASSERT_EQ(p.Final(typeI), 4) << p.Debug();
  EXPECT_EQ(ReadFile(down.path / "file.bin"), Content(100));
}

TEST(Transfer_Ftp, ShortFileIsRemovedAndFails) {
  TempDir root, down;
  WriteFile(root.path / "short.bin", Content(1000));
  // The extra arguments go to the server script. The test depends on the announced size differing
  // from the 1000 bytes that are really sent.
  FtpServer ftp(root.path.string(), {"--size-lies", "1024"});
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int id = d.StartGet(ftp.Url("/short.bin"), &p, &p);
  EXPECT_EQ(p.Final(id), 3);
  EXPECT_NE(p.Debug().find("File size error! \r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(down.path / "short.bin"));
}

TEST(Transfer_Ftp, PutStoresUnderTheLocalName) {
  TempDir root, up;
  fs::create_directories(root.path / "upload");
  WriteFile(up.path / "notes.txt", Content(12345));
  FtpServer ftp(root.path.string());
  Progress p;
  WY::Uploader u;
  u.SetRemoteDir(ftp.Url("/upload/"));
  const int id = u.StartPut((up.path / "notes.txt").string(), &p, &p);
  ASSERT_EQ(p.Final(id), 4) << p.Debug();
  EXPECT_EQ(ReadFile(root.path / "upload" / "notes.txt"), Content(12345));
}

// Two different failures, a refused login and a name that decodes to the parent folder, both end
// in state 3 and leave the local folder empty.
TEST(Transfer_Ftp, WrongPasswordAndEscapingNamesFail) {
  TempDir root, down;
  fs::create_directories(root.path / "sub");
  WriteFile(root.path / "sub" / "f.bin", "x");
  FtpServer ftp(root.path.string());
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const int bad = d.StartGet(ftp.Url("/sub/f.bin", "tv:wrong"), &p, &p);
  EXPECT_EQ(p.Final(bad), 3);
  const int up = d.StartGet(ftp.Url("/sub/%2E%2E"), &p, &p);
  EXPECT_EQ(p.Final(up), 3);
  EXPECT_TRUE(fs::is_empty(down.path));
}

// An ended task stays findable until Cancel removes it. The unsupported scheme lets tasks end
// without a server.
TEST(Transfer_Manager, CancelOfAnEndedTaskAndDestructionWait) {
  Progress p;
  auto d = std::make_unique<WY::Downloader>();
  const int id = d->StartGet("bad://x", &p, &p);
  EXPECT_EQ(p.Final(id), 5);
  EXPECT_NE(d->FindTask(id), nullptr);
  d->Cancel(id);
  EXPECT_EQ(d->FindTask(id), nullptr);
  d->Cancel(12345);  // unknown: nothing
  const int second = d->StartGet("bad://y", &p, &p);
  // The copy outlives the original, which deletes its tasks in the reset below, so it must not
  // hold on to them.
  WY::Downloader copy(*d);  // a copy owns none of the tasks
  EXPECT_EQ(copy.FindTask(second), nullptr);
  d.reset();  // waits for the task and deletes it
  // The recorder was declared before the downloader and outlives it, so the result can still be
  // read after the reset.
  EXPECT_EQ(p.Final(second), 5);
}

namespace {

// A server that accepts and then stalls: silent, or one byte of a long answer.
struct StallCase {
  const char* name;
  const char* scheme;
  std::string answer;  // written once the request (if any) has come; empty: nothing
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StallCase. Failure messages then show the case name.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Transfer_Cancel : public ::testing::TestWithParam<StallCase> {};

}  // namespace

// Cancelling (as the caller's thread does, often the UI's) a transfer that waits on a
// stalled server returns at once, and the transfer ends as failed.
TEST_P(Transfer_Cancel, AStalledServerDoesNotHoldTheCaller) {
  const StallCase& c = GetParam();
  TempDir down;
  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  Progress p;
  WY::Downloader d;
  d.SetLocalDir(down.Dir());
  const std::string url =
      std::string(c.scheme) + "://tv:tvpass@127.0.0.1:" + std::to_string(server.address().port()) + "/data.bin";
  const int id = d.StartGet(url, &p, &p);
  // A listening socket becomes readable when a connection is pending. The five-second limit makes
  // a transfer that never connects a failure instead of a hang in accept.
  ASSERT_TRUE(server.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) << "the transfer did not connect";
  Poco::Net::StreamSocket conn = server.acceptConnection();
  // With an empty answer the connection is simply held open and nothing is read or sent, which
  // leaves the client waiting.
  if (!c.answer.empty()) {
    std::string request;
    char buf[4096];
    // The request may arrive in pieces, so reading goes on to the blank line that ends the HTTP
    // headers. Five seconds without data, or a closed connection, ends the loop and the check
    // below fails.
    while (request.find("\r\n\r\n") == std::string::npos &&
           conn.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) {
      const int n = conn.receiveBytes(buf, sizeof(buf));
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(request.find("\r\n\r\n"), std::string::npos) << "no request came";
    conn.sendBytes(c.answer.data(), static_cast<int>(c.answer.size()));
  }
  std::atomic<bool> returned{false};
  // Cancel runs on its own thread so that a blocking call shows up as a time-out here and doesn't
  // hang the test.
  std::thread caller([&] {
    d.Cancel(id);
    returned = true;
  });
  const bool prompt = WaitUntil([&] { return returned.load(); }, 10000);
  if (!prompt) conn.close();  // lets the transfer's wait end so the thread can be joined
  // The join has to come before the ASSERT, which returns from the function on failure: destroying
  // a thread that is still joinable would terminate the program.
  caller.join();
  ASSERT_TRUE(prompt) << "Cancel waited for the stalled server";
  // Read directly, without waiting through Final: the end state must already be recorded when
  // Cancel returns.
  const std::vector<int> states = p.States(id);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), 3);
  // Matters most for the case that received one byte of the body: no partial file may stay behind.
  EXPECT_TRUE(fs::is_empty(down.path));
}

// The cases stall at different points: after the request, within the body (1 of 100000 bytes), and
// before any command, since an FTP client first waits for the server's greeting. The FTP answer
// must stay empty because the test would otherwise wait for an HTTP request.
INSTANTIATE_TEST_SUITE_P(
    Stalls, Transfer_Cancel,
    ::testing::Values(StallCase{"HttpSilentAfterTheRequest", "http", ""},
                      StallCase{"HttpOneByteOfALongAnswer", "http",
                                "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nX"},
                      StallCase{"FtpNoGreeting", "ftp", ""}),
    CaseName());
