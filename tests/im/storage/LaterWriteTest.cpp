// Receipts' rewrites that wait a moment for the ones after them: another connection
// sees them once the delay is over; on the UI thread any call about the store's
// messages, and closing it, finds them made first; writes of other messages (the
// messages sent and received meanwhile) do not wait for them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/timer/CTimer.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kT0 = 1425701106007000;
constexpr char16_t kBob[] = u"bob@zalvo.test";

int64_t TimeInFile(const CString& path, const char16_t* id) {
  return ::TimeInFile(path, kBob, id);
}

class LaterWriteTest : public TimedStoreFixture {
 protected:
  // Two sent messages stored with their marks, then their receipts' rewrites waiting.
  void SentThenConfirmed() {
    for (const char16_t* id : {u"m1", u"m2"}) {
      store->SetWithLocalInfo(Msg(kBob, id, kT0, u"hi"),
                              {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
    }
    store->SetWithLocalInfoLater(Msg(kBob, u"m1", kT0 + 10, u"hi"), {}, {u"SendFailed"});
    store->SetWithLocalInfoLater(Msg(kBob, u"m2", kT0 + 20, u"hi"), {}, {u"SendFailed"});
  }
};

TEST_F(LaterWriteTest, WaitForTheDelay_ThenReachTheFileTogether) {
  CStorage_Im::SetLaterDelay(100);
  SentThenConfirmed();
  EXPECT_EQ(TimeInFile(path, u"m1"), kT0);
  EXPECT_TRUE(MarkInFile(path, u"m2"));
  ASSERT_TRUE(WaitUntil([&] {
    return TimeInFile(path, u"m1") == kT0 + 10 && TimeInFile(path, u"m2") == kT0 + 20 &&
           !MarkInFile(path, u"m1") && !MarkInFile(path, u"m2");
  })) << "the waiting rewrites did not reach the file";
}

// Whatever the UI thread asks about the messages (or closing the store) finds the
// rewrites made; a delete or a newer write of the same message is not undone by them.
TEST_F(LaterWriteTest, AnyCallAboutTheMessages_FindsThemMadeFirst) {
  struct Case {
    const char* name;
    std::function<void(CStorage_Im*)> call;
    int64_t m1After;  // m1's time in the file after the call; -1: gone
  };
  const std::vector<Case> cases = {
      {"Get",
       [](CStorage_Im* s) {
         ImMsg m;
         s->Get(kBob, u"m1", m);
         EXPECT_EQ(LocalDateTimeToTimestamp(m.DateTime), kT0 + 10);
       },
       kT0 + 10},
      {"GetLocalInfo",
       [](CStorage_Im* s) {
         CString v;
         EXPECT_EQ(s->GetLocalInfo(u"m1", CString(), u"SendFailed", v), 0);
       },
       kT0 + 10},
      {"Exists", [](CStorage_Im* s) { EXPECT_EQ(s->Exists(kBob, u"m1"), 1); }, kT0 + 10},
      {"Delete", [](CStorage_Im* s) { s->Delete(kBob, u"m1"); }, -1},
      {"DropSession", [](CStorage_Im* s) { s->DropSession(kBob); }, -1},
      {"Clear", [](CStorage_Im* s) { s->Clear(); }, -1},
      {"Set of the same message", [](CStorage_Im* s) { s->Set(Msg(kBob, u"m1", kT0 + 30, u"hi")); },
       kT0 + 30},
      {"SetWithLocalInfo of the same message",
       [](CStorage_Im* s) { s->SetWithLocalInfo(Msg(kBob, u"m1", kT0 + 30, u"hi"), {}, {}); },
       kT0 + 30},
      {"SaveList with the same message",
       [](CStorage_Im* s) { s->SaveList({Msg(kBob, u"m1", kT0 + 30, u"hi")}, 1); }, kT0 + 30},
      {"Close", [](CStorage_Im* s) { s->Close(); }, kT0 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    SentThenConfirmed();
    c.call(store);
    store->Close();  // and whatever still waited
    EXPECT_EQ(TimeInFile(path, u"m1"), c.m1After);
  }
}

// A rewrite that comes after its message was deleted (or its conversation or the whole
// store emptied) settles nothing: the message is not written back, neither by a
// receipt's rewrite on the UI thread (where it waits) or on another thread, nor by
// Rewrite (the files that went up, the archive's answer).
TEST_F(LaterWriteTest, DeletedBeforeALateRewrite_IsNotWrittenBack) {
  struct Case {
    const char* name;
    std::function<void(CStorage_Im*)> remove;
  };
  const std::vector<Case> removals = {
      {"Delete", [](CStorage_Im* s) { s->Delete(kBob, u"m1"); }},
      {"DropSession", [](CStorage_Im* s) { s->DropSession(kBob); }},
      {"Clear", [](CStorage_Im* s) { s->Clear(); }},
  };
  const ImMsg later = Msg(kBob, u"m1", kT0 + 10, u"hi");
  const std::vector<std::pair<const char*, std::function<void(CStorage_Im*)>>> rewrites = {
      {"receipt (UI thread)",
       [&](CStorage_Im* s) { s->SetWithLocalInfoLater(later, {}, {u"SendFailed"}); }},
      {"receipt (another thread)",
       [&](CStorage_Im* s) {
         std::thread([&] { s->SetWithLocalInfoLater(later, {}, {u"SendFailed"}); }).join();
       }},
      {"Rewrite", [&](CStorage_Im* s) { s->Rewrite(later); }},
  };
  for (const auto& [rewriteName, rewrite] : rewrites) {
    for (const Case& c : removals) {
      SCOPED_TRACE(std::string(c.name) + ", then " + rewriteName);
      ASSERT_EQ(store->OpenFile(path), 1);
      store->Clear();
      store->SetWithLocalInfo(Msg(kBob, u"m1", kT0, u"hi"),
                              {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
      c.remove(store);
      const bool markBefore = MarkInFile(path, u"m1");
      rewrite(store);
      store->Close();
      EXPECT_EQ(TimeInFile(path, u"m1"), -1) << "the deleted message came back";
      EXPECT_EQ(MarkInFile(path, u"m1"), markBefore);
    }
    // A message still stored is rewritten.
    SCOPED_TRACE(std::string("stored, then ") + rewriteName);
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    store->SetWithLocalInfo(Msg(kBob, u"m1", kT0, u"hi"), {}, {});
    rewrite(store);
    store->Close();
    EXPECT_EQ(TimeInFile(path, u"m1"), kT0 + 10);
  }
}

// The program ends its modules in the order they were registered, the dispatcher (which
// tells the threads apart) long before the store, and without closing the store first.
TEST_F(LaterWriteTest, ModulesEndedInTheProgramsOrder_TheStoreStillMakesThem) {
  SentThenConfirmed();
  GetModuleLifecycle<ITrdDispatch>()->Uninit();
  store->Uninit();
  EXPECT_EQ(TimeInFile(path, u"m1"), kT0 + 10);
  EXPECT_EQ(TimeInFile(path, u"m2"), kT0 + 20);
  EXPECT_FALSE(MarkInFile(path, u"m1"));
  EXPECT_FALSE(MarkInFile(path, u"m2"));
  GetModuleLifecycle<ITrdDispatch>()->Init();  // for the fixture's end
}

// The store closed by a thread other than the UI thread (a worker, or the background
// thread) while receipts' rewrites wait: they are made in their file, whether the UI
// thread gets to the close before anything else or opens the next user's file first,
// and the next user's file gets none of them.
TEST_F(LaterWriteTest, ClosedFromAnotherThread_TheWaitingRewritesAreMadeInTheirFile) {
  struct Case {
    const char* name;
    bool backgroundThread;  // else a thread of its own
    bool nextFileAtOnce;    // the UI thread opens the next file before the close reaches it
  };
  const Case cases[] = {
      {"worker, then the UI thread idles", false, false},
      {"worker, then the next file at once", false, true},
      {"background thread, then the UI thread idles", true, false},
      {"background thread, then the next file at once", true, true},
  };
  const CString next = path.Left(path.GetLength() - 8) + u"Next.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store->OpenFile(path), 1);
    store->Clear();
    SentThenConfirmed();
    if (c.backgroundThread) {
      struct Job {
        CStorage_Im* store;
        std::atomic<bool> done{false};
      } job{store};
      TaskDelegate task(nullptr, [](void*, void* p) {
        auto* j = static_cast<Job*>(p);
        j->store->Close();
        j->done = true;
      });
      ASSERT_EQ(GetModule<ITrdDispatch>()->Post(task, BackgroundThread, &job, TaskDelegate(),
                                                UiThread),
                1);
      // Not WaitUntil: the UI thread's events are not to run yet.
      DrainBackgroundThread();
      ASSERT_TRUE(job.done);
    } else {
      std::thread([&] { store->Close(); }).join();
    }
    if (c.nextFileAtOnce) {
      ASSERT_EQ(store->OpenFile(next), 1);
      store->Clear();
      // The close handed over finds another file open: that one stays open.
      bool ran = false;
      TaskDelegate mark(nullptr, [](void*, void* p) { *static_cast<bool*>(p) = true; });
      ASSERT_EQ(GetModule<ITrdDispatch>()->Post(mark, UiThread, &ran, TaskDelegate(), UiThread),
                1);
      ASSERT_TRUE(WaitUntil([&] { return ran; })) << "the UI thread ran nothing";
      EXPECT_TRUE(store->IsOpen()) << "the close for the previous file closed the next one";
      store->Set(Msg(kBob, u"next", kT0, u"next user's"));
      EXPECT_EQ(TimeInFile(next, u"next"), kT0);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return !store->IsOpen(); })) << "the store stayed open";
    }
    EXPECT_EQ(TimeInFile(path, u"m1"), kT0 + 10);
    EXPECT_EQ(TimeInFile(path, u"m2"), kT0 + 20);
    EXPECT_FALSE(MarkInFile(path, u"m1"));
    EXPECT_FALSE(MarkInFile(path, u"m2"));
    store->Close();
    if (c.nextFileAtOnce) {
      EXPECT_EQ(TimeInFile(next, u"m1"), -1);
      EXPECT_EQ(TimeInFile(next, u"m2"), -1);
    }
  }
}

// The messages sent and received while receipts' rewrites wait go to the file without them.
TEST_F(LaterWriteTest, WritesOfOtherMessages_DoNotMakeThem) {
  SentThenConfirmed();
  store->SetWithLocalInfo(Msg(kBob, u"sent", kT0 + 40, u"next"),
                          {{u"SendFailed", u"True"}, {u"LocalSend", u"True"}}, {});
  std::set<std::pair<CString, CString>> fresh;
  ASSERT_EQ(store->SaveListNoting({Msg(kBob, u"received", kT0 + 50, u"in")}, 1, fresh), 1);
  EXPECT_EQ(TimeInFile(path, u"sent"), kT0 + 40);
  EXPECT_EQ(TimeInFile(path, u"received"), kT0 + 50);
  EXPECT_EQ(TimeInFile(path, u"m1"), kT0);
  EXPECT_TRUE(MarkInFile(path, u"m1"));
  store->Close();
  EXPECT_EQ(TimeInFile(path, u"m1"), kT0 + 10);
  EXPECT_EQ(TimeInFile(path, u"m2"), kT0 + 20);
  EXPECT_FALSE(MarkInFile(path, u"m1"));
}

}  // namespace
