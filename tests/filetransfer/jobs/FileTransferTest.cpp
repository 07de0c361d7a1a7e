// Worker HTTP jobs against the development server's file store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "platform/base/TextConv.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace {

// Runs upload, download and request jobs through the real module registry and checks how each one
// ends. The peer is either one development server shared by the whole suite, whose store can be
// told to cut, stall or ignore a range, or a hostile server made for a single case that sends a
// chosen bad answer. A test starts a job with a user value, waits until an outcome is recorded
// under that value, then compares the code, the HTTP status and the bytes on disk. Modules are
// built anew for each test while server and store live on, so rules set on the store have to be
// cleared in between.
struct Done {
  // The tests see 0 for success and -1 for failure, so 99 matches neither: a record that no job
  // filled in fails both kinds of check.
  int32_t code = 99;
  FileJobResult result;
};

// Collects outcomes by the user value given when a job was started, so several jobs can share one
// delegate and still be told apart.
class Completions {
 public:
  void OnDone(int32_t userValue, const FileJobOutcome& outcome) {
    // The result is copied out of the outcome, so a test can read it after this callback has
    // returned.
    done_[userValue] = Done{outcome.Code, *outcome.Result};
  }
  bool Has(int32_t userValue) const { return done_.count(userValue) != 0; }
  // Indexing the map inserts a default record for an unknown value, after which Has would answer
  // true for a job that never ended. Wait on Has before calling this.
  const Done& Get(int32_t userValue) { return done_[userValue]; }
  // The delegate carries the address of this object, so the collector has to outlive every job
  // that was given one.
  FileJobDelegate Delegate() { return FileJobDelegate(this, &Completions::OnDone); }

 private:
  std::map<int32_t, Done> done_;
};

class FileTransferTest : public ::testing::Test {
 protected:
  // Server and store are started once for the suite, and the transfer timeout is set here too, to
  // 10 seconds. The test waits are mostly 20 or 30 seconds, so a job that runs into this timeout
  // can still report its failure before the test gives up on it.
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(FileStoreServerOptions());
    store_ = std::make_unique<FileStore>(*server_);
    FileTransfer::SetTimeout(Poco::Timespan(10, 0));
  }
  // The store was built on a reference to the server, so it goes first.
  static void TearDownTestSuite() {
    store_.reset();
    server_.reset();
  }
  // The registry is emptied before registering, so nothing from an earlier test is found in place
  // of the two modules registered here.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IFileTransfer, FileTransfer>();
    InitAllModules();
    // Tests start jobs straight away, so this holds them back until both expected threads are
    // known to the dispatcher.
    ASSERT_TRUE(WaitUntil([] { return CTrdDispatcher::Existing()->RegisteredThreadCount() == 2; }));
    jobs_ = GetModule<IFileTransfer>();
    jobs_->OnFinished.Connect(
        Signal<CString, const FileJobResult&>::Slot(this, &FileTransferTest::OnFinished));
  }
  // The store is shared by the suite, so a cut or stall rule left behind could strike a later
  // test. The modules are shut down here, while completions_ and finished_ still exist, because
  // delegates and the signal's slot point into this fixture; gtest destroys the fixture only after
  // TearDown.
  void TearDown() override {
    store_->ClearRules();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // A second way to learn of an end, keyed by job id instead of user value. It keeps only the
  // code, and a later job with the same id overwrites it.
  void OnFinished(CString id, const FileJobResult& result) { finished_[id] = result.Code; }

  // Starts an upload, which must be accepted with 1, and waits up to 30 seconds for its end. The
  // checks are EXPECT because gtest's ASSERT macros need a function returning void; after a
  // timeout the caller gets the default record with code 99 and fails on that.
  Done RunUpload(const std::string& id, const std::string& path, const std::string& url,
                 int64_t offset = 0) {
    const int32_t user = ++user_;
    EXPECT_EQ(jobs_->Upload(CString(id), CString(path), CString(url), offset,
                            completions_.Delegate(), user),
              1);
    EXPECT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000));
    return completions_.Get(user);
  }
  // The download twin of RunUpload. A non-zero offset asks for the rest of a file whose first
  // bytes are already at the path.
  Done RunDownload(const std::string& id, const std::string& path, const std::string& url,
                   int64_t offset = 0) {
    const int32_t user = ++user_;
    EXPECT_EQ(jobs_->Download(CString(id), CString(path), CString(url), offset,
                              completions_.Delegate(), user),
              1);
    EXPECT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000));
    return completions_.Get(user);
  }

  static std::unique_ptr<DevServer> server_;
  static std::unique_ptr<FileStore> store_;
  IFileTransfer* jobs_ = nullptr;
  Completions completions_;
  std::map<CString, int32_t> finished_;
  // Incremented before use, so the helpers hand out 1, 2, 3 and so on, starting again in each test
  // because the fixture is new. Tests that pick their own values use 500 and above to stay clear
  // of these.
  int32_t user_ = 0;
  TempDir dir_;
};

