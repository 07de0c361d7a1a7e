#pragma once
// A stopwatch over the system tick count: it accumulates the milliseconds between
// each Start and Stop. The loaders keep one for their own work (stopped while they
// wait for the server) and one for the whole operation. Thread: its owner's.

#include <cstdint>

class OrgStopwatch {
 public:
  // Stops and forgets the time accumulated so far.
  void Reset();
  // Nothing when already running.
  void Start();
  // Nothing when not running.
  void Stop();
  // The accumulated milliseconds, including the running lap.
  int Milliseconds() const;
  bool IsRunning() const { return running_; }

 private:
  uint32_t accumulated_ = 0;
  uint32_t start_ = 0;
  bool running_ = false;
};
