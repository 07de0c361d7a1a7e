#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <string>
#include <vector>

#include "Pump.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/MessageWindow.h"

namespace {

constexpr UINT kStep = WM_USER + 7;

// What a posted message's handler does in its turn: asks for tasks at the turn's end
// ("a", "b"), a task that asks for another ("c>d"), or posts the next step ("post").
struct Case {
  const char* name;
  std::vector<std::string> actions;
  bool waitForMore;  // the loop waits for more events (else it only pumps)
  std::string expected;
};

class TurnEnd : public ::testing::TestWithParam<Case> {};

TEST_P(TurnEnd, TasksRunAfterTheTurnInTheOrderAsked) {
  const Case& c = GetParam();
  std::string log;
  HWND hwnd = nullptr;
  hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM step, LPARAM) -> LRESULT {
    if (msg != kStep) return 0;
    log += "[" + std::to_string(step) + "]";
    if (step != 0) return 0;
    for (const std::string& action : c.actions) {
      if (action == "post") {
        EXPECT_TRUE(PostMessage(hwnd, kStep, 1, 0));
      } else if (action.size() == 3 && action[1] == '>') {
        const std::string first(1, action[0]), then(1, action[2]);
        RunAtTurnEnd([&log, first, then] {
          log += first;
          RunAtTurnEnd([&log, then] { log += then; });
        });
      } else {
        RunAtTurnEnd([&log, action] { log += action; });
      }
    }
    log += "|";  // the handler's end: no task runs before it
    return 0;
  });
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessage(hwnd, kStep, 0, 0));
  // The limit's timer only ends a wait that nothing else would end.
  QTimer limit;
  limit.start(50);
  const bool done = PumpUntil([&] {
    if (c.waitForMore)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    else
      PumpMessages();
    return log.size() >= c.expected.size();
  });
  EXPECT_TRUE(done) << "the tasks did not run; log: " << log;
  EXPECT_EQ(log, c.expected);
  DestroyWindow(hwnd);
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, TurnEnd,
    ::testing::Values(Case{"TwoTasksWaiting", {"a", "b"}, true, "[0]|ab"},
                      Case{"TwoTasksPumped", {"a", "b"}, false, "[0]|ab"},
                      Case{"TaskAskingForAnother", {"c>d", "a"}, true, "[0]|cad"},
                      Case{"TaskAskingForAnotherPumped", {"c>d", "a"}, false, "[0]|cad"},
                      Case{"PostedStepAfterTasks", {"a", "post", "b"}, true, "[0]|ab[1]"},
                      Case{"PostedStepPumped", {"a", "post", "b"}, false, "[0]|ab[1]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
