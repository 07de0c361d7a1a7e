// The HTTP transfer engine against the development server's file store.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "filetransfer/engine/FTManager.h"
#include "platform/base/CString.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/WaitUntil.h"

using namespace FTCONTROL;

namespace {

// Runs real uploads and downloads over HTTP and checks how each task ends, what bytes land on disk
// and which requests the server saw. One development server and its file store serve the whole
// suite; rules set on the store make it cut, stall or ignore a range for a named file. Answers
// that server would not give come from small raw servers started inside a test. Each transfer
// reports by task id to a recorder, on which the test thread waits before it checks anything. A
// rule or log belongs to the step that follows it, so both are cleared between steps.
constexpr int64_t kGiB = int64_t{1} << 30;

// The -1 marks a task whose result has not arrived. After a resume, bytes counts the whole file,
// including what was there before.
struct TaskEnd {
  int result = -1;
  int64_t bytes = 0;
  int status = 0;
  std::u16string text;
};

// Serves as listener for both directions, which is possible because task ids are shared between
// them. Callbacks arrive while the test thread waits or reads, so the four maps are touched only
// under the mutex.
class Recorder : public FTDownloadProgressListener, public FTUploadProgressListener {
 public:
  // Keeps only the latest values and wakes nobody, since no wait depends on progress.
  void OnProgress(int taskId, double speed, double fraction, int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastFraction_[taskId] = fraction;
    lastTotal_[taskId] = total;
  }
  void OnState(int taskId, int state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[taskId].push_back(state);
    }
    // Notified after the inner block has released the mutex, so a woken waiter can take it at
    // once.
    changed_.notify_all();
  }
  // This wakes nobody: WaitEnd is woken by OnState. The engine therefore has to report the result
  // before the final state; in the other order WaitEnd could sit out its whole time-out before
  // seeing the end.
  void OnResult(int taskId, int result, int64_t bytes, int httpStatus,
                const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_[taskId] = TaskEnd{result, bytes, httpStatus, text};
  }

  // Looks through the whole history, not just the latest state, so a state that has already passed
  // still counts. Returns false when the time runs out.
  bool WaitState(int taskId, int state, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (int s : states_[taskId]) {
        if (s == state) return true;
      }
      return false;
    });
  }
  // The task's end: its result and final state have both arrived.
  TaskEnd WaitEnd(int taskId, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      const auto& s = states_[taskId];
      // A task's final state has the same number as its result, so equality means both have
      // arrived. The count check comes first so that indexing ends_ does not create an empty entry
      // for a task still running.
      return ends_.count(taskId) && !s.empty() && s.back() == ends_[taskId].result;
    });
    // After a time-out this gives the result if it came without its final state, else a default
    // TaskEnd, whose result of -1 a test can tell from a real failure.
    return ends_.count(taskId) ? ends_[taskId] : TaskEnd{};
  }
  std::vector<int> States(int taskId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_[taskId];
  }
  // Returns -1 when no progress was reported; indexing alone would insert 0 and look like a real
  // fraction.
  double LastFraction(int taskId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFraction_.count(taskId) ? lastFraction_[taskId] : -1;
  }
  int64_t LastTotal(int taskId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTotal_.count(taskId) ? lastTotal_[taskId] : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::vector<int>> states_;
  std::map<int, TaskEnd> ends_;
  std::map<int, double> lastFraction_;
  std::map<int, int64_t> lastTotal_;
};

// Uploaders and downloaders are locals of the test bodies, so they are destroyed before recorder_
// and dir_. That order matters because they are handed a plain pointer to the recorder and write
// into the folder.
class FTManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(FileStoreServerOptions());
    store_ = std::make_unique<FileStore>(*server_);
    // These time-outs, 5 s to connect and 10 s to receive, apply process-wide. A test that changes
    // them has to put them back for the tests after it.
    FTTimeouts timeouts;
    timeouts.connect = Poco::Timespan(5, 0);
    timeouts.receive = Poco::Timespan(10, 0);
    FTManager::SetTimeouts(timeouts);
  }
  static void TearDownTestSuite() {
    // The store was built on the server, so it goes first.
    store_.reset();
    server_.reset();
  }
  // A rule that a test did not use up would otherwise disturb a later request for the same name.
  void TearDown() override { store_->ClearRules(); }

  // The two helpers mirror each other: a downloader's target is a local path and it is given the
  // URL, while an uploader's target is the URL and it is given the local path. Both return the
  // task id to wait on.
  int Download(FTDownloader& downloader, const std::string& url, const std::string& path,
               uint64_t offset = 0) {
    downloader.SetTarget(path);
    return downloader.Download(url, offset, &recorder_);
  }
  int Upload(FTUploader& uploader, const std::string& url, const std::string& path,
             uint64_t offset = 0) {
    uploader.SetTarget(url);
    return uploader.Upload(path, offset, &recorder_);
  }

  static std::unique_ptr<DevServer> server_;
  static std::unique_ptr<FileStore> store_;
  Recorder recorder_;
  TempDir dir_;
};

