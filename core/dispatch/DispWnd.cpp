/*
 * Runs queued calls on the thread that owns a hidden window. Post stores the call under its id and
 * sends only the id in a message; Handle looks it up, runs it without the lock and then tells the
 * holder if asked. Close destroys the window and collects the calls that have not started.
 */
#include "core/dispatch/DispWnd.h"

#include "platform/base/MessageWindow.h"

DispWnd::DispWnd(std::weak_ptr<IDispWndHolder> holder) : state_(std::make_shared<State>()) {
  state_->holder = std::move(holder);
  std::shared_ptr<State> state = state_;
  hwnd_ = CreateMessageWindow(
      [state](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg != kDispatchMessage) return 0;
        return Handle(state, wParam, lParam);
      },
      u"DispWnd", u"DispWnd");
}

DispWnd::~DispWnd() { Close(); }

int DispWnd::Post(const TaskDelegate& delegate, int32_t id, bool notify, void* argument) {
  std::lock_guard lock(state_->mu);
  // The lock covers PostMessage too, so Close can't take the window between the check and the
  // send.
  if (!hwnd_ || !state_->calls.emplace(id, Call{delegate, argument}).second) return 0;
  if (!PostMessage(hwnd_, kDispatchMessage, static_cast<WPARAM>(static_cast<uint32_t>(id)),
                   notify ? 1 : 0)) {
    state_->calls.erase(id);
    return 0;
  }
  return 1;
}

std::vector<int32_t> DispWnd::Close() {
  HWND hwnd = nullptr;
  {
    std::lock_guard lock(state_->mu);
    hwnd = hwnd_;
    hwnd_ = nullptr;
  }
  std::vector<int32_t> never;
  if (!hwnd) return never;
  DestroyWindow(hwnd);  // outside our lock: a running call takes it when it ends
  std::lock_guard lock(state_->mu);
  for (auto it = state_->calls.begin(); it != state_->calls.end();) {
    // A task that closes its own window is still inside Handle, which erases the entry itself.
    if (state_->running.count(it->first)) {
      ++it;
      continue;
    }
    never.push_back(it->first);
    it = state_->calls.erase(it);
  }
  return never;
}

LRESULT DispWnd::Handle(const std::shared_ptr<State>& state, WPARAM wParam, LPARAM lParam) {
  const auto id = static_cast<int32_t>(static_cast<uint32_t>(wParam));
  Call call;
  {
    std::lock_guard lock(state->mu);
    auto it = state->calls.find(id);
    if (it == state->calls.end()) return 1;
    call = it->second;
    state->running.insert(id);
  }
  call.delegate(call.argument);
  {
    std::lock_guard lock(state->mu);
    // Freed before the holder is told: a completion for this same thread is posted here under the
    // same id and would otherwise be refused.
    state->calls.erase(id);
    state->running.erase(id);
  }
  if (lParam != 0) {
    if (auto holder = state->holder.lock()) holder->OnDispatched(id);
  }
  return 1;
}
