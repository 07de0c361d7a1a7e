// Receipts' rewrites that wait, with the messages they are about deleted (or their
// conversation dropped and made again) by another thread meanwhile; and other users'
// files, some of which cannot be opened, opened while worker threads write and search.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/timer/CTimer.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kRaceT0 = 1425701106007000;
constexpr char16_t kRaceBob[] = u"bob@zalvo.test";
constexpr char16_t kRaceCarol[] = u"carol@zalvo.test";

class RewriteRaceTest : public TimedStoreFixture {
 protected:
  static void OnWorker(const std::function<void()>& f) { std::thread(f).join(); }
};

// Many receipts wait while another thread deletes some of their messages (ids of
// 100 000 characters with both quote characters among them, and an id that another
// conversation holds too): the kept ones are rewritten, the deleted ones stay away and
// keep their notes, and the other conversation's message keeps its own.
TEST_F(RewriteRaceTest, ReceiptsWaitingWhileAnotherThreadDeletes_OnlyTheKeptAreRewritten) {
  const CString quoted =
      CString(std::u16string(50000, u'\'')) + CString(std::u16string(50000, u'"'));
  const CString kept = quoted + u"k";
  const ImMsg sent[] = {Msg(kRaceBob, quoted, kRaceT0, u"hi"), Msg(kRaceBob, kept, kRaceT0, u"hi"),
                        Msg(kRaceBob, u"m1", kRaceT0, u"to bob"),
                        Msg(kRaceCarol, u"m1", kRaceT0, u"to carol")};
  for (const ImMsg& m : sent) store->SetWithLocalInfo(m, {{u"SendFailed", u"True"}}, {});
  std::vector<CString> many;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(CString::Formatted(u"n%d", i));
    store->Set(Msg(kRaceBob, many.back(), kRaceT0, u"n"));
  }
  for (const ImMsg& m : {sent[0], sent[1], sent[3]}) {
    ImMsg confirmed = m;
    confirmed.DateTime = TimestampToLocalDateTime(kRaceT0 + 5);
    store->SetWithLocalInfoLater(confirmed, {}, {u"SendFailed"});
  }
  for (const CString& id : many) store->SetWithLocalInfoLater(Msg(kRaceBob, id, kRaceT0 + 7, u"n"), {}, {});
  OnWorker([&] {
    store->Delete(kRaceBob, quoted);
    store->Delete(kRaceCarol, u"m1");
    for (size_t i = 0; i < many.size(); i += 2) store->Delete(kRaceBob, many[i]);
  });
  ImMsg got;
  ASSERT_EQ(store->Get(kRaceBob, kept, got), 1);
  EXPECT_EQ(LocalDateTimeToTimestamp(got.DateTime), kRaceT0 + 5);
  EXPECT_EQ(store->Exists(kRaceBob, quoted), 0) << "the deleted message came back";
  EXPECT_EQ(store->Exists(kRaceCarol, u"m1"), 0) << "the deleted message came back";
  CString value;
  EXPECT_EQ(store->GetLocalInfo(u"m1", CString(), u"SendFailed", value), 1)
      << "bob's message lost its mark to a receipt for carol's deleted one";
  EXPECT_EQ(store->GetLocalInfo(quoted, CString(), u"SendFailed", value), 1);
  EXPECT_EQ(store->GetLocalInfo(kept, CString(), u"SendFailed", value), 0);
  for (size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(store->Exists(kRaceBob, many[i]), static_cast<int>(i % 2)) << U8(many[i]);
  }
  store->Close();
  EXPECT_EQ(TimeInFile(path, kRaceBob, u"n1"), kRaceT0 + 7);
}

