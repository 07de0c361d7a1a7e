#pragma once
// Work derived from a whole directory tree (the member search's index) that a tree
// imported on a task thread carries with it: the task thread does it on the finished
// tree before the UI thread takes the tree over, so the first login does not stall the
// UI thread for it.

#include <cstdint>
#include <functional>

class Organization;

class IOrgTreeCompanion {
 public:
  virtual ~IOrgTreeCompanion() = default;
  // UI thread, as a tree starts being built on a task thread: what that thread runs
  // on the tree once it is complete (its members sealed in id order). May be empty.
  virtual std::function<void(const Organization&)> ForTaskThread() = 0;
  // UI thread: the tree the last work ran on is now the shown tree, at this revision
  // (later changes raise it). Not called for a tree that is dropped or failed.
  virtual void TakenOver(uint64_t revision) = 0;
};
