#include "platform/base/MessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <utility>
#include <vector>

#include "platform/base/internal/ThreadContext.h"

using msgwin::ThreadContext;

int RunMessageLoop() {
  auto context = ThreadContext::Current();
  if (!context) return -1;
  int code = 0;
  if (context->TakePendingQuit(&code)) return code;
  QEventLoop loop;
  msgwin::LoopFrame frame;
  frame.loop = &loop;
  context->PushLoop(&frame);
  loop.exec();
  context->PopLoop(&frame);
  return frame.quitCode;
}

void PostQuitMessage(int exitCode) {
  if (auto context = ThreadContext::Current()) context->PostQuit(exitCode);
}

bool PostThreadQuit(DWORD threadId, int exitCode) {
  auto context = ThreadContext::Find(threadId);
  return context && context->PostQuit(exitCode);
}

void PumpMessages() {
  ThreadContext::Current();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// The calling thread's tasks for the end of its turn, run by its event dispatcher's
// signals (on that thread, directly).
struct TurnEnd {
  QPointer<QAbstractEventDispatcher> dispatcher;
  std::vector<std::function<void()>> tasks;
  void Run() {
    // A task may ask for the next turn's end.
    std::vector<std::function<void()>> due;
    due.swap(tasks);
    for (auto& task : due) task();
  }
};

thread_local TurnEnd t_turnEnd;

}  // namespace

bool RunAtTurnEnd(std::function<void()> task) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || !task) return false;
  TurnEnd& end = t_turnEnd;
  if (end.dispatcher != dispatcher) {
    // A dispatcher that went took its connections with it: the tasks left wait for
    // the new one's turn.
    end.dispatcher = dispatcher;
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [&end] { end.Run(); },
        Qt::DirectConnection);
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [&end] { end.Run(); },
        Qt::DirectConnection);
  }
  end.tasks.push_back(std::move(task));
  return true;
}