std::unique_ptr<DevServer> FileTransferTest::server_;
std::unique_ptr<FileStore> FileTransferTest::store_;

// An empty file and a single byte cover the edges; ten million bytes cannot pass in one small read
// or write.
const size_t kJobSizes[] = {0, 1, 10 * 1000 * 1000};

TEST_F(FileTransferTest, UploadThenDownload_SizesByteIdentical) {
  for (size_t size : kJobSizes) {
    SCOPED_TRACE(size);
    const std::string name = "job" + std::to_string(size);
    const std::string bytes = RandomBytes(size, size + 3);
    WriteFile(dir_.File(name), bytes);
    const Done up = RunUpload(name, dir_.File(name), store_->Url(name));
    EXPECT_EQ(up.code, 0);
    EXPECT_EQ(up.result.Code, kJobComplete);
    EXPECT_EQ(up.result.HttpStatus, 200);
    EXPECT_EQ(up.result.Bytes, static_cast<int64_t>(size));
    // Find gives -1 when the text is absent, so this requires the key to be somewhere in the
    // server's answer.
    EXPECT_NE(up.result.AnswerText.Find(u"\"downloadURL\""), -1);
    EXPECT_EQ(finished_[CString(name)], kJobComplete);

    const Done down = RunDownload(name, dir_.File(name + ".back"), store_->Url(name));
    EXPECT_EQ(down.code, 0);
    EXPECT_EQ(Sha256File(dir_.File(name + ".back")), Sha256(bytes));
  }
  // Finished jobs must leave the table. The count is asked of the concrete class, hence the cast.
  EXPECT_EQ(static_cast<FileTransfer*>(jobs_)->JobCount(), 0u);
}

TEST_F(FileTransferTest, Upload_RefusedByServerIsFailure) {
  WriteFile(dir_.File("refused"), "refused");
  server_->SetHttpFailure("/plugins/rodiruvid/files/refused", 500, 1);
  const Done up = RunUpload("refused", dir_.File("refused"), store_->Url("refused"));
  // The outer code only says that the job failed; the result's own Code tells what kind of failure
  // it was, and HttpStatus keeps what the server answered.
  EXPECT_EQ(up.code, -1);
  EXPECT_EQ(up.result.Code, kJobNetwork);
  EXPECT_EQ(up.result.HttpStatus, 500);
}

TEST_F(FileTransferTest, Download_ErrorBodyNeverWrittenIntoFile) {
  const std::string path = dir_.File("missing");
  WriteFile(path, "kept");
  // The offset of 4 is the length of "kept", so this is a resume that would append. If the body of
  // the 404 were treated as file data, it would land right behind those four bytes.
  const Done down = RunDownload("missing", path, store_->Url("no-such-file"), 4);
  EXPECT_EQ(down.code, -1);
  EXPECT_EQ(down.result.HttpStatus, 404);
  EXPECT_EQ(down.result.Code, kJobNetwork);
  EXPECT_EQ(ReadFile(path), "kept");
}

