// The transfer window: engine reports carried to the UI thread as messages
// 10001-10003, records, queued and direct transfers, against the file store.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "filetransfer/window/CTrans_FileTransfer.h"
#include "platform/base/MessageWindow.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

// Runs transfers through the window against a file store on a local server and judges each one by
// the states it reports. The server and store serve the whole suite, while the window is
// initialised and released around each test. OnState files every reported state under the
// transfer's id and, at kTransEnded, queries the result on the spot, since a later query finds
// nothing. A test therefore starts a transfer, waits with Ended, and only then compares the
// recorded maps.
class CTrans_FileTransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(FileStoreServerOptions());
    store_ = std::make_unique<FileStore>(*server_);
    FTCONTROL::FTTimeouts timeouts;
    timeouts.connect = Poco::Timespan(5, 0);
    timeouts.receive = Poco::Timespan(10, 0);
    // Set once for the suite, before a test can start a transfer: 5 seconds to connect, 10 to
    // receive.
    FTCONTROL::FTManager::SetTimeouts(timeouts);
  }
  static void TearDownTestSuite() {
    // The store was built on the server, so it goes first.
    store_.reset();
    server_.reset();
  }
  void SetUp() override {
    window_ = CTrans_FileTransfer::Instance();
    window_->Init();
    trans_ = window_;
    trans_->OnStateChanged.Connect(
        Signal<CString, int32_t>::Slot(this, &CTrans_FileTransferTest::OnState));
  }
  void TearDown() override {
    // The store outlives the test, so rules left in it would carry over to the next one.
    store_->ClearRules();
    window_->Release();
  }
  void OnState(CString id, int32_t state) {
    states_[id].push_back(state);
    if (state == kTransEnded) {
      TransQueryResult result;
      // A refused query is recorded as -1, which keeps it apart from an id that never ended and
      // has no entry.
      queriedDuringEnd_[id] = trans_->Query(id, result) ? result.Result : -1;
      endText_[id] = result.Text;
      endStatus_[id] = result.HttpStatus;
    }
  }
  bool Ended(const CString& id) {
    // Indexing creates an empty list for an id not yet reported, so emptiness is checked before
    // back().
    return WaitUntil([&] { return !states_[id].empty() && states_[id].back() == kTransEnded; },
                     20000);
  }

  static std::unique_ptr<DevServer> server_;
  static std::unique_ptr<FileStore> store_;
  CTrans_FileTransfer* window_ = nullptr;
  // Same object as window_, seen through the interface that starts, cancels and queries transfers.
  ITrans_FileTransfer* trans_ = nullptr;
  std::map<CString, std::vector<int32_t>> states_;
  std::map<CString, int32_t> queriedDuringEnd_;
  std::map<CString, CString> endText_;
  std::map<CString, int32_t> endStatus_;
  TempDir dir_;
};

std::unique_ptr<DevServer> CTrans_FileTransferTest::server_;
std::unique_ptr<FileStore> CTrans_FileTransferTest::store_;

TEST_F(CTrans_FileTransferTest, Init_CreatesHiddenWindowTimerWnd) {
  EXPECT_EQ(FindWindow(u"", u"TimerWnd"), window_->GetSafeHwnd());
}

TEST_F(CTrans_FileTransferTest, Download_FiresStagesAndQueryAnswersOnlyDuringEnd) {
  const std::string bytes = RandomBytes(200000, 90);
  store_->Put("win", bytes);
  ASSERT_EQ(trans_->Download(u"t1", CString(dir_.File("win")), CString(store_->Url("win")), 0, 1),
            1);
  ASSERT_TRUE(Ended(u"t1"));
  EXPECT_EQ(states_[u"t1"], (std::vector<int32_t>{kTransConnecting, kTransMoving, kTransEnded}));
  EXPECT_EQ(queriedDuringEnd_[u"t1"], kTransSuccess);
  EXPECT_EQ(endText_[u"t1"], CString(u"transmission ended"));
  // 206 is HTTP's Partial Content, so even a download from offset 0 is expected to be answered as
  // a range.
  EXPECT_EQ(endStatus_[u"t1"], 206);
  TransQueryResult after;
  EXPECT_EQ(trans_->Query(u"t1", after), 0);
  EXPECT_EQ(window_->RecordCount(), 0u);
  EXPECT_EQ(Sha256File(dir_.File("win")), Sha256(bytes));
}

