#include "ui/shell/mainwindow/LoggedInIdle.h"

#include <QTimer>

namespace {
std::function<void()>& Task() {
  static std::function<void()> task;
  return task;
}
}  // namespace

void SetLoggedInIdleTask(std::function<void()> task) { Task() = std::move(task); }

void ScheduleLoggedInIdleTask() {
  if (!Task()) return;
  // After the window's first paint and the login's own queued work.
  QTimer::singleShot(300, [] {
    std::function<void()> task = std::move(Task());
    Task() = nullptr;
    if (task) task();
  });
}