TEST_F(FileTransferTest, Download_CutAtHalfResumesByteIdentical) {
  const size_t size = 2 * 1000 * 1000;
  const std::string bytes = RandomBytes(size, 77);
  store_->Put("jobcut", bytes);
  store_->Rule("jobcut", "GET", "cut", size / 2);
  const std::string path = dir_.File("jobcut");
  const Done first = RunDownload("jobcut", path, store_->Url("jobcut"));
  EXPECT_EQ(first.code, -1);
  EXPECT_EQ(first.result.Code, kJobCutShort);
  EXPECT_EQ(first.result.Bytes, static_cast<int64_t>(size / 2));
  // The second run takes its offset from the byte count the first one reported, 1000000 here. That
  // count therefore has to match what is really on disk: a larger one would leave a gap and a
  // smaller one would misplace the rest.
  const Done second = RunDownload("jobcut", path, store_->Url("jobcut"), first.result.Bytes);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.result.HttpStatus, 206);
  EXPECT_EQ(Sha256File(path), Sha256(bytes));
}

// A resumed download whose answer is a part that does not say it starts where the file
// stops (it names another start, or none): it would be written in the wrong place, so it
// fails and what was there stays as it was.
TEST_F(FileTransferTest, Download_PartNotStartingAtTheOffsetFails) {
  const std::string bytes = RandomBytes(200000, 79);
  // Half of 200000 bytes is on disk, so every case resumes at offset 100000, and the peer sends
  // those same first 100000 bytes again. Appending them would double the file; the hash of the
  // untouched half shows that nothing was written.
  const std::string half = bytes.substr(0, bytes.size() / 2);
  struct Case {
    const char* name;
    bool offered;
    HostileHttpServer::Mode mode;
  };
  const Case cases[] = {
      {"plain, another start", false, HostileHttpServer::Mode::kPartFromStart},
      {"offered, another start", true, HostileHttpServer::Mode::kPartFromStart},
      {"plain, no range", false, HostileHttpServer::Mode::kPartNoRange},
      {"offered, no range", true, HostileHttpServer::Mode::kPartNoRange},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(c.mode);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(half);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/whole.bin";
    const std::string path = dir_.File("elsewhere-" + std::to_string(++n));
    // An offered download collects its bytes under the name with ".part" added, so the earlier
    // half has to be placed there for a resume. A plain download writes straight to its final
    // name.
    const std::string written = c.offered ? path + ".part" : path;
    WriteFile(written, half);
    const int32_t user = ++user_;
    const CString id("elsewhere-" + std::to_string(n));
    if (c.offered) {
      OfferedFile offered;
      offered.Size = static_cast<int64_t>(bytes.size());
      ASSERT_EQ(jobs_->DownloadOffered(id, CString(path), CString(url),
                                       static_cast<int64_t>(half.size()), offered,
                                       completions_.Delegate(), user),
                1);
    } else {
      ASSERT_EQ(jobs_->Download(id, CString(path), CString(url), static_cast<int64_t>(half.size()),
                                completions_.Delegate(), user),
                1);
    }
    ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000));
    const Done& done = completions_.Get(user);
    EXPECT_EQ(done.code, -1);
    EXPECT_EQ(done.result.Code, kJobNetwork);
    // The status alone looks like a proper partial answer, so the failure has to come from
    // checking where the part says it starts.
    EXPECT_EQ(done.result.HttpStatus, 206);
    EXPECT_EQ(Sha256File(written), Sha256(half));
    // For a plain download the path is the half file itself and does exist, so only the offered
    // cases are held to this.
    EXPECT_FALSE(c.offered && std::filesystem::exists(path));
  }
}

