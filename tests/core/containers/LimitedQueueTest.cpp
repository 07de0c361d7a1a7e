/*
 * Tests the queue that limits how many jobs run at once. Add either admits an id, returning true,
 * or puts it in line; Finish frees a slot and announces the next waiting id through OnStart.
 * Starter listens to that signal and records the ids, so a test can compare the order of starts
 * with the order of arrival. Jobs are only names here, and the tests call Finish themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/containers/LimitedQueue.h"
#include "platform/base/TextConv.h"

namespace {

// Starts the jobs the queue lets in, as the file-transfer module does.
class Starter {
 public:
  explicit Starter(LimitedQueue& queue) : queue_(queue) {
    queue_.OnStart.Connect(MakeDelegate(this, &Starter::OnStart));
  }
  // A Starter is declared after its queue and so is destroyed first. Disconnecting keeps the queue
  // from holding a delegate to a dead object.
  ~Starter() { queue_.OnStart.Disconnect(MakeDelegate(this, &Starter::OnStart)); }

  std::vector<std::string> started;

 private:
  void OnStart(const CString* id) { started.push_back(CStringToUtf8(*id)); }

  LimitedQueue& queue_;
};

TEST(LimitedQueueAdd, LetsFiveRunAndQueuesTheSixth) {
  LimitedQueue queue;
  Starter starter(queue);
  std::vector<bool> results;
  // The default limit is five, so "6" and "7" have to wait.
  for (const char16_t* id : {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}) {
    results.push_back(queue.Add(id));
  }
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, false, false}));
  EXPECT_TRUE(starter.started.empty()) << "Add never fires: the caller starts its own job";
  EXPECT_EQ(queue.RunningCount(), 5u);
  EXPECT_EQ(queue.WaitingCount(), 2u);
}

TEST(LimitedQueueFinish, StartsTheNextWaitingIdInArrivalOrder) {
  LimitedQueue queue;
  Starter starter(queue);
  for (const char16_t* id : {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}) (void)queue.Add(id);

  // Frees one slot, and "6", the oldest waiting id, takes it. The next Finish does the same for
  // "7".
  queue.Finish(u"3");
  EXPECT_EQ(starter.started, (std::vector<std::string>{"6"}));
  EXPECT_TRUE(queue.IsRunning(u"6"));
  queue.Finish(u"1");
  EXPECT_EQ(starter.started, (std::vector<std::string>{"6", "7"}));
  queue.Finish(u"2");
  EXPECT_EQ(starter.started.size(), 2u) << "nothing left to start";
  // "4", "5", "6" and "7" are still running, so one of the five slots is free and "8" gets in
  // directly.
  EXPECT_EQ(queue.RunningCount(), 4u);
  EXPECT_TRUE(queue.Add(u"8"));
}

TEST(LimitedQueueFinish, AWaitingOrUnknownIdMovesNothing) {
  LimitedQueue queue;
  Starter starter(queue);
  for (const char16_t* id : {u"1", u"2", u"3", u"4", u"5", u"6"}) (void)queue.Add(id);
  // "6" is still waiting. Finish acts on running ids only, so it neither frees a slot nor takes
  // "6" out of the line.
  queue.Finish(u"6");
  queue.Finish(u"unknown");
  EXPECT_TRUE(starter.started.empty());
  EXPECT_EQ(queue.RunningCount(), 5u);
  EXPECT_EQ(queue.WaitingCount(), 1u);
}

TEST(LimitedQueueFinish, FillsEveryFreeSlotWhenTheLimitAllows) {
  // With a limit of 2, "a" and "b" run while the rest wait. Each Finish lets in one id, so "c" and
  // "d" start and "e" stays in line.
  LimitedQueue queue(2);
  Starter starter(queue);
  for (const char16_t* id : {u"a", u"b", u"c", u"d", u"e"}) (void)queue.Add(id);
  queue.Finish(u"a");
  queue.Finish(u"b");
  EXPECT_EQ(starter.started, (std::vector<std::string>{"c", "d"}));
}

TEST(LimitedQueueRemove, DropsTheFirstWaitingEntryOnly) {
  LimitedQueue queue(1);
  Starter starter(queue);
  for (const char16_t* id : {u"run", u"x", u"y", u"x"}) (void)queue.Add(id);
  // The line is x, y, x, and only the first "x" goes, leaving y, x. That is why "y" starts before
  // "x" once "run" has finished.
  queue.Remove(u"x");
  queue.Remove(u"run");  // running ids are not touched
  EXPECT_TRUE(queue.IsRunning(u"run"));
  queue.Finish(u"run");
  queue.Finish(u"y");
  queue.Finish(u"x");
  EXPECT_EQ(starter.started, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(queue.WaitingCount(), 0u);
}

}  // namespace
