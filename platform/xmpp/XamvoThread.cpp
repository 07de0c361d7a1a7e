/*
 * Runs a Qt event loop on its own thread and feeds it tasks through a context object made there;
 * lock_ guards that object, so Post either queues to a live context or refuses.
 */
#include "platform/xmpp/XamvoThread.h"

#include <QObject>

#include "platform/base/SignalStack.h"

XamvoThread::~XamvoThread() {
  quit();
  wait();
}

bool XamvoThread::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!context_) return false;
  return QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void XamvoThread::StartAndWait() {
  start();
  std::unique_lock<std::mutex> lock(lock_);
  startedCv_.wait(lock, [this] { return started_; });
}

void XamvoThread::run() {
  GiveThreadSignalStack();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Made here because a QObject belongs to the thread that creates it, and queued tasks run on
    // that thread.
    context_ = new QObject;
    started_ = true;
  }
  startedCv_.notify_all();
  if (onStarted) onStarted();
  exec();
  if (onFinished) onFinished();
  // Held through the delete, so Post cannot queue to a context that is going away.
  std::lock_guard<std::mutex> lock(lock_);
  // Tasks still queued are dropped with their receiver.
  delete context_;
  context_ = nullptr;
}
