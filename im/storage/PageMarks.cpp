/*
 * Keeps one mark per shape and offset, and finds it only while its data version and change count
 * equal the caller's.
 */
#include "im/storage/PageMarks.h"

const PageKey* PageMarks::Find(const PageShape& shape, int offset, int64_t dataVersion,
                               int64_t changes) const {
  for (const Mark& mark : marks_) {
    if (mark.offset == offset && mark.dataVersion == dataVersion && mark.changes == changes &&
        mark.shape == shape) {
      // Points into marks_, so the next Remember or Clear may overwrite or invalidate it.
      return &mark.key;
    }
  }
  return nullptr;
}

void PageMarks::Remember(const PageShape& shape, int offset, const PageKey& key,
                         int64_t dataVersion, int64_t changes) {
  for (Mark& mark : marks_) {
    // Versions are not compared, so a stale mark is refreshed in place, not duplicated.
    if (mark.offset == offset && mark.shape == shape) {
      mark.key = key;
      mark.dataVersion = dataVersion;
      mark.changes = changes;
      return;
    }
  }
  Mark mark{shape, offset, key, dataVersion, changes};
  if (marks_.size() < kMaxMarks) {
    marks_.push_back(std::move(mark));
  } else {
    marks_[next_] = std::move(mark);
    // Slot 15 is followed by slot 0.
    next_ = (next_ + 1) % kMaxMarks;
  }
}
