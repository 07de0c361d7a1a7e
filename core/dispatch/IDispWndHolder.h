#pragma once
// Told by a DispWnd after it has run a task (not after a completion).

#include <cstdint>

class IDispWndHolder {
 public:
  virtual ~IDispWndHolder() = default;
  virtual void OnDispatched(int32_t taskId) = 0;
};