// Answers a hostile server may give a download, plain or offered: each ends as a failure,
// and an offered file never takes its name.
TEST_F(FileTransferTest, Download_HostileAnswersFail) {
  // The third answer announces 100000 bytes and sends 5000. The fourth gives a chunk size of
  // twenty hex digits, 80 bits, more than a 64-bit integer holds. The fifth sends one complete
  // chunk, 1388 in hex being 5000, but never the zero-sized chunk that ends a chunked body.
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100000, 'a') + "\r\nContent-Length: 2\r\n\r\nab",
      "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n" +
          std::string(5000, 'x'),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + std::string(5000, 'x') +
          "\r\n",
  };
  int n = 0;
  for (const std::string& raw : cases) {
    for (const bool offered : {false, true}) {
      // The number is taken before the increment below and grows with every inner pass, so it is
      // not the index of the answer: halve it and round down to get that. "7 offered" is answer 3,
      // saved as hostile-8.
      SCOPED_TRACE(std::to_string(n) + (offered ? " offered" : " plain"));
      HostileHttpServer peer(HostileHttpServer::Mode::kRaw);
      ASSERT_TRUE(peer.ok());
      peer.SetBody(raw);
      const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin";
      const std::string name = "hostile-" + std::to_string(++n);
      const std::string path = dir_.File(name);
      const int32_t user = ++user_;
      if (offered) {
        OfferedFile offer;
        // This equals the length announced by the third answer, so that case cannot fail for
        // disagreeing with the offer, only for the bytes that never come.
        offer.Size = 100000;
        ASSERT_EQ(jobs_->DownloadOffered(CString(name), CString(path), CString(url), 0, offer,
                                         completions_.Delegate(), user),
                  1);
      } else {
        ASSERT_EQ(jobs_->Download(CString(name), CString(path), CString(url), 0,
                                  completions_.Delegate(), user),
                  1);
      }
      ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000)) << "never ended";
      EXPECT_EQ(completions_.Get(user).code, -1);
      // A plain download may leave what it received under the final name, so its file is not
      // checked.
      EXPECT_FALSE(offered && std::filesystem::exists(path));
    }
  }
}

TEST_F(FileTransferTest, Upload_CutAtHalfResumesByteIdentical) {
  const size_t size = 2 * 1000 * 1000;
  const std::string bytes = RandomBytes(size, 78);
  const std::string path = dir_.File("jobupcut");
  WriteFile(path, bytes);
  store_->Rule("jobupcut", "POST", "cut", size / 2);
  const Done first = RunUpload("jobupcut", path, store_->Url("jobupcut"));
  EXPECT_EQ(first.code, -1);
  // The resume point is asked of the server, because bytes the client has sent are not necessarily
  // bytes the server has stored.
  const int64_t held = store_->ServerSize("jobupcut");
  // An ASSERT, since going on from a wrong offset would make the second upload's result
  // meaningless.
  ASSERT_EQ(held, static_cast<int64_t>(size / 2));
  const Done second = RunUpload("jobupcut", path, store_->Url("jobupcut"), held);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(Sha256File(store_->ServerPath("jobupcut")), Sha256(bytes));
}

TEST_F(FileTransferTest, Download_RangeAnsweredWith200StartsFileAgain) {
  const std::string bytes = RandomBytes(300000, 79);
  store_->Put("job200", bytes);
  store_->Rule("job200", "GET", "ignore-range");
  const std::string path = dir_.File("job200");
  // The old 100000 bytes are all 'x' so that any left over would show. With the range ignored, the
  // server sends all 300000 bytes; appending them would give 400000, so the job has to start over
  // at byte 0.
  WriteFile(path, std::string(100000, 'x'));
  const Done down = RunDownload("job200", path, store_->Url("job200"), 100000);
  EXPECT_EQ(down.code, 0);
  EXPECT_EQ(down.result.HttpStatus, 200);
  EXPECT_EQ(Sha256File(path), Sha256(bytes));
}