std::unique_ptr<DevServer> FTManagerTest::server_;
std::unique_ptr<FileStore> FTManagerTest::store_;

struct SizeCase {
  const char* name;
  size_t size;
};

// Size zero is the edge for the progress fraction: it has to end at 1.0 without dividing by the
// size. Ten million bytes take many reads and writes.
const SizeCase kSizes[] = {{"zero", 0}, {"one", 1}, {"tenmb", 10 * 1000 * 1000}};

TEST_F(FTManagerTest, Download_SizesEndByteIdentical) {
  FTDownloader downloader;
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, c.size + 1);
    store_->Put(std::string("dl-") + c.name, bytes);
    const std::string path = dir_.File(std::string("dl-") + c.name);
    const int id = Download(downloader, store_->Url(std::string("dl-") + c.name), path);
    const TaskEnd end = recorder_.WaitEnd(id);
    EXPECT_EQ(end.result, kFTCompleted);
    EXPECT_EQ(end.bytes, static_cast<int64_t>(c.size));
    EXPECT_EQ(end.text, u"transmission ended");
    EXPECT_EQ(Sha256File(path), Sha256(bytes));
    // The sequence is exact: with a slot free the task starts straight away, so no waiting state
    // comes first.
    EXPECT_EQ(recorder_.States(id),
              (std::vector<int>{kFTStarted, kFTAccepted, kFTMoving, kFTCompleted}));
    EXPECT_EQ(recorder_.LastFraction(id), 1.0);
  }
}

TEST_F(FTManagerTest, Upload_SizesArriveByteIdentical) {
  FTUploader uploader;
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, c.size + 7);
    const std::string path = dir_.File(std::string("up-") + c.name);
    WriteFile(path, bytes);
    const int id = Upload(uploader, store_->Url(std::string("up-") + c.name), path);
    const TaskEnd end = recorder_.WaitEnd(id);
    EXPECT_EQ(end.result, kFTCompleted);
    EXPECT_EQ(end.status, 200);
    EXPECT_EQ(end.bytes, static_cast<int64_t>(c.size));
    // For an upload the text is the server's answer, not a fixed phrase. Its reported size shows
    // that the server counted the same bytes.
    EXPECT_NE(end.text.find(u"\"size\":" + CString(std::to_string(c.size)).str()),
              std::u16string::npos);
    EXPECT_EQ(Sha256File(store_->ServerPath(std::string("up-") + c.name)), Sha256(bytes));
    EXPECT_EQ(recorder_.LastFraction(id), 1.0);
  }
}

TEST_F(FTManagerTest, Download_CutAtHalfResumesByteIdentical) {
  const size_t size = 4 * 1000 * 1000;
  const std::string bytes = RandomBytes(size, 42);
  store_->Put("cut", bytes);
  // The server stops after 2,000,000 of 4,000,000 bytes. The task ends as a size mismatch and
  // leaves those bytes on disk for the second download to continue from.
  store_->Rule("cut", "GET", "cut", size / 2);
  FTDownloader downloader;
  const std::string path = dir_.File("cut");
  const TaskEnd first = recorder_.WaitEnd(Download(downloader, store_->Url("cut"), path));
  EXPECT_EQ(first.result, kFTSizeMismatch);
  EXPECT_EQ(first.bytes, static_cast<int64_t>(size / 2));
  ASSERT_EQ(std::filesystem::file_size(path), size / 2);

  // Clearing the log here leaves just the resuming request in it, so its range header can be
  // checked by index.
  store_->ClearLog();
  const TaskEnd second =
      recorder_.WaitEnd(Download(downloader, store_->Url("cut"), path, size / 2));
  EXPECT_EQ(second.result, kFTCompleted);
  EXPECT_EQ(second.status, 206);
  // The total includes the first half, although this request brought only 2,000,000 bytes.
  EXPECT_EQ(second.bytes, static_cast<int64_t>(size));
  EXPECT_EQ(Sha256File(path), Sha256(bytes));
  Json::Value log = store_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"].asString(), "bytes=" + std::to_string(size / 2) + "-");
}

