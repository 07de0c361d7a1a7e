#pragma once
// One engine transfer: an upload sends a local file as the raw body of a PUT, a
// download writes the body of a GET into a local file; both start at a byte
// offset. Sizes and offsets are 64-bit.
//
// Thread: created, started, cancelled and deleted by its manager; run() is the
// task's own thread. Cancel() may be called from any thread while it runs.

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "filetransfer/engine/FTListeners.h"

namespace Poco::Net {
class HTTPClientSession;
}

namespace FTCONTROL {

class FTManager;

class FTTask : public Poco::Runnable {
 public:
  enum Kind { kDownload = 1, kUpload = 2 };

  FTTask(Kind kind, int taskId, std::string localPath, std::string url, uint64_t offset,
         FTProgressListener* listener, FTManager* manager);
  ~FTTask() override;
  FTTask(const FTTask&) = delete;
  FTTask& operator=(const FTTask&) = delete;

  void run() override;

  // Sets the cancel flag and shuts the connection down, so a task blocked on a
  // silent server returns at once.
  void Cancel();

  // A download of more bytes than this (0: any size) fails as a size mismatch, and
  // what it wrote is removed. Before the task runs.
  void SetSizeLimit(uint64_t bytes) { sizeLimit_ = bytes; }
  // A download that goes this long without a byte (connecting included) ends there, as
  // at the process-wide receive time-out (0: that one). Before the task runs.
  void SetStallLimit(int ms) { stallMs_ = ms; }

  // The session a Cancel shuts down; null between requests.
  void SetSession(Poco::Net::HTTPClientSession* session);

  int TaskId() const { return taskId_; }
  Kind GetKind() const { return kind_; }
  Poco::Thread& Thread() { return thread_; }
  FTProgressListener* Listener() const { return listener_; }

 private:
  void Upload();
  void Download();
  // Moves the source into the sink from the offset on; returns the running count.
  uint64_t Copy(std::istream& source, std::ostream& sink);
  void Finish(int result, uint64_t bytes, int httpStatus, const std::u16string& text);

  Kind kind_;
  Poco::Thread thread_;
  std::string localPath_;
  std::string url_;
  uint64_t total_ = 0;
  int taskId_;
  uint32_t lastReport_ = 0;
  uint32_t now_ = 0;
  uint64_t bytesSinceReport_ = 0;
  std::atomic<uint64_t> count_{0};  // the running count, for a cancel seen by an exception
  std::atomic<bool> cancel_{false};
  uint64_t offset_;
  uint64_t sizeLimit_ = 0;
  int stallMs_ = 0;
  bool overLimit_ = false;
  FTProgressListener* listener_;
  FTManager* manager_;

  std::mutex sessionMutex_;
  Poco::Net::HTTPClientSession* session_ = nullptr;  // while a request is out
};

}  // namespace FTCONTROL