// The peer sends 200000 of the 1000000 bytes and then goes quiet, which leaves the job waiting on
// the network at the moment it is cancelled.
TEST_F(FileTransferTest, Cancel_StalledDownloadCompletesAtOnceKeepingPartialFile) {
  store_->Put("jobstall", RandomBytes(1000000, 80));
  store_->Rule("jobstall", "GET", "stall", 200000);
  const std::string path = dir_.File("jobstall");
  ASSERT_EQ(jobs_->Download(u"jobstall", CString(path), CString(store_->Url("jobstall")), 0,
                            completions_.Delegate(), 500),
            1);
  // The stall has set in: all the server sent is in, but for what the streams' buffers
  // may still hold.
  ASSERT_TRUE(WaitUntil(
      [&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) >= 200000 - 32768; }))
      << "the bytes before the stall were not written within 15 s";
  EXPECT_EQ(jobs_->Cancel(u"jobstall"), 1);
  // Two seconds is well under the 10 second transfer timeout, so a cancel that merely let the
  // stalled read time out would fail here.
  ASSERT_TRUE(WaitUntil([&] { return completions_.Has(500); }, 2000));
  EXPECT_EQ(completions_.Get(500).code, -1);
  EXPECT_EQ(completions_.Get(500).result.Code, kJobCancelled);
  // By the time the end is reported, buffered bytes must have reached the file, so that the
  // reported count can serve as the offset of a later resume.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)),
            completions_.Get(500).result.Bytes);
}

// The two calls follow each other without a wait, so that the first job still holds the id. How
// the first one ends is not checked, only that it does.
TEST_F(FileTransferTest, Upload_SameIdWhileRunningIsRefused) {
  WriteFile(dir_.File("twice"), RandomBytes(1000, 81));
  store_->Rule("twice", "POST", "cut", 10);
  ASSERT_EQ(jobs_->Upload(u"twice", CString(dir_.File("twice")), CString(store_->Url("twice")), 0,
                          completions_.Delegate(), 600),
            1);
  EXPECT_EQ(jobs_->Upload(u"twice", CString(dir_.File("twice")), CString(store_->Url("twice")), 0,
                          completions_.Delegate(), 601),
            0);
  ASSERT_TRUE(WaitUntil([&] { return completions_.Has(600); }));
  // A refused call returns 0 and must not call its delegate either; otherwise a caller would be
  // told twice. It is looked at after the first job's end, to give a stray callback time to show
  // up.
  EXPECT_FALSE(completions_.Has(601));
}

TEST_F(FileTransferTest, Upload_LocalFileProblemsEndBeforeAnyRequest) {
  WriteFile(dir_.File("ten"), "0123456789");
  // Earlier tests use the same store, so its log is emptied first; the count of 0 at the end then
  // speaks for this test alone.
  store_->ClearLog();
  // With ten bytes in the file, offset 10 leaves nothing to send, and this counts as a local file
  // error, not as an empty upload that succeeds.
  const Done atEnd = RunUpload("ten", dir_.File("ten"), store_->Url("ten"), 10);
  EXPECT_EQ(atEnd.result.Code, kJobLocalFile);
  // The text is compared exactly, down to the trailing space.
  EXPECT_EQ(atEnd.result.ErrorText, CString(u"Offset(10) >= Total(10) "));
  const Done missing = RunUpload("none", dir_.File("none"), store_->Url("none"));
  EXPECT_EQ(missing.result.Code, kJobLocalFile);
  EXPECT_EQ(store_->Log().size(), 0u);
}

// The jobs run one after another, each under its own id. If a failed job kept hold of something
// the next one needs, the sixth would not get through.
TEST_F(FileTransferTest, Download_FiveFailuresThenTheSixthCompletes) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RunDownload("fail" + std::to_string(i), dir_.File("fail"), store_->Url("gone")).code,
              -1);
  }
  store_->Put("sixth", "sixth");
  EXPECT_EQ(RunDownload("sixth", dir_.File("sixth"), store_->Url("sixth")).code, 0);
  EXPECT_EQ(ReadFile(dir_.File("sixth")), "sixth");
}

