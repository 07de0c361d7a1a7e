#include <malloc.h>

#include <memory>
#include <vector>

#include "BgTaskFixture.h"
#include "session/bgtask/MemoryTrim.h"

namespace {

struct Probe {
  uint64_t resident = 0;
  int trims = 0;
  MemoryProbe Make() {
    return MemoryProbe{[this] { return resident; }, [this] { ++trims; }};
  }
};

TEST(MemoryTrimTest, TrimsOnlyAbove200MiB) {
  const uint64_t limit = 200ull * 1024 * 1024;
  struct Case {
    uint64_t resident;
    bool trimmed;
  } cases[] = {
      {0, false}, {limit - 1, false}, {limit, false}, {limit + 1, true}, {4 * limit, true}};
  for (const Case& c : cases) {
    Probe probe{c.resident};
    EXPECT_EQ(TrimWhenLarge(probe.Make()), c.trimmed) << c.resident;
    EXPECT_EQ(probe.trims, c.trimmed ? 1 : 0) << c.resident;
  }
}

TEST(MemoryTrimTest, ResidentSize_FollowsTouchedMemory) {
  const uint64_t before = ReadResidentBytes();
  ASSERT_GT(before, 0u);
  const size_t size = 64u << 20;
  std::unique_ptr<char[]> block(new char[size]);
  for (size_t i = 0; i < size; i += 4096) block[i] = 1;
  EXPECT_GE(ReadResidentBytes(), before + size / 2);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(MemoryTrimTest, Trim_GivesFreedHeapPagesBack) {
  // Many small blocks freed below a block still in use: the heap cannot shrink by
  // itself, only the trim hands the free pages back.
  std::vector<char*> blocks;
  for (int i = 0; i < 40000; ++i) {
    char* b = static_cast<char*>(malloc(1000));
    for (int j = 0; j < 1000; j += 64) b[j] = 1;
    blocks.push_back(b);
  }
  char* pin = static_cast<char*>(malloc(1000));
  pin[0] = 1;
  for (char* b : blocks) free(b);
  const uint64_t freed = ReadResidentBytes();
  TrimProcessMemory();
  const uint64_t trimmed = ReadResidentBytes();
  free(pin);
  EXPECT_LT(trimmed + 20u * 1024 * 1024, freed) << freed << " -> " << trimmed;
}
#endif

class TrimTimerTest : public BgTaskTest {
 protected:
  void SetUp() override {
    BgTaskTest::SetUp();
    task->SetTrimInterval(10);
    probe.resident = 300ull << 20;
    task->SetMemoryProbe(probe.Make());
  }
  Probe probe;
};

TEST_F(TrimTimerTest, LoggedIn_TrimsPeriodicallyUntilLogout) {
  EXPECT_EQ(task->TrimTimerId(), 0u);
  session->OnLogin.Fire();
  EXPECT_NE(task->TrimTimerId(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return probe.trims >= 2; }));
  session->OnLogout.Fire(0);
  EXPECT_EQ(task->TrimTimerId(), 0u);
  const int trims = probe.trims;
  Pump(60);
  EXPECT_EQ(probe.trims, trims);
}

TEST_F(TrimTimerTest, SecondLogin_ReplacesTheTimer) {
  session->OnLogin.Fire();
  const uint32_t first = task->TrimTimerId();
  session->OnLogin.Fire();
  const uint32_t second = task->TrimTimerId();
  EXPECT_NE(first, second);
  EXPECT_FALSE(GetModule<ITimer>()->Exists(first));
  EXPECT_TRUE(GetModule<ITimer>()->Exists(second));
  session->OnLogout.Fire(0);
  EXPECT_FALSE(GetModule<ITimer>()->Exists(second));
}

TEST_F(TrimTimerTest, SmallProcess_IsLeftAlone) {
  probe.resident = 200ull << 20;
  session->OnLogin.Fire();
  Pump(60);
  EXPECT_EQ(probe.trims, 0);
}

// The login's (or reconnection's) data being in hands the load's free pages back once,
// whatever the size; other data events do not.
TEST_F(TrimTimerTest, DataPrepared_TrimsOnceAfterTheEvent) {
  struct Case {
    int graph, event, trims;
  } cases[] = {{kLoginGraph, 1, 1}, {kReconnectGraph, 1, 1}, {kLoginGraph, 0, 0},
               {kLoginGraph, 2, 0}, {7, 1, 0}};
  for (const Case& c : cases) {
    probe.trims = 0;
    probe.resident = 20ull << 20;  // far below the periodic trim's threshold
    session->OnDataPrepared.Fire(c.graph, c.event);
    EXPECT_EQ(probe.trims, 0) << "not inside the event's own handlers";
    Pump(60);
    EXPECT_EQ(probe.trims, c.trims) << c.graph << "/" << c.event;
    EXPECT_EQ(task->LoadTrimTimerId(), 0u);
  }
  // Two events in one burst give one trim.
  probe.trims = 0;
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  session->OnDataPrepared.Fire(kReconnectGraph, 1);
  Pump(60);
  EXPECT_EQ(probe.trims, 1);
}

// What follows the filled window frees pages after that first trim: one more trim comes
// once it has settled; a logout before then cancels it.
TEST_F(TrimTimerTest, DataPrepared_TrimsAgainOnceTheLoginSettled) {
  task->SetSettleTrimDelay(40);
  probe.resident = 20ull << 20;
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  ASSERT_TRUE(PumpUntil([&] { return probe.trims >= 2; })) << "no trim after the login settled";
  Pump(100);
  EXPECT_EQ(probe.trims, 2);
  EXPECT_EQ(task->SettleTrimTimerId(), 0u);

  probe.trims = 0;
  task->SetSettleTrimDelay(200);
  session->OnDataPrepared.Fire(kReconnectGraph, 1);
  ASSERT_TRUE(PumpUntil([&] { return probe.trims >= 1; }))
      << "no trim after the reconnection's data";
  EXPECT_NE(task->SettleTrimTimerId(), 0u);
  session->OnLogout.Fire(0);
  EXPECT_EQ(task->SettleTrimTimerId(), 0u);
  Pump(300);
  EXPECT_EQ(probe.trims, 1);
}

}  // namespace
