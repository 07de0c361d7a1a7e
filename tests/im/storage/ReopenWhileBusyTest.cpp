// The store closed and opened again (the user signing out and in) while other threads
// search, page and write through its second connection and the index is built in the
// background: nothing breaks, and once open the second connection serves the open
// file, whatever closing is still on its way to the background thread.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>
#include <vector>

#include "im/storage/SearchIndexBuilder.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kReopenT0 = 1425701106007000;
constexpr char16_t kReopenBob[] = u"bob@zalvo.test";
constexpr int kReopenRounds = 40;

class ReopenWhileBusyTest : public StoreFixture {
 protected:
  // Writes a message from a thread other than the UI thread (the second connection) and
  // reads it back there: whether it was stored.
  bool StoredFromWorker(const CString& id) {
    bool stored = false;
    std::thread([&] {
      store->Set(Msg(kReopenBob, id, kReopenT0 + 1, u"written from a worker"));
      stored = store->Exists(kReopenBob, id) == 1;
    }).join();
    return stored;
  }

  // Writes and reads a message on the background thread, where the closing runs, and
  // waits for it.
  void WriteOnBackgroundThread(const CString& id) {
    struct Job {
      CStorage_Im* store;
      CString id;
      std::promise<void> done;
    } job{store, id, {}};
    TaskDelegate task(nullptr, [](void*, void* p) {
      auto* j = static_cast<Job*>(p);
      j->store->Set(Msg(kReopenBob, j->id, kReopenT0 + 2, u"memo from the background"));
      j->store->Exists(kReopenBob, j->id);
      j->done.set_value();
    });
    ASSERT_EQ(
        GetModule<ITrdDispatch>()->Post(task, BackgroundThread, &job, TaskDelegate(), UiThread), 1);
    job.done.get_future().wait();
  }
};

TEST_F(ReopenWhileBusyTest, ClosedAndOpenedWhileWorkersSearchAndWrite_SecondConnectionServes) {
  std::vector<ImMsg> batch;
  for (int i = 0; i < SearchIndexBuilder::kStepRows + 500; ++i) {
    batch.push_back(Msg(kReopenBob, CString::Formatted(u"m%05d", i), kReopenT0 + i * 1000LL,
                        CString::Formatted(i % 4 ? u"note %d" : u"memo %d", i)));
  }
  ASSERT_EQ(store->SaveList(batch, 0), 1);

  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        std::vector<ImMsg> found;
        store->SearchTextPage(i % 2 ? u"memo 1" : u"no", found, kReopenBob, 0, 20);
        store->GetPage(kReopenBob, TimestampToLocalDateTime(kReopenT0 + 2000000000LL), found,
                       (i % 5) * 20, 20, 1);
        store->Set(Msg(kReopenBob, CString::Formatted(u"w%d-%d", w, i % 50),
                       kReopenT0 + 10000000000LL + i, u"memo from a worker"));
      }
    });
  }
  // Now and then another user's file is opened over this one, without a close.
  const CString mine = path;
  const CString other = path.Left(path.GetLength() - 8) + u"Other.db";
  for (int round = 0; round < kReopenRounds && !HasFailure(); ++round) {
    const CString file = round % 5 == 3 ? other : mine;
    if (file == mine) store->Close();
    // Now and then the closing runs before the open, with the workers still at it.
    if (round % 3 == 1) DrainBackgroundThread();
    EXPECT_EQ(store->OpenFile(file), 1) << "round " << round;
    const CString id = CString::Formatted(u"open%d", round);
    EXPECT_TRUE(StoredFromWorker(id))
        << "round " << round << ": the second connection did not serve the file just opened";
    WriteOnBackgroundThread(CString::Formatted(u"bg%d", round));
    if (round % 4 == 0) {
      // Every closing posted so far has run: none of them took the open connection.
      DrainBackgroundThread();
      EXPECT_TRUE(StoredFromWorker(CString::Formatted(u"drained%d", round)))
          << "round " << round << ": a closing posted before the open closed it";
    }
    EXPECT_NE(TimeInFile(file, kReopenBob, id), -1)
        << "round " << round << ": the worker's write is not in the file just opened";
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  store->WaitForSearchIndex();
  // The index, built and kept through all of it, finds what the table holds.
  std::vector<ImMsg> found;
  store->SearchTextPage(u"written from a worker", found, kReopenBob, 0, INT_MAX);
  CppSQLite3DB db;
  db.open(mine);
  EXPECT_EQ(static_cast<int>(found.size()),
            db.execScalar(u"SELECT COUNT(*) FROM \"bob@zalvo.test\" WHERE TextOnly LIKE "
                          u"'%written from a worker%'"));
  EXPECT_GT(found.size(), 0u);
}

// The module ends (the program shutting down) while other threads still read and write:
// they keep to the second connection, and the UI thread's writes to the first.
TEST_F(ReopenWhileBusyTest, ModuleEndedWhileWorkersWrite_WorkersKeepToTheSecondConnection) {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread worker([&] {
    for (int i = 0; !stop; ++i) {
      store->Set(Msg(kReopenBob, CString::Formatted(u"w%d", i % 50), kReopenT0 + i, u"memo"));
      // Off the UI thread a write asked to wait is made at once.
      store->SetWithLocalInfoLater(
          Msg(kReopenBob, CString::Formatted(u"r%d", i % 50), kReopenT0 + i, u"receipt"),
          {{u"Read", u"1"}}, {});
      ++rounds;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return rounds > 5; })) << "the worker wrote nothing";
  store->Uninit();
  const int after = rounds;
  ASSERT_TRUE(WaitUntil([&] { return rounds > after + 5; }))
      << "the worker wrote nothing after the module ended";
  store->Set(Msg(kReopenBob, u"ui", kReopenT0, u"from the UI thread"));
  stop = true;
  worker.join();
  EXPECT_EQ(store->Exists(kReopenBob, u"ui"), 1);
  EXPECT_EQ(StoredFromWorker(u"last"), true);
}

}  // namespace