TEST_F(FTManagerTest, Upload_CutAtHalfResumesByteIdentical) {
  const size_t size = 3 * 1000 * 1000;
  const std::string bytes = RandomBytes(size, 43);
  const std::string path = dir_.File("upcut");
  WriteFile(path, bytes);
  store_->Rule("upcut", "PUT", "cut", size / 2);
  FTUploader uploader;
  const TaskEnd first = recorder_.WaitEnd(Upload(uploader, store_->Url("upcut"), path));
  // Which failure the client sees is left open; what the resume depends on is that the server kept
  // exactly 1,500,000 bytes.
  EXPECT_NE(first.result, kFTCompleted);
  ASSERT_EQ(store_->ServerSize("upcut"), static_cast<int64_t>(size / 2));

  store_->ClearLog();
  const TaskEnd second = recorder_.WaitEnd(Upload(uploader, store_->Url("upcut"), path, size / 2));
  EXPECT_EQ(second.result, kFTCompleted);
  EXPECT_EQ(Sha256File(store_->ServerPath("upcut")), Sha256(bytes));
  Json::Value log = store_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"].asString(), "bytes=" + std::to_string(size / 2) + "-");
}

// A range header on a fresh upload would mark it as a continuation, so offset 0 has to send none
// at all, not "bytes=0-".
TEST_F(FTManagerTest, Upload_OffsetZeroSendsNoRange) {
  const std::string path = dir_.File("norange");
  WriteFile(path, "abc");
  store_->ClearLog();
  FTUploader uploader;
  EXPECT_EQ(recorder_.WaitEnd(Upload(uploader, store_->Url("norange"), path)).result, kFTCompleted);
  Json::Value log = store_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["range"].isNull());
}

TEST_F(FTManagerTest, Upload_UrlEndingWithSlashGetsFileName) {
  const std::string path = dir_.File("named.bin");
  WriteFile(path, "named");
  FTUploader uploader;
  // The path ends with a slash although the URL goes on with a query, so the file name has to go
  // in before the question mark, not at the end of the text.
  const std::string url = "http://" + server_->Host() + ":" + std::to_string(server_->HttpPort()) +
                          "/plugins/rodiruvid/files/?token=" + store_->Token();
  EXPECT_EQ(recorder_.WaitEnd(Upload(uploader, url, path)).result, kFTCompleted);
  EXPECT_EQ(ReadFile(store_->ServerPath("named.bin")), "named");
}

TEST_F(FTManagerTest, Download_RangeAnsweredWith200RewritesFile) {
  const std::string bytes = RandomBytes(100000, 44);
  store_->Put("full", bytes);
  store_->Rule("full", "GET", "ignore-range");
  const std::string path = dir_.File("full");
  // Status 200 means that the body starts at byte 0. Appending it at the offset would give 130,000
  // bytes with 30,000 wrong ones in front, so the local file has to be started afresh.
  WriteFile(path, std::string(30000, 'x'));  // a partial file that is not the file's start
  FTDownloader downloader;
  const TaskEnd end = recorder_.WaitEnd(Download(downloader, store_->Url("full"), path, 30000));
  EXPECT_EQ(end.result, kFTCompleted);
  EXPECT_EQ(end.status, 200);
  EXPECT_EQ(Sha256File(path), Sha256(bytes));
}

