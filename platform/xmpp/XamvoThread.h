// The thread of one listener: a Qt event loop that runs tasks posted from any thread
// and services the connection's socket notifier. Objects a caller creates on it (from
// a callback) get their events from this loop too.
#pragma once

#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>

class QObject;

class XamvoThread : public QThread {
 public:
  XamvoThread() = default;
  ~XamvoThread() override;

  // Run on the thread, first and last (after the loop has ended).
  std::function<void()> onStarted;
  std::function<void()> onFinished;

  // Queues a task for the loop, from any thread. False once the loop is gone (or not
  // yet there: call after StartAndWait).
  bool Post(std::function<void()> task);
  bool IsCurrent() const { return QThread::currentThread() == this; }

  // Starts the thread and returns when its loop accepts tasks.
  void StartAndWait();

 protected:
  void run() override;

 private:
  std::mutex lock_;
  QObject* context_ = nullptr;  // lives on this thread; receives the posted tasks
  bool started_ = false;
  std::condition_variable startedCv_;
};
