#pragma once
// The hidden window through which one registered thread receives its tasks and
// completions, as message 11110 (wParam = call id, lParam = 1 for a task whose holder
// is told afterwards, 0 for a completion).
//
// Created on, and owned by, the thread it serves; Post may be called from any thread.
// Its call state is shared with the window procedure, so a task may destroy its own
// thread's DispWnd without pulling the state from under the procedure.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/dispatch/IDispWndHolder.h"
#include "core/dispatch/ITrdDispatch.h"
#include "platform/base/WinTypes.h"

class DispWnd {
 public:
  static constexpr UINT kDispatchMessage = 11110;

  // Creates the window on the calling thread; check IsValid.
  explicit DispWnd(std::weak_ptr<IDispWndHolder> holder);
  ~DispWnd();
  DispWnd(const DispWnd&) = delete;
  DispWnd& operator=(const DispWnd&) = delete;

  bool IsValid() const { return hwnd_ != nullptr; }
  HWND GetSafeHwnd() const { return hwnd_; }

  // 1 when the call was queued; 0 when the id is already queued here or the window is
  // gone (then nothing was kept).
  int Post(const TaskDelegate& delegate, int32_t id, bool notify, void* argument);

  // Destroys the window (waiting for a call running on its thread to return) and gives
  // the ids of the calls that will now never run.
  std::vector<int32_t> Close();

 private:
  struct Call {
    TaskDelegate delegate;
    void* argument = nullptr;
  };
  struct State {
    std::weak_ptr<IDispWndHolder> holder;
    std::mutex mu;
    std::map<int32_t, Call> calls;
    std::set<int32_t> running;
  };
  static LRESULT Handle(const std::shared_ptr<State>& state, WPARAM wParam, LPARAM lParam);

  std::shared_ptr<State> state_;
  HWND hwnd_ = nullptr;
};
