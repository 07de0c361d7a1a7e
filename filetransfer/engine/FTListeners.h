#pragma once
// What an engine task reports while it runs. Every call is made on the task's own
// thread, except state 5 (waiting) and the end of a task cancelled while it waited,
// which come on the thread that added or cancelled it; implementations must be
// callable from any thread.

#include <cstdint>
#include <string>

namespace FTCONTROL {

// Task states (OnState) and results (OnResult use the final ones).
enum FTState : int {
  kFTStarted = 0,       // before connecting
  kFTAccepted = 1,      // download answer accepted (200 or 206)
  kFTMoving = 2,        // data moving
  kFTFailed = 3,        // network, HTTP or file error, unexpected status, redirects
  kFTCompleted = 4,     //
  kFTWaiting = 5,       // in the pending list
  kFTCancelled = 6,     //
  kFTBadScheme = 7,     // URL scheme is not "http"
  kFTSizeMismatch = 9,  // size mismatch, or an upload not answered with 200
};

class FTProgressListener {
 public:
  virtual ~FTProgressListener() = default;
  // speed in bytes per second; fraction from 0 to 1; total in bytes.
  virtual void OnProgress(int taskId, double speed, double fraction, int64_t total) = 0;
  virtual void OnState(int taskId, int state) = 0;
  // bytes: where the transfer stood; httpStatus 0 without an answer.
  virtual void OnResult(int taskId, int result, int64_t bytes, int httpStatus,
                        const std::u16string& text) = 0;
};

class FTDownloadProgressListener : public FTProgressListener {};
class FTUploadProgressListener : public FTProgressListener {};

}  // namespace FTCONTROL