TEST_F(CTrans_FileTransferTest, Upload_CompletesWithServerAnswer) {
  WriteFile(dir_.File("winup"), "window upload");
  ASSERT_EQ(trans_->Upload(u"u1", CString(dir_.File("winup")), CString(store_->Url("winup")), 0, 0),
            1);
  ASSERT_TRUE(Ended(u"u1"));
  EXPECT_EQ(queriedDuringEnd_[u"u1"], kTransSuccess);
  // Find gives -1 when the text is absent. An upload ends with the server's reply as its text,
  // where a download has a fixed phrase.
  EXPECT_NE(endText_[u"u1"].Find(u"\"id\":\"winup\""), -1);
  EXPECT_EQ(ReadFile(store_->ServerPath("winup")), "window upload");
}

TEST_F(CTrans_FileTransferTest, Start_SameIdTwiceIsRefused) {
  store_->Put("same", RandomBytes(50000, 91));
  store_->Rule("same", "GET", "stall", 1000, 1);
  ASSERT_EQ(
      trans_->Download(u"same", CString(dir_.File("same")), CString(store_->Url("same")), 0, 1), 1);
  // The target file differs from the first call's, so the shared id is what gets this start
  // refused with 0.
  EXPECT_EQ(
      trans_->Download(u"same", CString(dir_.File("same2")), CString(store_->Url("same")), 0, 1),
      0);
  trans_->Cancel(u"same", 2);
  ASSERT_TRUE(Ended(u"same"));
  EXPECT_EQ(queriedDuringEnd_[u"same"], kTransCancelledIn);
}

TEST_F(CTrans_FileTransferTest, Https_EndsWithResult7) {
  // The start itself is accepted with 1; the unsupported scheme shows up only in the end result.
  ASSERT_EQ(trans_->Download(u"tls", CString(dir_.File("tls")), u"https://127.0.0.1/x", 0, 0), 1);
  ASSERT_TRUE(Ended(u"tls"));
  EXPECT_EQ(queriedDuringEnd_[u"tls"], kTransNotHttp);
}

TEST_F(CTrans_FileTransferTest, Cancel_UploadStores3DownloadStores4WithoutBlocking) {
  store_->Put("cdl", RandomBytes(500000, 92));
  store_->Rule("cdl", "GET", "stall", 100000, 1);
  // Large enough, at 20,000,000 bytes, for the upload to be still moving when it is cancelled.
  WriteFile(dir_.File("cup"), RandomBytes(20 * 1000 * 1000, 93));
  ASSERT_EQ(trans_->Download(u"cdl", CString(dir_.File("cdl")), CString(store_->Url("cdl")), 0, 0),
            1);
  ASSERT_EQ(trans_->Upload(u"cup", CString(dir_.File("cup")), CString(store_->Url("cup")), 0, 0),
            1);
  ASSERT_TRUE(WaitUntil([&] {
    return !states_[u"cdl"].empty() && states_[u"cdl"].back() == kTransMoving &&
           !states_[u"cup"].empty() && states_[u"cup"].back() == kTransMoving;
  }));
  const auto before = std::chrono::steady_clock::now();
  trans_->Cancel(u"cdl", 2);
  trans_->Cancel(u"cup", 2);
  // The limit covers both Cancel calls together; the ends themselves are awaited afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  ASSERT_TRUE(Ended(u"cdl"));
  ASSERT_TRUE(Ended(u"cup"));
  EXPECT_EQ(queriedDuringEnd_[u"cdl"], kTransCancelledIn);
  EXPECT_EQ(queriedDuringEnd_[u"cup"], kTransCancelledOut);
}

