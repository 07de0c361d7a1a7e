/*
 * Checks how a signal calls its subscribers, when delegates are equal, and how a request table
 * answers its waiting requests. Recorder logs each call and can change the signal's connections
 * from inside one. The table owns a context once Add or AddByKey returns 1; firing the entry runs
 * its callback if it has one, deletes the context and removes the entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module/RequestTable.h"
#include "core/module/Signal.h"

namespace {

struct Recorder {
  std::string name;
  std::vector<std::string>* log;
  // Must be set whenever toConnect or toDisconnect is, because On uses it unchecked.
  Signal<int>* signal = nullptr;
  Recorder* toConnect = nullptr;
  Recorder* toDisconnect = nullptr;
  void On(int v) {
    log->push_back(name + std::to_string(v));
    if (toConnect) signal->Connect(MakeDelegate(toConnect, &Recorder::On));
    if (toDisconnect) signal->Disconnect(MakeDelegate(toDisconnect, &Recorder::On));
  }
  void Other(int v) { log->push_back(name + "other"); }
};

TEST(Signal, Fire_CallsInConnectionOrderAndNewSubscribersWaitForNextFire) {
  std::vector<std::string> log;
  Signal<int> s;
  Recorder a{"A", &log}, b{"B", &log, &s}, c{"C", &log}, d{"D", &log};
  b.toConnect = &d;
  s.Connect(MakeDelegate(&a, &Recorder::On));
  s.Connect(MakeDelegate(&b, &Recorder::On));
  s.Connect(MakeDelegate(&c, &Recorder::On));
  s.Fire(1);
  EXPECT_EQ(log, (std::vector<std::string>{"A1", "B1", "C1"}));
  log.clear();
  // Without this, the second Fire would connect D once more.
  b.toConnect = nullptr;
  s.Fire(2);
  EXPECT_EQ(log, (std::vector<std::string>{"A2", "B2", "C2", "D2"}));
}

TEST(Signal, Disconnect_DuringFireStopsLaterCallInSameFire) {
  std::vector<std::string> log;
  Signal<int> s;
  Recorder a{"A", &log, &s}, b{"B", &log};
  a.toDisconnect = &b;
  s.Connect(MakeDelegate(&a, &Recorder::On));
  s.Connect(MakeDelegate(&b, &Recorder::On));
  s.Fire(1);
  // A removes B before B's turn, so B is skipped although it was connected when Fire began.
  EXPECT_EQ(log, (std::vector<std::string>{"A1"}));
}

TEST(Signal, ConnectDisconnect_EdgeCases) {
  std::vector<std::string> log;
  Signal<int> s;
  Recorder a{"A", &log};
  // An empty delegate is not stored.
  s.Connect(Delegate<int>());
  EXPECT_EQ(s.Count(), 0u);
  s.Fire(0);  // nobody to call
  s.Connect(MakeDelegate(&a, &Recorder::On));
  s.Connect(MakeDelegate(&a, &Recorder::On));
  s.Disconnect(MakeDelegate(&a, &Recorder::Other));  // never connected
  EXPECT_EQ(s.Count(), 2u);
  // Two equal connections count as two, and Disconnect takes away one of them, so Fire(5) logs A5
  // once.
  s.Disconnect(MakeDelegate(&a, &Recorder::On));
  EXPECT_EQ(s.Count(), 1u);
  s.Fire(5);
  EXPECT_EQ(log, (std::vector<std::string>{"A5"}));
}

TEST(Delegate, Equality_NeedsSameObjectAndFunction) {
  Recorder a{"A", nullptr}, b{"B", nullptr};
  EXPECT_TRUE(MakeDelegate(&a, &Recorder::On) == MakeDelegate(&a, &Recorder::On));
  EXPECT_FALSE(MakeDelegate(&a, &Recorder::On) == MakeDelegate(&b, &Recorder::On));
  EXPECT_FALSE(MakeDelegate(&a, &Recorder::On) == MakeDelegate(&a, &Recorder::Other));
  EXPECT_TRUE(Delegate<int>().IsEmpty());
}

// Counts through a pointer to the test's variable, which can still be read when the context is
// gone.
struct CountingContext : AsyContext {
  explicit CountingContext(int* deleted) : deleted(deleted) {}
  ~CountingContext() override { ++*deleted; }
  int* deleted;
};

struct Caller {
  std::vector<int> results;
  // Reads the result as an int without a null check, so requests with this callback need an
  // answer.
  void Done(AsyContext* ctx, void* result) { results.push_back(*static_cast<int*>(result)); }
};

TEST(RequestTable, AddFire_CallsOnceAndDeletesContext) {
  RequestTable table;
  Caller caller;
  int deleted = 0;
  auto* first = new CountingContext(&deleted);
  ASSERT_EQ(table.Add(5, first, MakeDelegate(&caller, &Caller::Done)), 1);
  auto* second = new CountingContext(&deleted);
  // Refused because id 5 is already waiting, not for the empty callback, which the next test shows
  // is accepted.
  EXPECT_EQ(table.Add(5, second, ResultDelegate()), 0);  // caller keeps its context
  delete second;
  EXPECT_EQ(deleted, 1);
  int answer = 42;
  EXPECT_EQ(table.Fire(6, &answer), 0);
  EXPECT_EQ(table.Fire(5, &answer), 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(caller.results, std::vector<int>{42});
  // The entry went with the first Fire, so a second answer finds nobody and deletes nothing.
  EXPECT_EQ(table.Fire(5, &answer), 0);
}

TEST(RequestTable, EmptyCallback_StillDeletesContext_AndKeysAreSeparateFromIds) {
  RequestTable table;
  int deleted = 0;
  ASSERT_EQ(table.Add(7, new CountingContext(&deleted), ResultDelegate()), 1);
  // The text key "7" and the number 7 do not collide; firing one leaves the other waiting.
  ASSERT_EQ(table.AddByKey(CString(u"7"), new CountingContext(&deleted), ResultDelegate()), 1);
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Fire(7, nullptr), 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(table.HasKey(CString(u"7")));
  EXPECT_EQ(table.FireByKey(CString(u"7"), nullptr), 1);
  EXPECT_EQ(deleted, 2);
}

TEST(RequestTable, NextRequestId_IncreasesFromThousand) {
  const int32_t a = NextRequestId();
  const int32_t b = NextRequestId();
  // Earlier callers in the process may have taken ids, so only the lower bound and the step of one
  // are fixed.
  EXPECT_GE(a, 1000);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