TEST_F(FileTransferTest, Request_ReadsWholeBody) {
  store_->Put("req", "whole body");
  const CString id = jobs_->Request(CString(store_->Url("req")), completions_.Delegate(), 700);
  // A request takes no id from the caller but returns one it made; 36 characters is the length of
  // a UUID written with hyphens.
  EXPECT_EQ(id.GetLength(), 36);
  ASSERT_TRUE(WaitUntil([&] { return completions_.Has(700); }));
  EXPECT_EQ(completions_.Get(700).result.AnswerText, CString(u"whole body"));
}

// Answers kept as text (an upload's, a request's) are short: one far longer, announced or
// chunked on and on, fails and is never kept whole; a short one still arrives.
// A body of no announced length, ended by closing the connection, arrives whole, with
// or without a bound above its size.
TEST_F(FileTransferTest, Download_BodyEndedByClosing_ArrivesWhole) {
  const std::string body = RandomBytes(5000, 61);
  // A bound of 0 means that no limit applies; 100000 is a limit the 5000 bytes stay under.
  for (const int64_t bound : {int64_t{0}, int64_t{100000}}) {
    SCOPED_TRACE(bound ? "bounded" : "unbounded");
    HostileHttpServer peer(HostileHttpServer::Mode::kRaw);
    ASSERT_TRUE(peer.ok());
    peer.SetBody("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin";
    const std::string name = "closed-" + std::to_string(bound);
    const std::string path = dir_.File(name);
    const int32_t user = ++user_;
    ASSERT_EQ(jobs_->Download(CString(name), CString(path), CString(url), 0,
                              completions_.Delegate(), user, bound),
              1);
    ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000)) << "never ended";
    EXPECT_EQ(completions_.Get(user).result.Code, kJobComplete);
    EXPECT_EQ(completions_.Get(user).code, 0);
    EXPECT_EQ(Sha256File(path), Sha256(body));
  }
}

// Answers of no announced length, each ended by the peer one way or another: only an
// orderly close ends a whole body; a reset, a bound passed, or a length contradicted
// by chunks never counts as a whole file.
TEST_F(FileTransferTest, Download_BodyOfNoLength_EndsWholeOnlyAtAnOrderlyClose) {
  const std::string body = RandomBytes(5000, 63);
  // The bound is inclusive: 5000 bytes pass under a bound of 5000 and fail under 4999. In the last
  // row the chunks are well formed, 1388 in hex being all 5000 bytes followed by the closing zero
  // chunk, so the only thing wrong is the Content-Length of 10 beside them.
  struct Case {
    const char* name;
    std::string raw;
    bool reset;
    int64_t bound;
    bool whole;
    std::string file;  // the whole file's bytes, when whole
  } cases[] = {
      {"reset mid-way", "HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 3000), true, 0, false, ""},
      {"reset after a bounded part", "HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 3000), true,
       100000, false, ""},
      {"over the bound", "HTTP/1.0 200 OK\r\n\r\n" + body, false, 4999, false, ""},
      {"at the bound", "HTTP/1.0 200 OK\r\n\r\n" + body, false, 5000, true, body},
      {"HTTP/1.1 kept alive", "HTTP/1.1 200 OK\r\n\r\n" + body, false, 0, true, body},
      {"empty", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, 0, true, ""},
      {"length and chunks", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1388\r\n" + body + "\r\n0\r\n\r\n", false, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(c.reset ? HostileHttpServer::Mode::kRawThenReset
                                   : HostileHttpServer::Mode::kRaw);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(c.raw);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin";
    // Reads the counter before the increment two lines down, so the file name carries the same
    // number as the job's user value.
    const std::string name = "noLength-" + std::to_string(user_ + 1);
    const std::string path = dir_.File(name);
    const int32_t user = ++user_;
    ASSERT_EQ(jobs_->Download(CString(name), CString(path), CString(url), 0,
                              completions_.Delegate(), user, c.bound),
              1);
    ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000)) << "never ended";
    if (c.whole) {
      EXPECT_EQ(completions_.Get(user).result.Code, kJobComplete);
      EXPECT_EQ(completions_.Get(user).code, 0);
      // For the empty body this compares with the hash of no bytes, so a file of length 0 counts
      // as whole.
      EXPECT_EQ(Sha256File(path), Sha256(c.file));
    } else {
      // The rows fail for different reasons, so only the absence of success is required.
      EXPECT_NE(completions_.Get(user).result.Code, kJobComplete);
      EXPECT_EQ(completions_.Get(user).code, -1);
    }
  }
}

