#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "Pump.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/ModalLoop.h"

namespace {

constexpr UINT kOpenInner = WM_USER + 30;
constexpr UINT kEndInner = WM_USER + 31;
constexpr UINT kEndOuter = WM_USER + 32;
constexpr UINT kNote = WM_USER + 33;

TEST(ModalLoop, Nested_PostsAndTimersReachWindowsWhileInnerRuns) {
  ModalLoop outer;
  ModalLoop inner;
  std::vector<std::string> log;
  HWND hwnd = CreateMessageWindow([&](HWND self, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    switch (msg) {
      case kOpenInner: {
        log.push_back("open inner");
        EXPECT_TRUE(PostMessage(self, kNote, 1, 0));
        SetTimer(self, 9, 10);
        const int result = inner.Run();
        log.push_back("inner returned " + std::to_string(result));
        EXPECT_TRUE(PostMessage(self, kEndOuter, 0, 0));
        break;
      }
      case kNote:
        log.push_back("note " + std::to_string(w));
        break;
      case WM_TIMER:
        KillTimer(self, w);
        log.push_back("tick");
        EXPECT_TRUE(PostMessage(self, kEndInner, 0, 0));
        break;
      case kEndInner:
        inner.End(5);
        break;
      case kEndOuter:
        outer.End(6);
        break;
    }
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, kOpenInner, 0, 0));
  EXPECT_EQ(outer.Run(), 6);
  EXPECT_EQ(log, (std::vector<std::string>{"open inner", "note 1", "tick", "inner returned 5"}));
  EXPECT_FALSE(outer.IsRunning());
  DestroyWindow(hwnd);
}

TEST(ModalLoop, EndedBeforeRun_RunReturnsAtOnce) {
  ModalLoop loop;
  loop.End(3);
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(loop.Run(), 3);  // runs once
}

TEST(ModalLoop, EndedFromAnotherThread) {
  ModalLoop loop;
  std::thread ender([&] {
    WaitUntil([&] { return loop.IsRunning(); });
    loop.End(11);
  });
  EXPECT_EQ(loop.Run(), 11);
  ender.join();
}

// An end that comes from another thread after Run began but before its event loop
// started is not lost (a login's account look-up waited for ever on it).
ModalLoop* g_endedAsItStarts = nullptr;

TEST(ModalLoop, EndedFromAnotherThreadAsItStarts_IsNotLost) {
  ModalLoop loop;
  g_endedAsItStarts = &loop;
  ModalLoop::SetBeforeExecHookForTests([] { std::thread([] { g_endedAsItStarts->End(12); }).join(); });
  // Ends a loop whose end was lost, so that the test fails instead of hanging.
  bool rescued = false;
  HWND rescue = CreateMessageWindow([&](HWND self, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) {
      KillTimer(self, w);
      rescued = true;
      PostQuitMessage(0);
    }
    return 0;
  });
  SetTimer(rescue, 1, 3000);
  const int result = loop.Run();
  ModalLoop::SetBeforeExecHookForTests(nullptr);
  KillTimer(rescue, 1);
  DestroyWindow(rescue);
  EXPECT_FALSE(rescued) << "the end was lost";
  EXPECT_EQ(result, 12);
}

TEST(ModalLoop, QuitMessage_EndsNestedLoopsWithQuitResult) {
  ModalLoop outer;
  ModalLoop inner;
  int innerResult = 0;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kOpenInner) {
      PostQuitMessage(4);
      innerResult = inner.Run();
    }
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, kOpenInner, 0, 0));
  EXPECT_EQ(outer.Run(), ModalLoop::kQuit);
  EXPECT_EQ(innerResult, ModalLoop::kQuit);
  DestroyWindow(hwnd);
}

// The code a quit returned to opens another loop (a box after a box) before the loops
// below have returned: that loop does not hold the thread's end up.
TEST(ModalLoop, QuitMessage_LoopOpenedWhileTheOthersUnwindEndsAtOnce) {
  ModalLoop outer;
  ModalLoop inner;
  ModalLoop late;
  int innerResult = 0;
  int lateResult = 0;
  HWND hwnd = CreateMessageWindow([&](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kOpenInner) {
      PostQuitMessage(4);
      innerResult = inner.Run();
      SetTimer(self, 7, 5000);  // ends a loop the quit did not end, so the test cannot hang
      lateResult = late.Run();
      KillTimer(self, 7);
    } else if (msg == WM_TIMER) {
      late.End(99);
    }
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, kOpenInner, 0, 0));
  EXPECT_EQ(outer.Run(), ModalLoop::kQuit);
  EXPECT_EQ(innerResult, ModalLoop::kQuit);
  EXPECT_EQ(lateResult, ModalLoop::kQuit);
  DestroyWindow(hwnd);
  // The quit was for those loops: a later one runs as usual.
  ModalLoop after;
  HWND ender = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kEndOuter) after.End(8);
    return 0;
  });
  ASSERT_TRUE(PostMessage(ender, kEndOuter, 0, 0));
  EXPECT_EQ(after.Run(), 8);
  DestroyWindow(ender);
}

TEST(RunMessageLoop, QuitFromAnotherThread_ReturnsExitCodeAndThreadEnds) {
  std::atomic<int> exitCode{-100};
  std::atomic<bool> running{false};
  DWORD id = 0;
  ASSERT_TRUE(StartThread(
      [&] {
        running = true;
        exitCode = RunMessageLoop();
      },
      &id));
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  // Even when the quit lands before the loop started, the loop ends with it.
  ASSERT_TRUE(WaitUntil([&] { return PostThreadQuit(id, 9); }));
  ASSERT_TRUE(WaitUntil([&] { return !IsThreadAlive(id); }));
  EXPECT_EQ(exitCode.load(), 9);
  EXPECT_FALSE(PostThreadQuit(id, 0));
}

TEST(RunMessageLoop, QuitHandledOutsideALoop_NextLoopReturnsAtOnce) {
  PostQuitMessage(2);
  PumpMessages();
  EXPECT_EQ(RunMessageLoop(), 2);
}

}  // namespace
