/*
 * Checks when a job graph runs its jobs and when it reports that it has finished. Jobs are added
 * with the event numbers they need, Begin opens a run, EventDone runs jobs whose last event has
 * come, and End also runs those that need none. The fixture's probe records the argument of every
 * job run, in order, and counts the finishes. It can also report events, remove a job or add one
 * from inside a callback, to test the graph while it is being changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/JobGraph.h"

namespace {

// Records job runs and can act on the graph from inside a callback.
struct Probe {
  JobGraph* graph = nullptr;
  std::vector<int> runs;
  int finished = 0;
  // Indexed by job argument; 0 or an index past the end reports nothing. With {0, 12, 0} the job
  // with argument 1 reports event 12.
  std::vector<int> reportFrom;  // per argument: event to report from inside the callback
  int removeFrom = -1;          // argument whose callback removes job removeId
  int32_t removeId = 0;
  int addFrom = -1;

  void Job(int32_t argument, int32_t* result) {
    // The graph must hand over a zeroed result for every run; the probe never writes to it.
    EXPECT_EQ(*result, 0);
    runs.push_back(argument);
    if (argument < static_cast<int>(reportFrom.size()) && reportFrom[argument] > 0)
      graph->EventDone(reportFrom[argument]);
    if (argument == removeFrom) graph->RemoveJob(removeId);
    // The new job comes back to this callback with argument 99, which matches no addFrom used
    // here, so it adds no further job.
    if (argument == addFrom) graph->AddJob(MakeDelegate(this, &Probe::Job), {}, 99);
  }
  void Finished() { ++finished; }
};

class JobGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe.graph = &graph;
    graph.OnFinished.Connect(MakeDelegate(&probe, &Probe::Finished));
  }
  int32_t Add(std::vector<int32_t> pre, int32_t arg) {
    return graph.AddJob(MakeDelegate(&probe, &Probe::Job), pre, arg);
  }
  JobGraph graph;
  Probe probe;
};

TEST_F(JobGraphTest, EventDone_BeforeBeginFiresSignalButRecordsNothing) {
  std::vector<int32_t> seen;
  // The delegate points at s, so s must outlive the last EventDone of the test.
  struct Seen {
    std::vector<int32_t>* out;
    void On(int32_t e) { out->push_back(e); }
  } s{&seen};
  graph.OnEventDone.Connect(MakeDelegate(&s, &Seen::On));
  Add({10}, 1);
  graph.EventDone(10);
  EXPECT_EQ(seen, std::vector<int32_t>{10});
  EXPECT_TRUE(probe.runs.empty());
  graph.Begin();
  // The 10 sent before Begin was not kept, so it has to be sent again for the job to run.
  graph.EventDone(10);
  EXPECT_EQ(probe.runs, std::vector<int>{1});
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, EventDone_RunsEachJobWhenItsLastEventArrives) {
  Add({10, 11}, 1);
  Add({12}, 2);
  graph.Begin();
  graph.EventDone(10);
  graph.EventDone(12);
  // Job 2 overtakes job 1, which still lacks 11: arrival of events decides the order here, not the
  // order of adding.
  EXPECT_EQ(probe.runs, std::vector<int>{2});
  graph.EventDone(11);
  EXPECT_EQ(probe.runs, (std::vector<int>{2, 1}));
  EXPECT_EQ(probe.finished, 1);
  EXPECT_FALSE(graph.IsRunning());
  // A repeated event after the finish neither reruns a job nor fires OnFinished again.
  graph.EventDone(11);
  EXPECT_EQ(probe.runs.size(), 2u);
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, EventsReportedDuringWork_JobRunsInsideAndEndDoesNothing) {
  Add({10, 11}, 1);
  graph.Begin();
  graph.EventDone(10);
  graph.EventDone(11);
  EXPECT_EQ(probe.runs, std::vector<int>{1});
  // The last event already ended the run, so End must not report a second finish.
  graph.End();
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, End_RunsJobsWithoutPrerequisitesInOrder) {
  Add({}, 1);
  Add({}, 2);
  graph.Begin();
  graph.End();
  EXPECT_EQ(probe.runs, (std::vector<int>{1, 2}));
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, End_WithoutJobsFinishes_EventDoneWithoutJobsNeverDoes) {
  graph.Begin();
  // An event alone doesn't finish a graph without jobs; that takes End.
  graph.EventDone(3);
  EXPECT_EQ(probe.finished, 0);
  graph.End();
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, End_WithWaitingJobStaysRunning) {
  Add({}, 1);
  Add({5}, 2);
  graph.Begin();
  // Runs job 1 and leaves job 2 waiting for 5. That event later finishes the run without another
  // End.
  graph.End();
  EXPECT_TRUE(graph.IsRunning());
  EXPECT_EQ(probe.finished, 0);
  graph.EventDone(5);
  EXPECT_EQ(probe.runs, (std::vector<int>{1, 2}));
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, MissingEvents_ListsEachMissingPrerequisite) {
  Add({10, 11}, 1);
  Add({11, 12}, 2);
  graph.Begin();
  graph.EventDone(12);
  // The list goes job by job, a space before each number: job 1 lacks 10 and 11, job 2 has 12 but
  // lacks 11, so 11 appears twice.
  EXPECT_EQ(graph.MissingEvents(), CString(u" 10 11 11"));
}

TEST_F(JobGraphTest, CallbackReportingAnotherEvent_NoJobRunsTwiceAndFinishOnce) {
  probe.reportFrom = {0, 12, 0};  // job 1 reports 12 from its callback
  Add({11}, 1);
  Add({12}, 2);
  Add({11}, 0);
  graph.Begin();
  graph.EventDone(11);
  // Event 11 makes jobs 1 and 0 due. Job 1 reports 12 from its callback, so job 2 runs before job
  // 0, and job 0 must still run exactly once.
  EXPECT_EQ(probe.runs, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(probe.finished, 1);
  EXPECT_FALSE(graph.IsRunning());
}

TEST_F(JobGraphTest, CallbackRemovingALaterJob_ItDoesNotRun) {
  Add({7}, 1);
  const int32_t later = Add({7}, 2);
  probe.removeFrom = 1;
  probe.removeId = later;
  graph.Begin();
  // Both jobs are due by the same event, so the graph must notice the removal while it is working
  // through them.
  graph.EventDone(7);
  EXPECT_EQ(probe.runs, std::vector<int>{1});
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, CallbackAddingAJob_GraphWaitsForIt) {
  Add({7}, 1);
  probe.addFrom = 1;
  graph.Begin();
  graph.EventDone(7);
  // The added job has no prerequisites: it waits for End or the next event.
  EXPECT_EQ(probe.finished, 0);
  graph.End();
  EXPECT_EQ(probe.runs, (std::vector<int>{1, 99}));
  EXPECT_EQ(probe.finished, 1);
}

TEST_F(JobGraphTest, Begin_ClearsDoneStateForASecondRun) {
  Add({1}, 1);
  graph.Begin();
  graph.EventDone(1);
  // Jobs stay in the graph after a run, but their received events are forgotten: job 1 waits for
  // event 1 again.
  graph.Begin();
  EXPECT_TRUE(graph.IsRunning());
  EXPECT_EQ(graph.MissingEvents(), CString(u" 1"));
  graph.EventDone(1);
  EXPECT_EQ(probe.runs, (std::vector<int>{1, 1}));
}

}  // namespace