TEST_F(FileTransferTest, AnswersLongerThanAnyRealOneFail) {
  WriteFile(dir_.File("answered"), "answered");
  // Long answers are 16u << 20, or 16777216 bytes; short ones are 100. Each size limit is tried
  // with a length announced up front and with chunks, where it can only be noticed while reading.
  // An overlong answer ends an upload as kJobNetwork but a request as kJobOther.
  struct Case {
    const char* name;
    bool upload;
    HostileHttpServer::Mode mode;
    size_t answerBytes;
    int32_t code;
  };
  const Case cases[] = {
      {"upload short chunked", true, HostileHttpServer::Mode::kReadThenChunked, 100, kJobComplete},
      {"upload announced long", true, HostileHttpServer::Mode::kReadThenFixed, 16u << 20,
       kJobNetwork},
      {"upload chunked long", true, HostileHttpServer::Mode::kReadThenChunked, 16u << 20,
       kJobNetwork},
      {"request short", false, HostileHttpServer::Mode::kReadThenFixed, 100, kJobComplete},
      {"request announced long", false, HostileHttpServer::Mode::kReadThenFixed, 16u << 20,
       kJobOther},
      {"request chunked long", false, HostileHttpServer::Mode::kReadThenChunked, 16u << 20,
       kJobOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer peer(c.mode);
    ASSERT_TRUE(peer.ok());
    peer.SetBody(std::string(c.answerBytes, '{'));
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/answered";
    Done done;
    if (c.upload) {
      done = RunUpload(std::string("answer-") + c.name, dir_.File("answered"), url);
    } else {
      const int32_t user = ++user_;
      // Request gives back an id instead of 1, so an empty string is its sign of refusal.
      ASSERT_FALSE(jobs_->Request(CString(url), completions_.Delegate(), user).IsEmpty());
      ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 30000));
      done = completions_.Get(user);
    }
    EXPECT_EQ(done.result.Code, c.code);
    if (c.code == kJobComplete) {
      EXPECT_EQ(done.code, 0);
      // The body is plain ASCII, so each byte becomes one character and the two lengths can be
      // compared.
      EXPECT_EQ(done.result.AnswerText.GetLength(), static_cast<int>(c.answerBytes));
    } else {
      EXPECT_EQ(done.code, -1);
      // A failed job hands on none of the answer, not even the part that fitted.
      EXPECT_TRUE(done.result.AnswerText.IsEmpty());
    }
  }
}

