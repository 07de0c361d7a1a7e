#include "platform/base/MessageWindow.h"

#include <QCoreApplication>

#include "platform/base/internal/WindowObject.h"

using msgwin::ThreadContext;
using msgwin::WindowRecord;
using msgwin::WindowRegistry;

HWND CreateMessageWindow(WindowProc proc, std::u16string_view className,
                         std::u16string_view windowName) {
  if (!proc) return nullptr;
  auto context = ThreadContext::Current();
  if (!context) return nullptr;
  auto record = std::make_shared<WindowRecord>();
  record->owner = context;
  record->className = className;
  record->windowName = windowName;
  record->proc = std::move(proc);
  record->object = new msgwin::WindowObject(record);
  context->AddOwned(record);
  return WindowRegistry::Get().Add(record);
}

bool DestroyWindow(HWND hwnd) {
  auto record = WindowRegistry::Get().Remove(hwnd);
  if (!record) return false;
  if (record->owner->IsCurrent()) {
    msgwin::MarkDestroyed(record);
    msgwin::DeleteWindowObject(record);  // deferred to the end of a running call
    return true;
  }
  // Taken before the record's lock: creating a context is not done under it.
  auto self = ThreadContext::Current();
  std::shared_ptr<msgwin::Completion> wait;
  bool running = false;
  {
    std::lock_guard lock(record->mu);
    record->destroyed = true;  // no new call starts from here on
    running = record->depth > 0;
    if (running) {
      if (self) {  // a thread without Qt has nothing to wait with
        wait = std::make_shared<msgwin::Completion>(self);
        record->destroyWaiters.push_back(wait);
      }
    }
  }
  if (!running) {
    // The owner deletes the object when it next handles its messages, or when it ends.
    record->owner->PostDelete(record);
  } else if (wait) {
    // Returns once the running call has ended; that end posts the delete.
    wait->waiter->WaitFor(*wait);
  }
  return true;
}

bool IsWindow(HWND hwnd) { return WindowRegistry::Get().Find(hwnd) != nullptr; }

DWORD GetWindowThreadId(HWND hwnd) {
  auto record = WindowRegistry::Get().Find(hwnd);
  return record ? record->owner->id() : 0;
}

HWND FindWindow(std::u16string_view className, std::u16string_view windowName) {
  return WindowRegistry::Get().FindByName(className, windowName);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, MessageDropFn onDrop) {
  auto record = WindowRegistry::Get().Find(hwnd);
  if (!record) return false;
  auto* event = new msgwin::MessageEvent(msg, wParam, lParam, onDrop);
  {
    // The owner nulls the object under this lock before deleting it.
    std::lock_guard lock(record->mu);
    if (!record->destroyed && record->object) {
      msgwin::PostToThread(*record->owner, record->object, event);
      return true;
    }
  }
  event->onDrop = nullptr;  // refused: the payload stays the caller's
  delete event;
  return false;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto record = WindowRegistry::Get().Find(hwnd);
  if (!record) return 0;
  if (record->owner->IsCurrent()) return msgwin::CallProc(record, msg, wParam, lParam);
  auto self = ThreadContext::Current();
  if (!self) return 0;
  auto sent = std::make_shared<msgwin::SentMessage>();
  sent->hwnd = hwnd;
  sent->msg = msg;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->completion = std::make_shared<msgwin::Completion>(self);
  if (!record->owner->QueueSend(sent)) return 0;
  self->WaitFor(*sent->completion);
  return sent->completion->result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds) {
  auto record = WindowRegistry::Get().Find(hwnd);
  if (!record || !record->owner->IsCurrent()) return 0;
  // Owner thread: the object cannot go away while we are here.
  return record->object ? record->object->StartTimer(id, elapseMilliseconds) : 0;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  auto record = WindowRegistry::Get().Find(hwnd);
  if (!record || !record->owner->IsCurrent()) return false;
  return record->object && record->object->StopTimer(id);
}
