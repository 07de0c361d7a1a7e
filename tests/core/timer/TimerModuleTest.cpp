/*
 * Runs the timer module on a pumped message loop and checks ids, repeat counts, resets and
 * ownership of the context object. The fixture registers and initialises the module before each of
 * its tests and takes it down afterwards. Callbacks arrive on the thread that pumps, so a Listener
 * can record them without a lock, and nothing fires until a test pumps. The id counter outlives
 * the fixture, so fixture tests compare ids with each other and the exact first id is checked in a
 * process of its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/Thread.h"
#include "tests/core/dispatch/Pump.h"

namespace {

constexpr uint32_t kShort = 10;  // ms; only the order of events is checked

struct Call {
  AsyContext* context;
  TimerInfo info;
  DWORD thread;
};

// Reports its own destruction. The counter lives outside the object so that it can still be read
// once the timer has deleted the context, and it must outlive the context.
class CountedContext : public AsyContext {
 public:
  explicit CountedContext(int* deletions) : deletions_(deletions) {}
  ~CountedContext() override { ++*deletions_; }

 private:
  int* deletions_;
};

// Receives the callbacks; optionally acts on the timer from inside one.
class Listener {
 public:
  std::vector<Call> calls;
  std::function<void(const TimerInfo&)> onCall;

  void OnTimer(AsyContext* context, const TimerInfo* info) {
    // Recorded before onCall runs, so the current call is already in the list when onCall kills or
    // resets the timer. The info is copied so that tests can examine it after the callback has
    // returned.
    calls.push_back({context, *info, GetCurrentThreadId()});
    if (onCall) onCall(*info);
  }
  // The delegate is bound to this object, so the listener must stay in place for as long as its
  // timer can fire.
  TimerDelegate Delegate() { return MakeDelegate(this, &Listener::OnTimer); }
};

class TimerModuleTest : public ::testing::Test {
 protected:
  // The order matters: the type is registered first, then initialised, and then fetched for use.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    InitAllModules();
    timer_ = GetModule<ITimer>();
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  ITimer* timer_ = nullptr;
};

// Runs in a child process and can report through its exit code alone: 0 if the ids were 1024 and
// 1025, otherwise 1.
[[noreturn]] void ExitWithFirstTwoIds() {
  ModuleRegistry::ResetForTests();
  RegisterModule<ITimer, CTimer>();
  InitAllModules();
  ITimer* timer = GetModule<ITimer>();
  Listener listener;
  const uint32_t a = timer->SetTimer(1000, listener.Delegate(), 1, nullptr);
  const uint32_t b = timer->SetTimer(1000, listener.Delegate(), 1, nullptr);
  std::exit(a == 1024 && b == 1025 ? 0 : 1);
}

TEST(TimerIds, FirstOfTheRunIs1024ThenConsecutive) {
  // A fresh process: the id counter is the run's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the "threadsafe" style the child starts the test program afresh instead of carrying on from
  // a fork, so ids taken by earlier tests do not count.
  EXPECT_EXIT(ExitWithFirstTwoIds(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TimerModuleTest, IdsAreNeverReused) {
  Listener listener;
  const uint32_t a = timer_->SetTimer(1000, listener.Delegate(), 1, nullptr);
  timer_->KillTimer(a);
  const uint32_t b = timer_->SetTimer(1000, listener.Delegate(), 1, nullptr);
  EXPECT_GE(a, CTimer::kFirstTimerId);
  // Killing the first timer does not give its id back; the next one is simply one higher.
  EXPECT_EQ(b, a + 1);
  timer_->KillTimer(b);
}

TEST_F(TimerModuleTest, RepeatCount_CallsCountTimesThenGoesOneTickLater) {
  const struct {
    int32_t repeat;
    int expectedCalls;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    Listener listener;
    bool existedAfterLastCall = false;
    listener.onCall = [&](const TimerInfo& info) {
      // firedBefore counts the calls before this one, so with a repeat of 3 the last call has 2,
      // and 2 + 1 == 3 picks it out. The timer must still exist at that moment and disappear
      // later.
      if (info.firedBefore + 1 == c.repeat) existedAfterLastCall = timer_->Exists(info.id);
    };
    const uint32_t id = timer_->SetTimer(kShort, listener.Delegate(), c.repeat, nullptr);
    // A repeat of 0 also gets a valid id; that timer goes away without a call.
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !timer_->Exists(id); })) << "repeat " << c.repeat;
    ASSERT_EQ(listener.calls.size(), static_cast<size_t>(c.expectedCalls)) << "repeat " << c.repeat;
    for (int i = 0; i < c.expectedCalls; ++i) {
      EXPECT_EQ(listener.calls[i].info.firedBefore, i);
      EXPECT_EQ(listener.calls[i].info.id, id);
      EXPECT_EQ(listener.calls[i].info.interval, kShort);
      EXPECT_EQ(listener.calls[i].thread, GetCurrentThreadId());  // the UI thread
    }
    if (c.repeat > 0) {
      EXPECT_TRUE(existedAfterLastCall) << "repeat " << c.repeat;
    }
  }
}

TEST_F(TimerModuleTest, Forever_CountsUpUntilKilledFromInsideWithContextDeletedOnce) {
  int deletions = 0;
  auto* context = new CountedContext(&deletions);
  Listener listener;
  uint32_t id = 0;
  listener.onCall = [&](const TimerInfo& info) {
    // firedBefore 4 is the fifth call, hence the five calls expected below.
    if (info.firedBefore == 4) timer_->KillTimer(info.id);
  };
  id = timer_->SetTimer(kShort, listener.Delegate(), ITimer::kRepeatForever, context);
  ASSERT_TRUE(PumpUntil([&] { return !timer_->Exists(id); }));
  // Pumps for five more intervals, so that a call arriving after the kill would be noticed.
  PumpFor(5 * kShort);
  ASSERT_EQ(listener.calls.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(listener.calls[i].info.firedBefore, i);
    EXPECT_EQ(listener.calls[i].context, context);
  }
  EXPECT_EQ(deletions, 1);
  timer_->KillTimer(id);  // again: nothing
  EXPECT_EQ(deletions, 1);
}

TEST_F(TimerModuleTest, ResetCountAfterTwoOfThree_ThreeMoreFollow) {
  Listener listener;
  uint32_t id = 0;
  bool reset = false;
  listener.onCall = [&](const TimerInfo& info) {
    // The flag limits this to one reset. The count passes 1 again after the reset, and without the
    // flag the timer would never finish.
    if (info.firedBefore == 1 && !reset) {
      reset = true;
      timer_->ResetCount(info.id);
    }
  };
  id = timer_->SetTimer(kShort, listener.Delegate(), 3, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !timer_->Exists(id); }));
  std::vector<int32_t> fired;
  for (auto& c : listener.calls) fired.push_back(c.info.firedBefore);
  // Two calls (0, 1), then the reset inside the second starts the count again and a full three
  // follow (0, 1, 2).
  EXPECT_EQ(fired, (std::vector<int32_t>{0, 1, 0, 1, 2}));
}

TEST_F(TimerModuleTest, ResetTimer_ReplacesOnlyWhatIsGivenAndKeepsTheCount) {
  int deletionsA = 0, deletionsB = 0;
  auto* contextA = new CountedContext(&deletionsA);
  auto* contextB = new CountedContext(&deletionsB);
  Listener first, second;
  const uint32_t id = timer_->SetTimer(kShort, first.Delegate(), ITimer::kRepeatForever, contextA);
  ASSERT_TRUE(PumpUntil([&] { return first.calls.size() == 2; }));

  // Empty callback, null context: only the interval changes.
  EXPECT_EQ(timer_->ResetTimer(2 * kShort, id, TimerDelegate(), nullptr), id);
  ASSERT_TRUE(PumpUntil([&] { return first.calls.size() == 3; }));
  EXPECT_EQ(first.calls[2].info.interval, 2 * kShort);
  EXPECT_EQ(first.calls[2].info.firedBefore, 2);  // count kept
  EXPECT_EQ(first.calls[2].context, contextA);
  EXPECT_EQ(deletionsA, 0);

  // The same context again is not deleted.
  EXPECT_EQ(timer_->ResetTimer(kShort, id, TimerDelegate(), contextA), id);
  EXPECT_EQ(deletionsA, 0);

  // New callback and context: the old context goes.
  EXPECT_EQ(timer_->ResetTimer(kShort, id, second.Delegate(), contextB), id);
  EXPECT_EQ(deletionsA, 1);
  ASSERT_TRUE(PumpUntil([&] { return second.calls.size() == 1; }));
  EXPECT_EQ(second.calls[0].context, contextB);
  // Three calls came before, so a count of at least 3 shows that it ran on through the change of
  // callback and context.
  EXPECT_GE(second.calls[0].info.firedBefore, 3);

  EXPECT_EQ(timer_->ResetTimer(kShort, id + 1000, TimerDelegate(), nullptr), 0u);
  timer_->KillTimer(id);
  // The kill deletes the context in use at that time. The first one went at the replacement and
  // must not be deleted again.
  EXPECT_EQ(deletionsB, 1);
  EXPECT_EQ(deletionsA, 1);
}

TEST_F(TimerModuleTest, UnknownIds_AreIgnored) {
  timer_->ResetCount(999999);
  timer_->KillTimer(999999);
  EXPECT_FALSE(timer_->Exists(999999));
  EXPECT_EQ(timer_->ResetTimer(kShort, 999999, TimerDelegate(), nullptr), 0u);
}

TEST_F(TimerModuleTest, CallbackStartsAnotherTimer) {
  Listener outer, inner;
  uint32_t innerId = 0;
  outer.onCall = [&](const TimerInfo&) {
    // Starts a timer while the module is in the middle of a callback. No other timer is created in
    // between, so the ids are consecutive.
    innerId = timer_->SetTimer(kShort, inner.Delegate(), 1, nullptr);
  };
  const uint32_t outerId = timer_->SetTimer(kShort, outer.Delegate(), 1, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return inner.calls.size() == 1; }));
  EXPECT_EQ(innerId, outerId + 1);
}

TEST(TimerModuleNoWindow, SetTimerFails_IdStillTakenContextStaysCallers) {
  // Without Init there is no window to hold system timers.
  CTimer timer;
  int deletions = 0;
  // The context is on the stack, so the timer must not delete it. Ownership passes to the timer
  // only when SetTimer succeeds; after a failure it stays with the caller.
  CountedContext context(&deletions);
  Listener listener;
  const uint32_t before = CTimer::PeekNextTimerId();
  EXPECT_EQ(timer.SetTimer(kShort, listener.Delegate(), 1, &context), 0u);
  EXPECT_EQ(CTimer::PeekNextTimerId(), before + 1);
  EXPECT_EQ(deletions, 0);
}

}  // namespace