TEST_F(FTManagerTest, Download_OffsetBeyondLocalFileResumesAtItsEnd) {
  const std::string bytes = RandomBytes(5000, 45);
  store_->Put("beyond", bytes);
  const std::string path = dir_.File("beyond");
  WriteFile(path, bytes.substr(0, 1000));
  FTDownloader downloader;
  // Asked to resume at 4000 with 1000 bytes on disk, the engine has to go on from 1000; starting
  // at 4000 would leave a hole of 3000 bytes in the file.
  const TaskEnd end = recorder_.WaitEnd(Download(downloader, store_->Url("beyond"), path, 4000));
  EXPECT_EQ(end.result, kFTCompleted);
  EXPECT_EQ(ReadFile(path), bytes);
}

// A status of 0 means that no HTTP answer was received, as with a refused connection or a scheme
// the engine does not accept.
struct FailureCase {
  const char* name;
  std::string url;  // relative to the store, or absolute
  int result;
  int status;
};

TEST_F(FTManagerTest, Download_FailuresEndWithTheirResult) {
  const std::string host = server_->Host() + ":" + std::to_string(server_->HttpPort());
  const FailureCase cases[] = {
      {"missing", store_->Url("no-such-file"), kFTFailed, 404},
      {"no token", store_->Url("dl-one", false), kFTFailed, 401},
      {"https", "https://" + host + "/plugins/rodiruvid/files/dl-one", kFTBadScheme, 0},
      {"refused", "http://127.0.0.1:1/x", kFTFailed, 0},
  };
  // The file has to exist so that the 401 case fails for its missing token alone.
  store_->Put("dl-one", "1");
  FTDownloader downloader;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("failure");
    const int id = Download(downloader, c.url, path);
    const TaskEnd end = recorder_.WaitEnd(id);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(recorder_.States(id).back(), c.result);
    if (c.result == kFTBadScheme) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(end.text.rfind(u"Error uri: ", 0), 0u);
    }
  }
}

// A download held to a size: a file of that size arrives whole; a longer one, whether
// its length is announced or the body simply runs on, fails and leaves no file.
TEST_F(FTManagerTest, Download_SizeLimit_LongerFilesFailAndLeaveNothing) {
  const std::string exact = RandomBytes(1000, 47);
  store_->Put("limit-exact", exact);
  store_->Put("limit-over", RandomBytes(1001, 48));
  HostileHttpServer endless(HostileHttpServer::Mode::kEndlessBody);
  struct Case {
    const char* name;
    std::string url;
    uint64_t limit;
    int result;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not. The endless body
  // announces no excess, so the engine has to count while it receives.
  const Case cases[] = {
      {"exactly the limit", store_->Url("limit-exact"), 1000, kFTCompleted},
      {"announced longer", store_->Url("limit-over"), 1000, kFTSizeMismatch},
      {"body without end", "http://127.0.0.1:" + std::to_string(endless.port()) + "/clip.amr", 100000,
       kFTSizeMismatch},
  };
  FTDownloader downloader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("limit-") + c.name);
    downloader.SetTarget(path);
    const int id = downloader.Download(c.url, 0, &recorder_, c.limit);
    const TaskEnd end = recorder_.WaitEnd(id, 20000);
    EXPECT_EQ(end.result, c.result);
    if (c.result == kFTCompleted) {
      EXPECT_EQ(Sha256File(path), Sha256(exact));
    } else {
      EXPECT_EQ(end.text, u"longer than allowed");
      // Unlike a cut download, whose bytes stay for a resume, an oversized one is removed.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// An upload's answer is kept as text: one that runs far past any real answer, announced
// or chunked without end in sight, fails the upload and is never kept whole.
TEST_F(FTManagerTest, Upload_AnswerLongerThanAnyRealOneFails) {
  const std::string path = dir_.File("answered.bin");
  WriteFile(path, "answered");
  struct Case {
    const char* name;
    HostileHttpServer::Mode mode;
    size_t answerBytes;
    int result;
  };
  // The long answers are 16 MiB. One announces its length, so it can be refused from the header;
  // the chunked one has to be stopped while it is being read. The 100-byte case shows that
  // chunking itself is accepted.
  const Case cases[] = {
      {"short chunked answer", HostileHttpServer::Mode::kReadThenChunked, 100, kFTCompleted},
      {"announced long answer", HostileHttpServer::Mode::kReadThenFixed, 16u << 20, kFTFailed},
      {"chunked long answer", HostileHttpServer::Mode::kReadThenChunked, 16u << 20, kFTFailed},
  };
  FTUploader uploader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(c.mode);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(std::string(c.answerBytes, '{'));
    const TaskEnd end = recorder_.WaitEnd(
        Upload(uploader, "http://127.0.0.1:" + std::to_string(peer.port()) + "/up/answered.bin", path));
    EXPECT_EQ(end.result, c.result);
    if (c.result == kFTCompleted) {
      EXPECT_EQ(end.text.size(), c.answerBytes);
    } else {
      // Compared whole: a failure here must not print megabytes of answer.
      EXPECT_TRUE(end.text == u"answer longer than allowed") << end.text.size() << " characters";
    }
  }
}

// A resumed download whose answer is a part that does not say it starts where the file
// stops (it names another start, or none) fails, and the file stays as it was.
TEST_F(FTManagerTest, Download_PartNotStartingAtTheOffsetFails) {
  // The file already holds the first 100,000 bytes, and the peer sends those same bytes again as a
  // 206 answer. Appending them would give a file of the full 200,000 bytes with the first half
  // twice, which a check of the size alone would accept.
  const std::string bytes = RandomBytes(200000, 81);
  const std::string half = bytes.substr(0, bytes.size() / 2);
  struct Case {
    const char* name;
    HostileHttpServer::Mode mode;
  };
  const Case cases[] = {
      {"another start", HostileHttpServer::Mode::kPartFromStart},
      {"no range", HostileHttpServer::Mode::kPartNoRange},
  };
  FTDownloader downloader;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(c.mode);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(half);
    const std::string path = dir_.File("elsewhere-" + std::to_string(++n));
    WriteFile(path, half);
    const TaskEnd end = recorder_.WaitEnd(
        Download(downloader, "http://127.0.0.1:" + std::to_string(peer.port()) + "/whole.bin", path,
                 half.size()));
    EXPECT_EQ(end.result, kFTFailed);
    EXPECT_EQ(end.status, 206);
    EXPECT_EQ(Sha256File(path), Sha256(half));
  }
}

