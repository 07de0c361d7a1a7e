#pragma once
// A thread that creates one message window and runs its message loop until told to
// quit; the fixture of most cross-thread tests.

#include <atomic>
#include <functional>
#include <memory>

#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/Thread.h"

class LoopThread {
 public:
  // proc runs on the thread; className names the window.
  explicit LoopThread(WindowProc proc, std::u16string_view className = u"LoopThread") {
    auto shared = shared_;
    std::u16string name(className);
    StartThread(
        [shared, proc = std::move(proc), name]() mutable {
          HWND hwnd = CreateMessageWindow(std::move(proc), name);
          shared->hwnd.store(hwnd);
          shared->exitCode.store(RunMessageLoop());
        },
        &threadId_);
    WaitUntil([this] { return shared_->hwnd.load() != nullptr; });
  }
  ~LoopThread() { Stop(); }

  HWND hwnd() const { return shared_->hwnd.load(); }
  DWORD threadId() const { return threadId_; }

  // Tells the loop to quit and waits until the thread has ended.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    PostThreadQuit(threadId_, 0);
    WaitUntil([this] { return !IsThreadAlive(threadId_); });
  }

 private:
  struct Shared {
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<int> exitCode{0};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  DWORD threadId_ = 0;
  bool stopped_ = false;
};
