/*
 * Posts events to a thread's receiver and supplies the event types for them. Each type is
 * registered with Qt on first use and then stays the same for the whole run.
 */
#include "platform/base/internal/Events.h"

#include <QCoreApplication>

#include "platform/base/internal/ThreadContext.h"

namespace msgwin {

// Qt takes ownership of the event, so it must be allocated with new and not touched afterwards.
void PostToThread(ThreadContext& thread, QObject* receiver, QEvent* event) {
  thread.NotePost();
  QCoreApplication::postEvent(receiver, event);
}

QEvent::Type MessageEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
QEvent::Type QuitEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
QEvent::Type DeleteEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace msgwin