// Answers a hostile server may give a download: each ends, and as a failure (what came
// of a cut body stays for a resume, as with any cut).
// A body of no announced length, ended by closing the connection, arrives whole.
TEST_F(FTManagerTest, Download_BodyEndedByClosing_ArrivesWhole) {
  const std::string body = RandomBytes(5000, 61);
  HostileHttpServer peer(HostileHttpServer::Mode::kRaw);
  ASSERT_TRUE(peer.ok());
  // With neither a length nor chunks, the close of the connection is the only sign that the body
  // is over.
  peer.SetBody("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body);
  FTDownloader downloader;
  const std::string path = dir_.File("closed");
  const TaskEnd end = recorder_.WaitEnd(
      Download(downloader, "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin", path));
  EXPECT_EQ(end.result, kFTCompleted);
  EXPECT_EQ(end.bytes, static_cast<int64_t>(body.size()));
  EXPECT_EQ(Sha256File(path), Sha256(body));
}

// Answers of no announced length, each ended by the peer one way or another: only an
// orderly close ends a whole body; a reset or a length contradicted by chunks never
// counts as a whole file.
TEST_F(FTManagerTest, Download_BodyOfNoLength_EndsWholeOnlyAtAnOrderlyClose) {
  const std::string body = RandomBytes(5000, 63);
  struct Case {
    const char* name;
    std::string raw;
    bool reset;
    bool whole;
    std::string file;  // the whole file's bytes, when whole
  } cases[] = {
      {"reset mid-way", "HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 3000), true, false, ""},
      {"HTTP/1.1 kept alive", "HTTP/1.1 200 OK\r\n\r\n" + body, false, true, body},
      {"empty", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, true, ""},
      {"length and chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" +
           body + "\r\n0\r\n\r\n",
       false, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes send the same raw text; they differ in how the connection ends, and a reset means
    // that bytes may be missing.
    HostileHttpServer peer(c.reset ? HostileHttpServer::Mode::kRawThenReset
                                   : HostileHttpServer::Mode::kRaw);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(c.raw);
    FTDownloader downloader;
    const std::string path = dir_.File("noLength-" + std::to_string(++n));
    const TaskEnd end = recorder_.WaitEnd(
        Download(downloader, "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin", path));
    if (c.whole) {
      EXPECT_EQ(end.result, kFTCompleted);
      EXPECT_EQ(end.bytes, static_cast<int64_t>(c.file.size()));
      EXPECT_EQ(Sha256File(path), Sha256(c.file));
    } else {
      EXPECT_NE(end.result, kFTCompleted);
    }
  }
}

TEST_F(FTManagerTest, Download_HostileAnswersFail) {
  struct Case {
    const char* name;
    std::string raw;
  };
  // The chunk size of twenty f digits needs 80 bits and so overflows a 64-bit count. The last case
  // sends one full chunk of 5000 bytes but not the zero-size chunk that ends a chunked body. The
  // redirect to itself ends only if the engine bounds how many it follows.
  const Case cases[] = {
      {"header of 100000 characters",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100000, 'a') + "\r\nContent-Length: 2\r\n\r\nab"},
      {"redirect to a file URL", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                                 "Content-Length: 0\r\n\r\n"},
      {"redirect to itself for ever", "HTTP/1.1 302 Found\r\nLocation: /again\r\n"
                                      "Content-Length: 0\r\n\r\n"},
      {"length larger than the body, then cut",
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x')},
      {"huge chunk size, then cut",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n" +
           std::string(5000, 'x')},
      {"chunked body without its end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + std::string(5000, 'x') +
           "\r\n"},
  };
  FTDownloader downloader;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(HostileHttpServer::Mode::kRaw);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(c.raw);
    const std::string path = dir_.File("hostile-" + std::to_string(++n));
    const TaskEnd end = recorder_.WaitEnd(
        Download(downloader, "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin", path));
    EXPECT_NE(end.result, kFTCompleted);
    // WaitEnd gives -1 after its time-out, which also differs from kFTCompleted. Without this line
    // a download that hangs would pass as a failed one.
    EXPECT_NE(end.result, -1) << "never ended";
  }
}

TEST_F(FTManagerTest, Cancel_StalledDownloadReturnsAtOnceAndKeepsPartialFile) {
  const std::string bytes = RandomBytes(1000000, 46);
  store_->Put("stall", bytes);
  store_->Rule("stall", "GET", "stall", 300000);
  FTDownloader downloader;
  const std::string path = dir_.File("stall");
  const int id = Download(downloader, store_->Url("stall"), path);
  ASSERT_TRUE(recorder_.WaitState(id, kFTMoving));
  // The stall has set in: all the server sent is in, but for what the streams' buffers
  // may still hold.
  ASSERT_TRUE(WaitUntil([&] {
    // The error-code form is needed because the file may not exist yet on the first polls; the
    // other form would throw.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return !error && size >= 300000 - 32768;
  })) << "the bytes before the stall were not written within 15 s";
  const auto before = std::chrono::steady_clock::now();
  downloader.Cancel(id);
  const auto cancelMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
  // The receive time-out is 10 s, so a cancel that merely waited for the blocked read to give up
  // would break this bound.
  EXPECT_LT(cancelMs, 1000);
  const TaskEnd end = recorder_.WaitEnd(id, 3000);
  EXPECT_EQ(end.result, kFTCancelled);
  EXPECT_GT(end.bytes, 0);
  // The reported count has to match the file on disk, since a later resume uses such a count as
  // its offset.
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(end.bytes));
}

// A download's own stall bound: a server that stops sending half-way ends it there (cut
// short, its bytes kept) after that time, not after the process-wide receive time-out.
TEST_F(FTManagerTest, Download_StallLimit_AStallHalfWayFailsAfterIt) {
  const FTTimeouts suiteWait = FTManager::Timeouts();
  // The destructor puts the time-outs back even when an ASSERT leaves the test early; otherwise
  // the 600 s wait would carry over into later tests.
  struct Restore {
    FTTimeouts timeouts;
    ~Restore() { FTManager::SetTimeouts(timeouts); }
  } restore{suiteWait};
  FTTimeouts longWait = suiteWait;
  longWait.receive = Poco::Timespan(600, 0);
  FTManager::SetTimeouts(longWait);
  const std::string bytes = RandomBytes(600000, 49);
  store_->Put("stall-limit", bytes);
  store_->Rule("stall-limit", "GET", "stall", 300000);
  FTDownloader downloader;
  const std::string path = dir_.File("stall-limit");
  downloader.SetTarget(path);
  // The 0 after the recorder sets no size limit, and 1000 is the task's own stall bound.
  const int id = downloader.Download(store_->Url("stall-limit"), 0, &recorder_, 0, 1000);
  ASSERT_TRUE(recorder_.WaitState(id, kFTMoving));
  // Far below the process-wide time-out: only the task's own bound ends it.
  const TaskEnd end = recorder_.WaitEnd(id, 60000);
  ASSERT_EQ(end.result, kFTSizeMismatch) << "the stalled download did not end within 60 s";
  EXPECT_GE(end.bytes, 300000 - 32768) << "the bytes before the stall";
  EXPECT_LT(end.bytes, 600000);
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(path, error), static_cast<uintmax_t>(end.bytes));
}

