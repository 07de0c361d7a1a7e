#include "platform/base/MessageLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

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