TEST_F(CTrans_FileTransferTest, Queue_SixthWaitsDirectNeverDoesAndCancelledWaiterEnds) {
  store_->Put("q", RandomBytes(100000, 94));
  store_->Rule("q", "GET", "stall", 1000, 7);
  std::vector<CString> ids;
  for (int i = 0; i < 7; ++i) {
    ids.push_back(CString(u"q") + CString(std::to_string(i)));
    // The last argument 1 queues the transfer, 0 starts it directly. All seven are accepted with
    // 1, including q5 and q6, which have to wait.
    ASSERT_EQ(trans_->Download(ids[i], CString(dir_.File("q" + std::to_string(i))),
                               CString(store_->Url("q")), 0, 1),
              1);
  }
  // A direct download runs while the queue is full.
  store_->Put("direct", "direct");
  ASSERT_EQ(trans_->Download(u"direct", CString(dir_.File("direct")),
                             CString(store_->Url("direct")), 0, 0),
            1);
  ASSERT_TRUE(Ended(u"direct"));
  EXPECT_EQ(queriedDuringEnd_[u"direct"], kTransSuccess);
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 5; ++i) {
      if (states_[ids[i]].empty() || states_[ids[i]].back() != kTransMoving) return false;
    }
    return true;
  }));
  // Comparing the whole list proves that q5 never left the waiting state while q0 to q4 were
  // moving.
  EXPECT_EQ(states_[ids[5]], std::vector<int32_t>{kTransWaiting});
  EXPECT_EQ(states_[ids[6]], std::vector<int32_t>{kTransWaiting});
  // A waiting transfer that is cancelled still ends, so its id is free again.
  trans_->Cancel(ids[6], 2);
  ASSERT_TRUE(Ended(ids[6]));
  EXPECT_EQ(queriedDuringEnd_[ids[6]], kTransCancelledIn);
  // One of the five ends: the sixth runs.
  trans_->Cancel(ids[0], 2);
  // q6 has already ended, so the freed place falls to q5. Its list grows from waiting to waiting,
  // connecting, moving, and the size check makes indexes 1 and 2 valid.
  ASSERT_TRUE(WaitUntil([&] { return states_[ids[5]].size() >= 3; }));
  EXPECT_EQ(states_[ids[5]][1], kTransConnecting);
  EXPECT_EQ(states_[ids[5]][2], kTransMoving);
  for (int i = 1; i < 6; ++i) trans_->Cancel(ids[i], 2);
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(Ended(ids[i]));
  EXPECT_EQ(window_->RecordCount(), 0u);
}

TEST_F(CTrans_FileTransferTest, Download_OffsetBeyond4GiBReachesEngine) {
  // The operand is widened before the shift, as 4 << 30 is 4294967296 and overflows a 32-bit int.
  // Cut to 32 bits, this offset would become 0.
  const int64_t gib4 = int64_t{4} << 30;
  store_->CreateSparse("winbig", gib4 + 1000);
  const std::string path = dir_.File("winbig");
  WriteFile(path, "");
  // The local file is grown to the offset, as if 4 GiB had already arrived, which leaves 1000
  // bytes to fetch.
  std::filesystem::resize_file(path, gib4);
  std::vector<int64_t> totals;
  // The slot takes a plain function and a context pointer, so the lambda captures nothing and
  // receives the list as void*.
  trans_->OnProgress.Connect(Signal<CString, double, double, int64_t>::Slot(
      &totals, +[](void* list, CString, double, double, int64_t total) {
        static_cast<std::vector<int64_t>*>(list)->push_back(total);
      }));
  ASSERT_EQ(trans_->Download(u"big", CString(path), CString(store_->Url("winbig")), gib4, 0), 1);
  ASSERT_TRUE(Ended(u"big"));
  EXPECT_EQ(queriedDuringEnd_[u"big"], kTransSuccess);
  ASSERT_FALSE(totals.empty());
  // The reported total is the full size, 4294968296, not the 1000 bytes that remained.
  EXPECT_EQ(totals.back(), gib4 + 1000);
}

}  // namespace