TEST_F(FTManagerTest, Queue_SixthWaitsThenStartsWhenOneEnds) {
  store_->Put("slow", RandomBytes(100000, 47));
  // The rule covers five requests, enough to hold all five slots. The sixth request is served
  // normally, so that task can finish once it gets a slot.
  store_->Rule("slow", "GET", "stall", 1000, 5);
  FTDownloader downloader(5);
  std::vector<int> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(Download(downloader, store_->Url("slow"), dir_.File("slow" + std::to_string(i))));
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(recorder_.WaitState(ids[i], kFTMoving));
  EXPECT_EQ(recorder_.States(ids[5]), std::vector<int>{kFTWaiting});
  // Running tasks are not counted as pending, only the one still in the queue.
  EXPECT_EQ(downloader.PendingCount(), 1);
  // Cancelling a running task has to hand its slot on; with the other four still stalled, nothing
  // else lets the sixth begin.
  downloader.Cancel(ids[0]);
  EXPECT_EQ(recorder_.WaitEnd(ids[5]).result, kFTCompleted);
  EXPECT_EQ(recorder_.States(ids[5]).front(), kFTWaiting);
  for (int i = 1; i < 5; ++i) downloader.Cancel(ids[i]);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(recorder_.WaitEnd(ids[i]).result, kFTCancelled);
}