TEST_F(FileTransferTest, DownloadOffered_AnEndlessBodyStopsAtTheOfferedSizeAndFails) {
  HostileHttpServer endless(HostileHttpServer::Mode::kEndlessBody);
  ASSERT_TRUE(endless.ok());
  OfferedFile offered;
  offered.Size = 100000;
  const std::string path = dir_.File("endless.bin");
  ASSERT_EQ(jobs_->DownloadOffered(u"endless", CString(path),
                                   CString("http://127.0.0.1:" + std::to_string(endless.port()) +
                                           "/x"),
                                   0, offered, completions_.Delegate(), 800),
            1);
  ASSERT_TRUE(WaitUntil([&] { return completions_.Has(800); }, 20000));
  EXPECT_EQ(completions_.Get(800).code, -1);
  EXPECT_EQ(completions_.Get(800).result.Code, kJobOther);
  // The count stops exactly at the offered size, so nothing beyond it is counted even though the
  // peer keeps sending.
  EXPECT_EQ(completions_.Get(800).result.Bytes, 100000);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The partial file is removed as well, so a later attempt cannot resume from bytes of a body
  // that broke its offer.
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// A plain download held to a size: a file of that size arrives whole; a longer one,
// whether its length is announced or the body runs on, fails and leaves no file.
TEST_F(FileTransferTest, Download_HeldToASize_LongerFilesFailAndLeaveNothing) {
  const std::string exact = RandomBytes(1000, 49);
  store_->Put("bound-exact", exact);
  store_->Put("bound-over", RandomBytes(300006, 50));
  HostileHttpServer endless(HostileHttpServer::Mode::kEndlessBody);
  ASSERT_TRUE(endless.ok());
  struct Case {
    const char* name;
    std::string url;
    // The largest size still accepted: the 1000 byte file passes with 1000, while the second row's
    // 300006 bytes exceed the same limit.
    int64_t maxBytes;
    int32_t code;
  };
  const Case cases[] = {
      {"exactly the bound", store_->Url("bound-exact"), 1000, kJobComplete},
      {"announced longer", store_->Url("bound-over"), 1000, kJobOther},
      {"body without end", "http://127.0.0.1:" + std::to_string(endless.port()) + "/clip.amr", 100000,
       kJobOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("bound-") + c.name);
    const int32_t user = ++user_;
    ASSERT_EQ(jobs_->Download(CString(std::string("bound-") + c.name), CString(path), CString(c.url), 0,
                              completions_.Delegate(), user, c.maxBytes),
              1);
    ASSERT_TRUE(WaitUntil([&] { return completions_.Has(user); }, 20000));
    const Done& done = completions_.Get(user);
    EXPECT_EQ(done.result.Code, c.code);
    if (c.code == kJobComplete) {
      EXPECT_EQ(Sha256File(path), Sha256(exact));
    } else {
      // Both ways of being too long give the same text, whether the excess was announced or met
      // while reading.
      EXPECT_EQ(CStringToUtf8(done.result.ErrorText), "Longer than allowed");
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(FileTransferTest, DownloadOffered_WholeFileTakesItsNameOnlyAtTheEnd) {
  const std::string bytes = RandomBytes(300000, 31);
  store_->Put("offered", bytes);
  // A local copy of the same bytes, written only so that the digest for the offer can be computed
  // from a file.
  WriteFile(dir_.File("same"), bytes);
  OfferedFile offered;
  offered.Size = static_cast<int64_t>(bytes.size());
  offered.Digest = ComputeFileDigest(CString(dir_.File("same")), nullptr);
  const std::string path = dir_.File("offered.bin");
  // A part left by an earlier attempt is taken up from its end.
  WriteFile(path + ".part", bytes.substr(0, 1000));
  store_->ClearLog();
  ASSERT_EQ(jobs_->DownloadOffered(u"offered", CString(path), CString(store_->Url("offered")), 1000,
                                   offered, completions_.Delegate(), 801),
            1);
  ASSERT_TRUE(WaitUntil([&] { return completions_.Has(801); }, 20000));
  EXPECT_EQ(completions_.Get(801).code, 0);
  // The first 1000 bytes come from the earlier part and the rest from the server, so equality
  // proves that the two were joined at the right place.
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // The log was emptied just before the job, so entry 0 is its first request. A value of 1000
  // shows that the server was asked for the remainder and not for the whole file again.
  EXPECT_EQ(store_->Log()[0]["first"].asInt64(), 1000);
}

}  // namespace
