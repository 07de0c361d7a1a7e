/*
 * Checks how the dispatcher sends tasks to threads by key and brings their completions back to the
 * key the caller names as origin. The test's own thread plays the UI thread, so work for it runs
 * only while the test pumps messages. Tasks record what they saw in a Probe, which the test reads
 * after a wait. Most tests begin with InitModule, which also starts the background thread; the
 * others register threads by hand. Arguments are passed as bare pointers to test data, so a test
 * must outwait the tasks that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Pump.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/Thread.h"
#include "tests/support/ThreadState.h"

namespace {

// What a task saw: where it ran, and in which order things happened.
struct Probe {
  // The fields are atomic because task threads write them while the test's thread polls them.
  std::atomic<DWORD> taskThread{0};
  std::atomic<DWORD> completionThread{0};
  // The start value -1 means "never ran" and stays distinct from 0, the key reported on a thread
  // that has none.
  std::atomic<int32_t> taskKey{-1};
  std::atomic<int32_t> completionKey{-1};
  std::atomic<int> taskRuns{0};
  std::atomic<int> completionRuns{0};
  std::atomic<bool> completionAfterTask{false};
};

// Delegates here are plain functions without captures, so they reach the dispatcher through this
// global. SetUp fills it and TearDown clears it.
ITrdDispatch* g_dispatch = nullptr;

void ProbeTask(void*, void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  probe->taskThread = GetCurrentThreadId();
  probe->taskKey = g_dispatch->GetCurrentThreadKey();
  // Counted last: once a waiter sees the new count, the thread and key above are already stored.
  probe->taskRuns++;
}
void ProbeCompletion(void*, void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  probe->completionThread = GetCurrentThreadId();
  probe->completionKey = g_dispatch->GetCurrentThreadKey();
  // True only if the task has run exactly once by now. The completion count is raised after it, so
  // a waiter on that count can read this flag.
  probe->completionAfterTask = probe->taskRuns.load() == 1;
  probe->completionRuns++;
}
// Plain-function delegates: the object is the first argument.
TaskDelegate Task(void (*fn)(void*, void*)) { return TaskDelegate(nullptr, fn); }

// Gives each test a new dispatcher that has not been initialised. A test then either calls
// InitModule or registers the threads it needs, which lets some of them see the state before any
// task or thread exists.
class TrdDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    dispatch_ = GetModule<ITrdDispatch>();
    g_dispatch = dispatch_;
    dispatcher_ = CTrdDispatcher::Existing();
  }
  void TearDown() override {
    if (CTrdDispatcher::Existing()) {
      // The thread id is zero if InitModule did not run or the test has already waited for the
      // thread. Otherwise TearDown waits for the thread to end before the registry is reset, so it
      // cannot run on into the next test.
      DWORD key3 = key3Thread_;
      UninitAllModules();
      if (key3) WaitThreadEnd(key3);
    }
    ModuleRegistry::ResetForTests();
    g_dispatch = nullptr;
  }
  // Brings the dispatcher up with two registered threads, UI and background, then posts a probe to
  // learn the background thread's id. That post takes task id 1000, so tests that count ids start
  // from 1001. The probe is local, so the function waits for its task before returning.
  void InitModule() {
    InitAllModules();
    // The background thread registers itself a moment later.
    ASSERT_TRUE(PumpUntil([&] { return dispatcher_->RegisteredThreadCount() == 2; }));
    Probe probe;
    ASSERT_EQ(dispatch_->Post(Task(ProbeTask), BackgroundThread, &probe, {}, UiThread), 1);
    ASSERT_TRUE(PumpUntil([&] { return probe.taskRuns.load() == 1; }));
    key3Thread_ = probe.taskThread;
  }
  // Pumps while waiting instead of blocking the UI thread. The wait may run into its limit, so
  // tests for which the end matters check IsThreadAlive afterwards.
  static void WaitThreadEnd(DWORD id) {
    PumpUntil([id] { return !IsThreadAlive(id); });
  }

  ITrdDispatch* dispatch_ = nullptr;
  CTrdDispatcher* dispatcher_ = nullptr;
  DWORD key3Thread_ = 0;
};

TEST_F(TrdDispatcherTest, TaskIds_StartAt1000AndAreSharedByAllKeys) {
  InitModule();
  // InitModule posted one task already.
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1001);
  Probe a, b, c;
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), UiThread, &a, {}, UiThread), 1);
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1002);
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), NewThread, &b, {}, UiThread), 1);
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), BackgroundThread, &c, {}, UiThread), 1);
  // The three posts took 1001, 1002 and 1003 although they went to different keys.
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1004);
  ASSERT_TRUE(PumpUntil([&] { return a.taskRuns + b.taskRuns + c.taskRuns == 3; }));
  // A task raises its count from inside, when the dispatcher may still hold its entry, so the
  // emptying of the list needs a wait of its own.
  ASSERT_TRUE(PumpUntil([&] { return dispatcher_->PendingTaskCount() == 0; }));
}

TEST_F(TrdDispatcherTest, FreshDispatcher_FirstTaskGets1000) {
  // Only the UI thread is registered, by hand. InitModule would have used up id 1000 for its own
  // probe.
  ASSERT_EQ(dispatch_->RegisterThread(UiThread, 0), 1);
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1000);
  Probe probe;
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), UiThread, &probe, {}, UiThread), 1);
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1001);
  ASSERT_TRUE(PumpUntil([&] { return probe.taskRuns.load() == 1; }));
}

TEST_F(TrdDispatcherTest, Key1_TaskOnFreshThreadThenCompletionOnUiWithSameArgument) {
  InitModule();
  struct Arg {
    Probe probe;
    std::atomic<void*> seenByTask{nullptr};
    std::atomic<void*> seenByCompletion{nullptr};
  } arg;
  // The unary plus at the Post call turns this lambda into a function pointer, which works only as
  // long as it captures nothing. Its state therefore travels in the argument.
  auto task = [](void*, void* a) {
    auto* arg = static_cast<Arg*>(a);
    arg->seenByTask = a;
    ProbeTask(nullptr, &arg->probe);
  };
  auto completion = [](void*, void* a) {
    auto* arg = static_cast<Arg*>(a);
    arg->seenByCompletion = a;
    ProbeCompletion(nullptr, &arg->probe);
  };
  ASSERT_EQ(dispatch_->Post(TaskDelegate(nullptr, +task), NewThread, &arg,
                            TaskDelegate(nullptr, +completion), UiThread),
            1);
  ASSERT_TRUE(PumpUntil([&] { return arg.probe.completionRuns.load() == 1; }));
  const DWORD ui = GetCurrentThreadId();
  EXPECT_NE(arg.probe.taskThread.load(), ui);
  // A NewThread task must run neither on the UI thread nor on the shared background thread.
  EXPECT_NE(arg.probe.taskThread.load(), key3Thread_);
  EXPECT_EQ(arg.probe.taskKey.load(), 0);  // task threads have no key
  EXPECT_EQ(arg.probe.completionThread.load(), ui);
  EXPECT_EQ(arg.probe.completionKey.load(), UiThread);
  EXPECT_TRUE(arg.probe.completionAfterTask.load());
  EXPECT_EQ(arg.seenByTask.load(), &arg);
  EXPECT_EQ(arg.seenByCompletion.load(), &arg);
  ASSERT_TRUE(PumpUntil([&] { return dispatcher_->PendingTaskCount() == 0; }));
}

TEST_F(TrdDispatcherTest, Key1Tasks_EachGetsAThreadOfItsOwn) {
  InitModule();
  constexpr int kTasks = 8;
  // Sized once and never grown: the atomics make a Probe impossible to move, and the posted tasks
  // hold pointers to the elements.
  std::vector<Probe> probes(kTasks);
  for (auto& p : probes)
    ASSERT_EQ(dispatch_->Post(Task(ProbeTask), NewThread, &p, Task(ProbeCompletion), UiThread), 1);
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& p : probes)
      if (p.completionRuns.load() != 1) return false;
    return true;
  }));
  std::set<DWORD> threads;
  for (auto& p : probes) threads.insert(p.taskThread);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kTasks));
}

TEST_F(TrdDispatcherTest, Key3_RunsOnTheBackgroundThreadWhichRegisteredItself) {
  InitModule();
  Probe probe;
  ASSERT_EQ(
      dispatch_->Post(Task(ProbeTask), BackgroundThread, &probe, Task(ProbeCompletion), UiThread),
      1);
  ASSERT_TRUE(PumpUntil([&] { return probe.completionRuns.load() == 1; }));
  EXPECT_EQ(probe.taskThread.load(), key3Thread_);
  EXPECT_EQ(probe.taskKey.load(), BackgroundThread);
  EXPECT_EQ(probe.completionKey.load(), UiThread);
  EXPECT_EQ(dispatch_->GetCurrentThreadKey(), UiThread);
}

TEST_F(TrdDispatcherTest, Key2FromWorker_TaskOnUiCompletionOnOriginKey) {
  InitModule();
  Probe probe;
  // From the background thread: a task for the UI thread, its completion back there.
  struct Relay {
    // Carries the probe to the background thread and the result of the inner Post back. The start
    // value -1 tells "not posted yet" from 0, a refusal.
    Probe* probe;
    std::atomic<int> posted{-1};
  } relay{&probe};
  auto post = [](void*, void* r) {
    auto* relay = static_cast<Relay*>(r);
    // Runs on the background thread and names that thread as origin, so the completion must return
    // there. The task itself waits for the UI thread to pump.
    relay->posted = g_dispatch->Post(Task(ProbeTask), UiThread, relay->probe, Task(ProbeCompletion),
                                     BackgroundThread);
  };
  ASSERT_EQ(dispatch_->Post(TaskDelegate(nullptr, +post), BackgroundThread, &relay, {}, UiThread),
            1);
  ASSERT_TRUE(PumpUntil([&] { return probe.completionRuns.load() == 1; }));
  EXPECT_EQ(relay.posted.load(), 1);
  EXPECT_EQ(probe.taskThread.load(), GetCurrentThreadId());
  EXPECT_EQ(probe.completionThread.load(), key3Thread_);
  EXPECT_TRUE(probe.completionAfterTask.load());
}

TEST_F(TrdDispatcherTest, EmptyCompletion_NothingRunsAfterTheTask) {
  InitModule();
  Probe probe;
  // An origin is given but the completion is empty. Pumping on after the task gives a stray
  // completion time to show up.
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), UiThread, &probe, {}, BackgroundThread), 1);
  ASSERT_TRUE(PumpUntil([&] { return probe.taskRuns.load() == 1; }));
  PumpFor(30);
  EXPECT_EQ(probe.completionRuns.load(), 0);
  EXPECT_EQ(dispatcher_->PendingTaskCount(), 0u);
}

TEST_F(TrdDispatcherTest, Refusals_NothingRunsAndNothingIsKept) {
  InitModule();
  Probe probe;
  const int32_t nextId = dispatcher_->PeekNextTaskId();
  // Three separate reasons to refuse: nothing to run, a key that no thread has registered, and key
  // 0, which stands for "no key".
  struct Case {
    const char* what;
    TaskDelegate task;
    int32_t key;
  } cases[] = {
      {"empty task", TaskDelegate(), UiThread},
      {"unregistered key", Task(ProbeTask), XmppThread},
      {"key 0", Task(ProbeTask), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch_->Post(c.task, c.key, &probe, Task(ProbeCompletion), UiThread), 0) << c.what;
  }
  PumpFor(30);
  EXPECT_EQ(probe.taskRuns.load(), 0);
  EXPECT_EQ(probe.completionRuns.load(), 0);
  EXPECT_EQ(dispatcher_->PendingTaskCount(), 0u);
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), nextId);  // refused posts take no id
}

TEST_F(TrdDispatcherTest, PostRightAfterStartThread_RefusedUntilTheThreadRegisters) {
  std::latch posted(1);
  // The hook holds the new thread back until the latch opens, which makes the time before it
  // registers as long as the test needs. It must be set before StartThread.
  dispatcher_->SetThreadStartHookForTests([&](int32_t) { posted.wait(); });
  ASSERT_EQ(dispatch_->RegisterThread(UiThread, 0), 1);
  ASSERT_EQ(dispatch_->StartThread(5), 1);
  EXPECT_EQ(dispatch_->StartThread(5), 0);  // taken while starting
  Probe early;
  EXPECT_EQ(dispatch_->Post(Task(ProbeTask), 5, &early, {}, UiThread), 0);
  posted.count_down();
  Probe late;
  // Post is repeated until it is accepted. Refused attempts leave nothing behind and the loop ends
  // at the first success, so the late task runs once.
  ASSERT_TRUE(PumpUntil([&] { return dispatch_->Post(Task(ProbeTask), 5, &late, {}, UiThread); }));
  ASSERT_TRUE(PumpUntil([&] { return late.taskRuns.load() == 1; }));
  EXPECT_EQ(late.taskKey.load(), 5);
  EXPECT_EQ(early.taskRuns.load(), 0);
  // Read the id while the thread is still registered; it is needed below to watch the thread end.
  const DWORD thread = late.taskThread;
  EXPECT_EQ(dispatch_->UnregisterThread(5), 1);
  WaitThreadEnd(thread);
  EXPECT_FALSE(IsThreadAlive(thread));
}

TEST_F(TrdDispatcherTest, RegisterThread_SameKeyTwiceOkOtherKeyRefused) {
  EXPECT_EQ(dispatch_->RegisterThread(UiThread, 0), 1);
  EXPECT_EQ(dispatch_->RegisterThread(UiThread, 0), 1);
  EXPECT_EQ(dispatcher_->RegisteredThreadCount(), 1u);
  // A thread holds one key at a time. This one already has UiThread, so any other key is refused
  // while the same key again is accepted.
  EXPECT_EQ(dispatch_->RegisterThread(7, 0), 0);
  EXPECT_EQ(dispatch_->RegisterThread(NewThread, 0), 0);
  int otherThread = -1;
  std::thread other([&] { otherThread = dispatch_->RegisterThread(UiThread, 0); });
  // The result is a plain int, so the join is what makes it ready to read here.
  other.join();
  EXPECT_EQ(otherThread, 0);
  EXPECT_EQ(dispatch_->GetCurrentThreadKey(), UiThread);
  int32_t unregisteredKey = -1;
  std::thread stranger([&] { unregisteredKey = dispatch_->GetCurrentThreadKey(); });
  stranger.join();
  EXPECT_EQ(unregisteredKey, 0);
}

TEST_F(TrdDispatcherTest, UnregisterXmppThread_WindowGoesThreadKeepsRunning) {
  ASSERT_EQ(dispatch_->RegisterThread(UiThread, 0), 1);
  // A thread of its own, as the XMPP component's: registers with no thread object.
  std::atomic<int> registered{-1};
  DWORD xmpp = 0;
  ASSERT_TRUE(StartThread(
      [&] {
        // Registration comes first and the message loop after it, since tasks posted to this key
        // are run from that loop.
        registered = dispatch_->RegisterThread(XmppThread, 0);
        RunMessageLoop();
      },
      &xmpp));
  ASSERT_TRUE(PumpUntil([&] { return registered.load() == 1; }));
  Probe probe;
  ASSERT_EQ(dispatch_->Post(Task(ProbeTask), XmppThread, &probe, Task(ProbeCompletion), UiThread),
            1);
  ASSERT_TRUE(PumpUntil([&] { return probe.completionRuns.load() == 1; }));
  EXPECT_EQ(probe.taskThread.load(), xmpp);
  EXPECT_EQ(probe.taskKey.load(), XmppThread);

  EXPECT_EQ(dispatch_->UnregisterThread(XmppThread), 1);
  EXPECT_EQ(dispatch_->UnregisterThread(XmppThread), 0);
  EXPECT_EQ(dispatch_->Post(Task(ProbeTask), XmppThread, &probe, {}, UiThread), 0);
  PumpFor(30);
  EXPECT_TRUE(IsThreadAlive(xmpp));  // not told to quit: the dispatcher did not start it
  // The test started this thread, so the test must end it. It also has to be gone before the
  // locals it captured by reference go out of scope.
  ASSERT_TRUE(PostThreadQuit(xmpp, 0));
  WaitThreadEnd(xmpp);
}

TEST_F(TrdDispatcherTest, OriginGoneBeforeCompletion_CompletionDroppedNothingKept) {
  InitModule();
  // Holds the task until its origin key is gone, which fixes the order: task started, origin
  // unregistered, task finished, completion due.
  std::latch go(1);
  struct Arg {
    std::latch* go;
    Probe probe;
  } arg{&go, {}};
  auto task = [](void*, void* a) {
    auto* arg = static_cast<Arg*>(a);
    arg->go->wait();
    ProbeTask(nullptr, &arg->probe);
  };
  auto completion = [](void*, void* a) { ProbeCompletion(nullptr, &static_cast<Arg*>(a)->probe); };
  ASSERT_EQ(dispatch_->Post(TaskDelegate(nullptr, +task), NewThread, &arg,
                            TaskDelegate(nullptr, +completion), BackgroundThread),
            1);
  ASSERT_EQ(dispatch_->UnregisterThread(BackgroundThread), 1);
  go.count_down();
  ASSERT_TRUE(PumpUntil([&] { return arg.probe.taskRuns.load() == 1; }));
  // With no thread left to take the completion, the dispatcher must still drop the entry instead
  // of keeping it for good.
  ASSERT_TRUE(PumpUntil([&] { return dispatcher_->PendingTaskCount() == 0; }));
  PumpFor(30);
  EXPECT_EQ(arg.probe.completionRuns.load(), 0);
}

TEST_F(TrdDispatcherTest, TargetUnregisteredWithTasksQueued_TheyNeverRunAndAreForgotten) {
  InitModule();
  std::latch go(1);
  std::atomic<bool> blocking{false};
  auto block = [](void*, void* a) {
    auto* pair = static_cast<std::pair<std::latch*, std::atomic<bool>*>*>(a);
    *pair->second = true;
    pair->first->wait();
  };
  std::pair<std::latch*, std::atomic<bool>*> blockArg{&go, &blocking};
  // Static because the completion cannot capture a local. It is set to zero on each run, since a
  // static keeps its value when the test is repeated in one process.
  static std::atomic<int> blockCompleted;
  blockCompleted = 0;
  auto blockDone = [](void*, void*) { blockCompleted++; };
  ASSERT_EQ(dispatch_->Post(TaskDelegate(nullptr, +block), BackgroundThread, &blockArg,
                            TaskDelegate(nullptr, +blockDone), UiThread),
            1);
  // Wait until the blocker is really running. If it were still queued, unregistering would drop it
  // together with the others.
  ASSERT_TRUE(PumpUntil([&] { return blocking.load(); }));
  std::vector<Probe> queued(5);
  for (auto& p : queued)
    ASSERT_EQ(
        dispatch_->Post(Task(ProbeTask), BackgroundThread, &p, Task(ProbeCompletion), UiThread), 1);
  // One running task and five queued ones.
  EXPECT_EQ(dispatcher_->PendingTaskCount(), 6u);
  std::atomic<bool> unregistering{false};
  std::atomic<bool> blocked{false};
  // Taken here, on the UI thread, because the releaser has to watch this thread and not itself.
  const pid_t ui = CurrentTid();
  // The UI thread is about to block in UnregisterThread, so another thread must open the latch. It
  // does so only after seeing the UI thread blocked, which proves that the call waits for the
  // running task.
  std::thread releaser([&] {
    // Only once the UI thread waits in UnregisterThread.
    blocked = WaitUntilBlocked(ui, [&] { return unregistering.load(); });
    go.count_down();
  });
  // Waits for the running task; the queued ones are dropped.
  unregistering = true;
  EXPECT_EQ(dispatch_->UnregisterThread(BackgroundThread), 1);
  releaser.join();
  EXPECT_TRUE(blocked.load()) << "UnregisterThread did not wait for the running task";
  WaitThreadEnd(key3Thread_);
  // The thread has ended, so TearDown has nothing left to wait for.
  key3Thread_ = 0;
  PumpFor(30);
  for (auto& p : queued) EXPECT_EQ(p.taskRuns.load(), 0);
  // The blocking task ran; its completion still comes to the UI thread.
  ASSERT_TRUE(PumpUntil([&] { return blockCompleted.load() == 1; }));
  EXPECT_EQ(dispatcher_->PendingTaskCount(), 0u);
}

TEST_F(TrdDispatcherTest, ManyThreadsPosting_EveryTaskAndCompletionRunsExactlyOnce) {
  InitModule();
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 500;
  struct Counter {
    std::atomic<int> task{0};
    std::atomic<int> completion{0};
    std::atomic<bool> wrongThread{false};
  };
  // Static so that the lambdas below can read them without a capture. They are set before the
  // posting threads start and not changed afterwards.
  static DWORD s_key3;
  static DWORD s_ui;
  s_key3 = key3Thread_;
  s_ui = GetCurrentThreadId();
  // One counter per post, 4 * 500 = 2000, so a lost or doubled task shows up on its own element.
  // Poster 3 with i = 499 uses the last index, 3 * 500 + 499 = 1999.
  std::vector<Counter> counters(kPosters * kPerPoster);
  auto task = [](void*, void* a) {
    auto* c = static_cast<Counter*>(a);
    if (GetCurrentThreadId() != s_key3) c->wrongThread = true;
    c->task++;
  };
  auto completion = [](void*, void* a) {
    auto* c = static_cast<Counter*>(a);
    if (GetCurrentThreadId() != s_ui) c->wrongThread = true;
    c->completion++;
  };
  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i)
        if (!dispatch_->Post(TaskDelegate(nullptr, +task), BackgroundThread,
                             &counters[p * kPerPoster + i], TaskDelegate(nullptr, +completion),
                             UiThread))
          refused++;
    });
  // The UI thread does not pump during these joins, so completions pile up and run in the waits
  // below.
  for (auto& t : posters) t.join();
  ASSERT_EQ(refused.load(), 0);
  ASSERT_TRUE(PumpUntil([&] { return dispatcher_->PendingTaskCount() == 0; }));
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& c : counters)
      if (c.completion.load() != 1) return false;
    return true;
  }));
  for (auto& c : counters) {
    EXPECT_EQ(c.task.load(), 1);
    EXPECT_FALSE(c.wrongThread.load());
  }
  // InitModule took id 1000 and the posters took 2000 more, so the next is 3001. A skipped or
  // doubled id under contention would change it.
  EXPECT_EQ(dispatcher_->PeekNextTaskId(), 1001 + kPosters * kPerPoster);
}

TEST_F(TrdDispatcherTest, TasksAndCompletionsMayCallTheDispatcher) {
  // No lock is held while they run: re-entering would otherwise deadlock.
  InitModule();
  Probe inner;
  struct Chain {
    Probe* inner;
    std::atomic<int> step{0};
  } chain{&inner};
  auto first = [](void*, void* c) {
    auto* chain = static_cast<Chain*>(c);
    g_dispatch->GetCurrentThreadKey();
    // Posts from within a task. The result is kept in step, so a refusal is seen at the end and
    // not only as a missing run.
    chain->step = g_dispatch->Post(Task(ProbeTask), BackgroundThread, chain->inner,
                                   Task(ProbeCompletion), UiThread);
  };
  auto done = [](void*, void* c) {
    auto* chain = static_cast<Chain*>(c);
    g_dispatch->Post(Task(ProbeTask), NewThread, chain->inner, {}, UiThread);
  };
  ASSERT_EQ(dispatch_->Post(TaskDelegate(nullptr, +first), NewThread, &chain,
                            TaskDelegate(nullptr, +done), UiThread),
            1);
  // The inner probe runs twice, once posted by the first task and once by its completion. Only the
  // first of these posts has a completion, hence a single completion run.
  ASSERT_TRUE(PumpUntil([&] { return inner.taskRuns.load() == 2; }));
  ASSERT_TRUE(PumpUntil([&] { return inner.completionRuns.load() == 1; }));
  EXPECT_EQ(chain.step.load(), 1);
}

TEST_F(TrdDispatcherTest, Uninit_BackgroundThreadEndsAndPostsAreRefused) {
  InitModule();
  const DWORD key3 = key3Thread_;
  IModule* module = GetModuleLifecycle<ITrdDispatch>();
  // Calls the module's own Uninit, not UninitAllModules, so the dispatcher can still be asked
  // afterwards and must refuse posts to both keys.
  module->Uninit();
  WaitThreadEnd(key3);
  EXPECT_FALSE(IsThreadAlive(key3));
  Probe probe;
  EXPECT_EQ(dispatch_->Post(Task(ProbeTask), UiThread, &probe, {}, UiThread), 0);
  EXPECT_EQ(dispatch_->Post(Task(ProbeTask), BackgroundThread, &probe, {}, UiThread), 0);
  EXPECT_EQ(dispatcher_->RegisteredThreadCount(), 0u);
  key3Thread_ = 0;
}

}  // namespace