TEST_F(FTManagerTest, Queue_FiveFailuresDoNotStallTheSixth) {
  FTDownloader downloader(5);
  for (int i = 0; i < 5; ++i) {
    const int id = Download(downloader, store_->Url("gone"), dir_.File("gone"));
    EXPECT_EQ(recorder_.WaitEnd(id).status, 404);
  }
  store_->Put("after", "after");
  const int sixth = Download(downloader, store_->Url("after"), dir_.File("after"));
  EXPECT_EQ(recorder_.WaitEnd(sixth).result, kFTCompleted);
  // Five failures on five slots: had even one not given its slot back, the count would be off, and
  // with all five lost the sixth would begin as waiting instead of started.
  EXPECT_EQ(recorder_.States(sixth).front(), kFTStarted);
}

TEST_F(FTManagerTest, Cancel_PendingTaskStillEnds) {
  store_->Put("hold", RandomBytes(10000, 48));
  store_->Rule("hold", "GET", "stall", 100, 1);
  FTDownloader downloader(1);
  const int running = Download(downloader, store_->Url("hold"), dir_.File("hold0"));
  const int waiting = Download(downloader, store_->Url("hold"), dir_.File("hold1"));
  // The running task has to reach the stall before the cancel below, so that the second is certain
  // to be still queued and the single slot occupied.
  ASSERT_TRUE(recorder_.WaitState(running, kFTMoving));
  downloader.Cancel(waiting);
  EXPECT_EQ(recorder_.WaitEnd(waiting, 1000).result, kFTCancelled);
  // The queued task goes from waiting straight to cancelled, with no started state between. It
  // still reports an end, so whoever waits for it is released.
  EXPECT_EQ(recorder_.States(waiting), (std::vector<int>{kFTWaiting, kFTCancelled}));
  downloader.Cancel(running);
  EXPECT_EQ(recorder_.WaitEnd(running).result, kFTCancelled);
}

