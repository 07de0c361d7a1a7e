/*
 * Sums laps as 32-bit tick differences, with a flag that keeps a repeated Start from restarting
 * the lap.
 */
#include "org/digest/OrgStopwatch.h"

#include "platform/base/TickCount.h"

void OrgStopwatch::Reset() {
  accumulated_ = 0;
  running_ = false;
}

void OrgStopwatch::Start() {
  if (running_) return;
  start_ = GetTickCount();
  running_ = true;
}

void OrgStopwatch::Stop() {
  if (!running_) return;
  // Unsigned subtraction survives the counter's wrap.
  accumulated_ += static_cast<uint32_t>(GetTickCount()) - start_;
  running_ = false;
}

int OrgStopwatch::Milliseconds() const {
  uint32_t total = accumulated_;
  // Added to the local copy only, so a later Stop does not count this lap twice.
  if (running_) total += static_cast<uint32_t>(GetTickCount()) - start_;
  return static_cast<int>(total);
}