// The conversation dropped and made again by another thread while a receipt waits: the
// receipt's message, not in the new table, is not written into it.
TEST_F(RewriteRaceTest, ConversationDroppedAndMadeAgain_TheWaitingReceiptWritesNothing) {
  store->SetWithLocalInfo(Msg(kRaceBob, u"m1", kRaceT0, u"hi"), {{u"SendFailed", u"True"}}, {});
  store->SetWithLocalInfoLater(Msg(kRaceBob, u"m1", kRaceT0 + 9, u"hi"), {}, {u"SendFailed"});
  OnWorker([&] {
    store->DropSession(kRaceBob);
    store->Set(Msg(kRaceBob, u"other", kRaceT0, u"next"));
  });
  store->Close();
  EXPECT_EQ(TimeInFile(path, kRaceBob, u"m1"), -1) << "the dropped message came back";
  EXPECT_EQ(TimeInFile(path, kRaceBob, u"other"), kRaceT0);
  EXPECT_TRUE(MarkInFile(path, u"m1"));
}

// One file after another is opened, each followed by one that cannot be opened, while
// worker threads write, rewrite and search: nothing crashes or hangs, and a write begun
// while a file was open (or while the store was closed after it) lands only in that file
// or the next one opened.
TEST_F(RewriteRaceTest, UnopenableFilesBetweenOthers_WorkersWritesLandOnlyWhereTheyMay) {
  // Even 2 * r: file r open; odd 2 * r + 1: the store closed by the failed open after it.
  std::atomic<int> phase{-1};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<int> writes(3, 0);  // per worker, in the current phase
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const int began = phase.load();
        const ImMsg m = Msg(kRaceBob, CString::Formatted(u"w%d-%d-p%d", w, i, began),
                            kRaceT0 + i, u"memo");
        if (i % 3 == 0) {
          store->Set(m);
        } else if (i % 3 == 1) {
          store->SaveList({m}, 1);
        } else {
          store->SetWithLocalInfo(m, {{u"SendFailed", u"True"}}, {});
        }
        std::vector<ImMsg> found;
        store->SearchTextPage(u"memo", found, kRaceBob, 0, 5);
        store->Rewrite(m);
        std::lock_guard<std::mutex> guard(lock);
        if (phase == began) ++writes[w];
      }
    });
  }
  const auto nextPhase = [&](int value) {
    std::lock_guard<std::mutex> guard(lock);
    phase = value;
    std::fill(writes.begin(), writes.end(), 0);
  };
  const auto eachWorkerWrote = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return std::all_of(writes.begin(), writes.end(), [](int n) { return n >= 3; });
  };
  const CString base = path.Left(path.GetLength() - 8);
  constexpr int kRounds = 30;
  std::vector<CString> files;
  for (int r = 0; r < kRounds && !HasFailure(); ++r) {
    files.push_back(base + CString::Formatted(u"User%d.db", r));
    ASSERT_EQ(store->OpenFile(files.back()), 1);
    nextPhase(2 * r);
    store->SetWithLocalInfoLater(Msg(kRaceBob, u"w0-0-p0", kRaceT0, u"memo"), {}, {u"SendFailed"});
    ASSERT_TRUE(WaitUntil(eachWorkerWrote)) << "round " << r << ": the workers wrote nothing";
    EXPECT_EQ(store->OpenFile(base + u"missing/ImMsg.db"), 0);
    EXPECT_FALSE(store->IsOpen());
    nextPhase(2 * r + 1);
    ASSERT_TRUE(WaitUntil(eachWorkerWrote)) << "round " << r << ": the workers stopped";
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  store->Close();
  DrainBackgroundThread();
  for (int r = 0; r < static_cast<int>(files.size()); ++r) {
    CppSQLite3DB db;
    db.open(files[r]);
    CppSQLite3Query q = db.execQuery(u"SELECT Id FROM \"bob@zalvo.test\"");
    int rows = 0;
    for (; !q.eof(); q.nextRow(), ++rows) {
      const CString id = q.getStringField(u"Id");
      const int began = std::stoi(U8(id.Mid(id.ReverseFind(u'p') + 1)));
      EXPECT_TRUE(began == 2 * r || began == 2 * r - 1)
          << "file " << r << " holds " << U8(id) << ", begun in another file's time";
    }
    EXPECT_GT(rows, 0) << "file " << r;
  }
}

}  // namespace