TEST_F(FTManagerTest, TaskIds_RiseAcrossManagers) {
  FTDownloader downloader;
  FTUploader uploader;
  // An https address is refused for its scheme, so these tasks need no server. The ids have to
  // come from one counter for uploads and downloads, because a listener shared by both tells tasks
  // apart by id alone.
  const int a = Download(downloader, "https://x/", dir_.File("ids"));
  const int b = Upload(uploader, "https://x/", dir_.File("ids"));
  const int c = Download(downloader, "https://x/", dir_.File("ids"));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  recorder_.WaitEnd(c);
}

// Offsets and totals beyond 4 GiB, with sparse files on both sides (no disk needed).
TEST_F(FTManagerTest, Download_ResumeBeyond4GiB) {
  // The size is 4 GiB + 1 MiB, and the resume starts at exactly 4 GiB. Held in 32 bits that offset
  // would become 0, and the download would start over; only the last 1 MiB should travel.
  const int64_t size = 4 * kGiB + (1 << 20);
  store_->CreateSparse("big-down", size);
  const std::string path = dir_.File("big-down");
  WriteFile(path, "");
  std::filesystem::resize_file(path, 4 * kGiB);
  FTDownloader downloader;
  store_->ClearLog();
  const int id = Download(downloader, store_->Url("big-down"), path, 4 * kGiB);
  const TaskEnd end = recorder_.WaitEnd(id);
  EXPECT_EQ(end.result, kFTCompleted);
  EXPECT_EQ(end.bytes, size);
  EXPECT_EQ(recorder_.LastTotal(id), size);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), size);
  EXPECT_EQ(store_->Log()[0]["range"].asString(), "bytes=4294967296-");
}

TEST_F(FTManagerTest, Upload_ResumeBeyond4GiB) {
  const int64_t size = 4 * kGiB + (1 << 20);
  // The server already holds 4 GiB, so its final size shows that the remaining 1 MiB was added at
  // the end rather than written from the start.
  store_->CreateSparse("big-up", 4 * kGiB);
  const std::string path = dir_.File("big-up");
  WriteFile(path, "");
  std::filesystem::resize_file(path, size);
  FTUploader uploader;
  const int id = Upload(uploader, store_->Url("big-up"), path, 4 * kGiB);
  const TaskEnd end = recorder_.WaitEnd(id);
  EXPECT_EQ(end.result, kFTCompleted);
  EXPECT_EQ(end.bytes, size);
  EXPECT_EQ(store_->ServerSize("big-up"), size);
}

// A whole 5 GiB file each way; needs about 15 GB of disk, so it runs when
// ZALVO_BIG_TRANSFER_TEST=1.
TEST_F(FTManagerTest, BigFile_5GiBBothWays) {
  if (!std::getenv("ZALVO_BIG_TRANSFER_TEST")) GTEST_SKIP() << "set ZALVO_BIG_TRANSFER_TEST=1";
  const int64_t size = 5 * kGiB;
  const std::string source = dir_.File("five");
  {
    // Sparse with a few marked blocks, so a misplaced byte changes the digest.
    WriteFile(source, "");
    std::filesystem::resize_file(source, size);
    // Opened for reading as well as writing, because a stream opened for writing alone would
    // truncate the file to nothing.
    std::fstream out(source, std::ios::binary | std::ios::in | std::ios::out);
    // The marks sit where offsets tend to go wrong: at the start, across the 2 GiB boundary of
    // signed 32-bit values, just past 4 GiB, and in the last eight bytes of the file.
    for (int64_t at : {int64_t{0}, 2 * kGiB - 1, 4 * kGiB + 3, size - 8}) {
      out.seekp(at);
      out.write("ZALVO!!!", 8);
    }
  }
  FTUploader uploader;
  // The wait is 1,200,000 ms, or 20 minutes, for each direction.
  EXPECT_EQ(recorder_.WaitEnd(Upload(uploader, store_->Url("five"), source), 1200000).result,
            kFTCompleted);
  FTDownloader downloader;
  const std::string target = dir_.File("five-back");
  EXPECT_EQ(recorder_.WaitEnd(Download(downloader, store_->Url("five"), target), 1200000).result,
            kFTCompleted);
  EXPECT_EQ(Sha256File(target), Sha256File(source));
  // Frees the server's copy now instead of keeping 5 GiB on disk until the suite ends.
  store_->Delete("five");
}

}  // namespace
